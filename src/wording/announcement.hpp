#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// A phrase of the program's own, and the language it is in.
struct Announcement {
  std::string Text;
  std::string Language;
};

/// "3 new posts", said before a batch of posts that came while the program
/// waited, in `language`, or in English where it has no words of its own.
Announcement newPostsAnnouncement(std::size_t count, std::string_view language);

/// "2 posts are missing from the file", said at the end of a saved run
/// whose voices left posts out, in `language`, or in English where it has
/// no words of its own.
Announcement postsMissingAnnouncement(std::size_t count, std::string_view language);
