#pragma once

#include <string>
#include <string_view>

#include "timeline.hpp"

/// Speaks one tweet: its screen name, ": " and its text without links, in
/// English through Festival when its language tag is exactly "en", and
/// through readCa.sh in the working directory otherwise. Returns when the
/// speech is over.
void speakTweet(const Tweet& tweet);

/// Speaks `text` with `festival --tts`. Silent when Festival is not on PATH;
/// prints "error" when it fails.
void festivalEn(std::string_view text);

/// Runs `bash readCa.sh TEXT` and prints what the script printed, after an
/// "error" line when it failed.
void festivalCa(std::string_view text);

/// UTF-8 text as Festival's English voice reads it: ISO-8859-1, with curly
/// quotes and the like transliterated, and characters with no Latin-1 form
/// (emoji, other scripts) and invalid bytes left out. ASCII is unchanged.
std::string toLatin1ForSpeech(std::string_view utf8);
