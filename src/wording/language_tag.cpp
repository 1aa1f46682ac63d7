#include "wording/language_tag.hpp"

#include <algorithm>

#include "system/ascii.hpp"

namespace {

// The longest tag that BCP 47 has any use for, with room for extensions.
constexpr std::size_t kMaxTagLength = 35;

}  // namespace

std::optional<std::string> primaryLanguage(std::string_view tag) {
  std::optional<std::string_view> primary = primarySubtag(tag);
  if (!primary) return std::nullopt;
  return asciiLower(*primary);
}

std::optional<std::string_view> primarySubtag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagLength) return std::nullopt;
  const auto isLetter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
  if (primary.size() < 2 || primary.size() > 8 ||
      !std::ranges::all_of(primary, isLetter)) {
    return std::nullopt;
  }
  // Each later subtag is checked too, so that a tag with a stray byte in it
  // is no tag at all.
  for (std::size_t at = primary.size(); at < tag.size();) {
    std::size_t end = std::min(tag.find_first_of("-_", at + 1), tag.size());
    std::string_view subtag = tag.substr(at + 1, end - at - 1);
    if (subtag.empty() || subtag.size() > 8 ||
        !std::ranges::all_of(subtag, isAsciiAlphanumeric)) {
      return std::nullopt;
    }
    at = end;
  }
  return primary;
}
