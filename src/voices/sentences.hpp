#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wording/run.hpp"

/// `text` in the sentences it is said in, each ending with its own
/// punctuation: after a full stop, question or exclamation mark or an
/// ellipsis followed by a space, and after the ideographic ones; the
/// whitespace around each left out.
std::vector<std::string> sentencesOf(std::string_view text);

/// `runs` cut into the same sentences, each the runs it spans, their words
/// as they stand but for the whitespace around the sentence; a run that
/// ends with a sentence's punctuation ends the sentence.
std::vector<Runs> sentenceRunsOf(const Runs& runs);
