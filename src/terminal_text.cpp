#include "terminal_text.hpp"

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

bool isC0OrDel(unsigned char byte, LineBreaks lineBreaks) {
  if (byte == '\t') return false;
  if (byte == '\n') return lineBreaks == LineBreaks::Replace;
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string neutralizeControls(std::string_view text, LineBreaks lineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (isC0OrDel(byte, lineBreaks)) {
      out += kReplacement;
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control, U+0080 to U+009F, is the two bytes C2 80 to C2 9F.
      out += kReplacement;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}
