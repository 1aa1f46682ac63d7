#pragma once

#include <string>
#include <string_view>

/// Appends `text` to `out` with the characters that give XML, HTML and SSML
/// a meaning (& < > " ') written as entities, so that no text from outside
/// becomes markup.
void appendMarkupEscaped(std::string& out, std::string_view text);

/// `text` as `appendMarkupEscaped` writes it.
std::string markupEscaped(std::string_view text);
