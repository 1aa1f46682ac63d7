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

/// The character that starts at byte `at` (< text.size()) of `text`.
CodePoint codePointAt(std::string_view text, std::size_t at);

/// Whether `text` is UTF-8 throughout.
bool isUtf8(std::string_view text);

/// Whether `c` has the Unicode White_Space property (space, line feed, tab,
/// no-break space, ideographic space and the rest).
bool isWhitespace(UChar32 c);
