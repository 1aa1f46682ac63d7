#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/terminal_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (LineBreaks lineBreaks : {LineBreaks::Keep, LineBreaks::Replace}) {
    std::string shown = neutralizeControls(text, lineBreaks);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      auto byte = static_cast<unsigned char>(shown[i]);
      bool lineFeed = byte == '\n' && lineBreaks == LineBreaks::Replace;
      bool c0 = byte < 0x20 && byte != '\n' && byte != '\t';
      bool c1 = byte == 0xc2 && i + 1 < shown.size() &&
                static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(shown[i + 1]) <= 0x9f;
      if (lineFeed || c0 || byte == 0x7f || c1) __builtin_trap();
    }
    // What is left is well-formed UTF-8, so a second pass changes nothing.
    if (neutralizeControls(shown, lineBreaks) != shown) __builtin_trap();
  }
  return 0;
}
