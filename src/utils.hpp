#pragma once

#include <string>
#include <string_view>

#include "tweet.hpp"

/// The text to speak for a tweet's text: every word (a run of bytes between
/// single spaces) that contains "http" is dropped, and the rest are joined
/// with single spaces again. Empty words, from doubled, leading or trailing
/// spaces, are kept.
std::string removeLinks(std::string_view text);

/// What is said for a tweet: its screen name, ": " and its text without links.
std::string spokenText(const Tweet& tweet);
