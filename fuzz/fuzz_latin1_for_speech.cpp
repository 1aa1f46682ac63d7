#include <cstdint>
#include <string>
#include <string_view>

#include "voices/latin1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string latin1 = toLatin1ForSpeech(text);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii && latin1 != text) __builtin_trap();
  // Transliteration may grow a character ("EUR" for the euro sign), but not
  // beyond a few bytes for each input byte.
  if (latin1.size() > 8 * size) __builtin_trap();
  return 0;
}
