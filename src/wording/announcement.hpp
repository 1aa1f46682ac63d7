#pragma once

#include <cstddef>
#include <string_view>

#include "wording/catalogue.hpp"

/// "3 new posts", said before a batch of posts that came while the program
/// waited, in `language`, or in English where it has no words of its own.
SaidPhrase newPostsAnnouncement(std::size_t count, std::string_view language);

/// "2 posts are missing from the file", said at the end of a saved run
/// whose voices left posts out, in `language`, or in English where it has
/// no words of its own.
SaidPhrase postsMissingAnnouncement(std::size_t count, std::string_view language);
