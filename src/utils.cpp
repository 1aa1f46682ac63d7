#include "utils.hpp"

#include <algorithm>

namespace {

char lowerByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lowerByte);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, lowerByte, lowerByte);
}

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
