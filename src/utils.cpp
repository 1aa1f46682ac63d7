#include "utils.hpp"

std::string removeLinks(std::string_view text) {
  std::string cleaned;
  bool first = true;
  for (;;) {
    auto space = text.find(' ');
    std::string_view word = text.substr(0, space);
    if (word.find("http") == std::string_view::npos) {
      if (!first) cleaned += ' ';
      cleaned += word;
      first = false;
    }
    if (space == std::string_view::npos) return cleaned;
    text.remove_prefix(space + 1);
  }
}

std::string spokenText(const Tweet& tweet) {
  return tweet.User.ScreenName + ": " + removeLinks(tweet.Text);
}
