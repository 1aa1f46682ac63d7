#include "wording/announcement.hpp"

#include <algorithm>

namespace {

struct NewPosts {
  std::string_view Language;
  std::string_view One;
  std::string_view Many;  // "{1}" for how many
};

// The first is the one for a language without its own.
constexpr NewPosts kNewPosts[] = {
    {"en", "1 new post", "{1} new posts"},
    {"ca", "1 publicaci\u00f3 nova", "{1} publicacions noves"},
    {"de", "1 neuer Beitrag", "{1} neue Beitr\u00e4ge"},
    {"es", "1 publicaci\u00f3n nueva", "{1} publicaciones nuevas"},
    {"fr", "1 nouvelle publication", "{1} nouvelles publications"},
};

}  // namespace

Announcement newPostsAnnouncement(std::size_t count, std::string_view language) {
  const NewPosts* phrases =
      std::find_if(std::begin(kNewPosts), std::end(kNewPosts),
                   [&](const NewPosts& p) { return p.Language == language; });
  if (phrases == std::end(kNewPosts)) phrases = &kNewPosts[0];
  std::string text(count == 1 ? phrases->One : phrases->Many);
  if (std::size_t at = text.find("{1}"); at != std::string::npos)
    text.replace(at, 3, std::to_string(count));
  return {std::move(text), std::string(phrases->Language)};
}
