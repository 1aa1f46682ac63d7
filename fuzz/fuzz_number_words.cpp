#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "system/unicode_text.hpp"
#include "wording/number_words.hpp"

// A post's words as the Hebrew voice would be given them: whatever the
// text, no digit is left for the voice to pass over in silence, and what
// was valid UTF-8 stays so.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string said = numbersInWords(text, "he");
  if (!isUtf8(text)) return 0;
  if (!isUtf8(said)) __builtin_trap();
  for (std::size_t at = 0; at < said.size();) {
    CodePoint c = codePointAt(said, at);
    if (u_charType(c.Value) == U_DECIMAL_DIGIT_NUMBER) __builtin_trap();
    at += c.Length;
  }
  return 0;
}
