#include "system/ascii.hpp"

#include <algorithm>

namespace {

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}

char lowerByte(char c) {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperByte(char c) {
  return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isAsciiDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isAsciiDigit);
}

bool isAsciiAlphanumeric(char c) {
  return isUpper(c) || isLower(c) || isAsciiDigit(c);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lowerByte);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), upperByte);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, lowerByte, lowerByte);
}
