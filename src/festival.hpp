#pragma once

#include <string_view>

#include "tweet.hpp"

/// Speaks one tweet's `spokenText`: in English through Festival when its
/// language tag is exactly "en", through readCa.sh in the working directory
/// otherwise. Returns when the speech is over.
void speakTweet(const Tweet& tweet);

/// Speaks `text` with `festival --tts`. Silent when Festival is not on PATH;
/// prints "error" when it fails.
void festivalEn(std::string_view text);

/// Runs `bash readCa.sh TEXT` and prints what the script printed (its first
/// MiB, control characters neutralised), after an "error" line when it
/// failed.
void festivalCa(std::string_view text);
