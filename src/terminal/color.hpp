#pragma once

#include <string_view>

/// The colours of standard output: cyan for a post's header and the banner,
/// green for its language. Each operation prints its text as one whole line
/// in one bold colour; the reset follows the line feed. With NO_COLOR set and
/// not empty, the line is printed plain.
struct Color {
  void Cyan(std::string_view text) const;
  void Green(std::string_view text) const;
};
