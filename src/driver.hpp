#pragma once

#include <string>
#include <vector>

#include "service/timeline.hpp"

/// What the command line asks of a run.
struct RunOptions {
  /// "--new": only the posts newer than the newest one heard in the last
  /// such run of the same account, which the state file keeps.
  bool OnlyNew = false;
};

/// Fetches the home timeline and shows and speaks every tweet in it, in
/// order. Returns the exit status: 0 when a timeline was had (even an empty
/// one), 1 when the fetch failed, after printing its reason. Stops early,
/// quietly, when standard output is closed or a termination signal has come
/// (see `pendingTermination`). With `OnlyNew`, asks only for what is new,
/// says "no new tweets" when nothing is, and keeps the newest id once every
/// tweet has been through. An English voice starts loading while the request
/// is in flight, for the first tweet; it is ended unused when that tweet is
/// not English or no timeline comes.
int showTimeline(const TimelineClient& client, const RunOptions& options = {});

/// The whole run: banner, credentials, then `showTimeline`.
int runTweetvox(const RunOptions& options = {});

/// The program as its command line asks: "--help" or "--version" prints
/// that and nothing else happens; "--new" sets `OnlyNew`; any other
/// arguments are ignored and the run is `runTweetvox`. Returns the exit
/// status.
int runCommandLine(const std::vector<std::string>& args);
