#pragma once

#include "timeline.hpp"

/// Fetches the home timeline and shows and speaks every tweet in it, in
/// order. Returns the exit status: 0 when a timeline was had (even an empty
/// one), 1 when the fetch failed, after printing its reason. Stops early,
/// quietly, when standard output is closed.
int showTimeline(const TimelineClient& client);

/// The whole run: banner, credentials, then `showTimeline`.
int runTweetvox();
