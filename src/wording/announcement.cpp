#include "wording/announcement.hpp"

SaidPhrase newPostsAnnouncement(std::size_t count, std::string_view language) {
  return sayPhrase("newPosts", language, {{"count", count}});
}

SaidPhrase postsMissingAnnouncement(std::size_t count, std::string_view language) {
  return sayPhrase("postsMissing", language, {{"count", count}});
}
