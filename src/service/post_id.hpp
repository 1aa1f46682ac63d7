#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/tweet.hpp"

/// Whether `text` is a post id as the service writes one: 1 to 20 decimal
/// digits without a leading zero, at most 2^64 - 1. Only such ids are sent
/// back to the service or kept, so that each id has one spelling.
bool isPostId(std::string_view text);

/// The greater of two post ids; an empty one counts as none.
std::string_view newerId(std::string_view a, std::string_view b);

/// The newest of the posts' ids; posts without a valid id do not count.
/// Empty when none has one.
std::string newestId(const std::vector<Tweet>& tweets);
