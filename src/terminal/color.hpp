#pragma once

#include <string_view>

/// The palette for standard output. Each operation prints its text as one
/// whole line in one bold colour; the reset follows the line feed. With
/// NO_COLOR set and not empty, the line is printed plain.
struct Color {
  void Blue(std::string_view text) const;
  void Cyan(std::string_view text) const;
  void DarkGray(std::string_view text) const;
  void Green(std::string_view text) const;
  void Purple(std::string_view text) const;
  void Red(std::string_view text) const;
  void Yellow(std::string_view text) const;
};
