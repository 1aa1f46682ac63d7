#pragma once

#include <string>
#include <string_view>

/// UTF-8 text as Festival's English voice reads it: ISO-8859-1, with curly
/// quotes and the like transliterated, and characters with no Latin-1 form
/// (emoji, other scripts) and invalid bytes left out. ASCII is unchanged.
std::string toLatin1ForSpeech(std::string_view utf8);
