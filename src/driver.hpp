#pragma once

#include <string>
#include <vector>

#include "timeline.hpp"

/// Fetches the home timeline and shows and speaks every tweet in it, in
/// order. Returns the exit status: 0 when a timeline was had (even an empty
/// one), 1 when the fetch failed, after printing its reason. Stops early,
/// quietly, when standard output is closed or a termination signal has come
/// (see `pendingTermination`).
int showTimeline(const TimelineClient& client);

/// The whole run: banner, credentials, then `showTimeline`.
int runTweetvox();

/// The program as its command line asks: "--help" or "--version" prints
/// that and nothing else happens; any other arguments are ignored and the
/// run is `runTweetvox`. Returns the exit status.
int runCommandLine(const std::vector<std::string>& args);
