#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/tweet.hpp"
#include "system/result.hpp"

/// The posts of a saved answer of the home timeline, API v1.1's (an array)
/// or API v2's (an object), up to `most`, newest first as the service sent
/// them. Read as an answer of the service is, by the same decoders within
/// the same bound; `name` is what a failure is said of ("saved.json: not a
/// timeline of API v1.1 or v2").
Result<std::vector<Tweet>> decodeSavedTimeline(std::string body, std::size_t most,
                                               std::string_view name);

/// `decodeSavedTimeline` of the file at `path`, a regular file of at most
/// `kMostAnswerBytes`; fails with "path: reason" when it is not.
Result<std::vector<Tweet>> readSavedTimeline(const std::filesystem::path& path,
                                             std::size_t most);

/// The sample timeline shipped with the program, for `tweetvox --demo`.
Result<std::vector<Tweet>> demoTimeline();
