#include "system/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

CodePoint multiByteCodePointAt(std::string_view text, std::size_t at) {
  auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data() + at, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

bool isNonAsciiWhitespace(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    if (c.Value < 0) return false;
    at += c.Length;
  }
  return true;
}
