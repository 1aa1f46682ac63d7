#include "service/post_id.hpp"

#include <charconv>
#include <cstdint>

#include "system/ascii.hpp"

namespace {

constexpr std::size_t kMaxIdDigits = 20;

}  // namespace

bool isPostId(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdDigits || text.front() == '0' ||
      !isAsciiDigits(text)) {
    return false;
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && at == end;
}

std::string_view newerId(std::string_view a, std::string_view b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // Without leading zeros, the longer number is the greater.
  if (a.size() != b.size()) return a.size() > b.size() ? a : b;
  return b > a ? b : a;
}

std::string newestId(const std::vector<Tweet>& tweets) {
  std::string_view newest;
  for (const Tweet& tweet : tweets) {
    if (isPostId(tweet.Id)) newest = newerId(newest, tweet.Id);
  }
  return std::string(newest);
}
