#pragma once

#include <string>
#include <string_view>

#include "tweet.hpp"

/// The text with ASCII capital letters made small; other bytes unchanged.
std::string asciiLower(std::string_view text);

/// Whether two names are equal without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// The text to speak for a tweet's text: every word (a run of bytes between
/// single spaces) that contains "http" is dropped, and the rest are joined
/// with single spaces again. Empty words, from doubled, leading or trailing
/// spaces, are kept.
std::string removeLinks(std::string_view text);

/// What is said for a tweet: its screen name, ": " and its text without links.
std::string spokenText(const Tweet& tweet);
