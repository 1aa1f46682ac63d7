#pragma once

#include <string>
#include <vector>

#include "options.hpp"
#include "service/timeline.hpp"

class Speaker;

/// Fetches the home timeline and shows and speaks every tweet in it, in
/// order. `Done` when a timeline was had (even an empty one), `Failed` when
/// the fetch failed, after printing its reason. Stops early,
/// quietly, when standard output is closed or a termination signal has come
/// (see `pendingTermination`). With `OnlyNew`, asks only for what is new,
/// says "no new tweets" when nothing is, and keeps the newest id once every
/// tweet has been through. An English voice starts loading while the request
/// is in flight, for the first tweet; it is ended unused when that tweet is
/// not English or no timeline comes.
/// With `speaker` (for a run without the daemon), its voices speak the
/// tweets, its English voice started ahead perhaps; without, a speaker of
/// its own.
RunEnd showTimeline(const TimelineClient& client, const RunOptions& options = {},
                    Speaker* speaker = nullptr);

/// `showTimeline` of the posts of a saved answer instead of the service's:
/// no request is made, and nothing is kept.
RunEnd showSavedTimeline(std::vector<Tweet> posts, const RunOptions& options = {},
                         Speaker* speaker = nullptr);

/// The whole run: banner, credentials, then `showTimeline`. The English
/// voice starts loading first of all, so that a slow link hides its load.
RunEnd runTweetvox(const RunOptions& options = {});

/// The program as its command line asks (see `commandLineOptions`):
/// "--help" or "--version" prints that and nothing else happens; otherwise
/// the run is `runTweetvox`. A command line that cannot be read is said on
/// standard error, as GNU programs say it, and nothing else happens:
/// `CommandLineRefused`.
RunEnd runCommandLine(const std::vector<std::string>& args);
