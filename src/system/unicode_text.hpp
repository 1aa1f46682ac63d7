#pragma once

#include <unicode/umachine.h>

#include <cstddef>
#include <string_view>

/// One character of UTF-8 text. An invalid byte counts as a character of
/// its own that is nothing in particular: its `Value` is negative.
struct CodePoint {
  UChar32 Value;
  std::size_t Length;
};

/// The character of two or more bytes, or the invalid byte, at `at`.
CodePoint multiByteCodePointAt(std::string_view text, std::size_t at);

/// The character that starts at byte `at` (< text.size()) of `text`. Most
/// text is ASCII, read here without a call.
inline CodePoint codePointAt(std::string_view text, std::size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  return multiByteCodePointAt(text, at);
}

/// Whether `text` is UTF-8 throughout.
bool isUtf8(std::string_view text);

/// Whether `c`, beyond ASCII, has the Unicode White_Space property.
bool isNonAsciiWhitespace(UChar32 c);

/// Whether `c` has the Unicode White_Space property (space, line feed, tab,
/// no-break space, ideographic space and the rest).
inline bool isWhitespace(UChar32 c) {
  // In ASCII: tab, line feed, vertical tab, form feed, carriage return, space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return isNonAsciiWhitespace(c);
}
