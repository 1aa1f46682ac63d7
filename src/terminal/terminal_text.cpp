#include "terminal/terminal_text.hpp"

#include "system/unicode_text.hpp"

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
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (isC0OrDel(byte, lineBreaks)) {
        out += kReplacement;
        ++i;
        continue;
      }
      // The printable ASCII that follows, at once.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
             !isC0OrDel(static_cast<unsigned char>(text[end]), lineBreaks)) {
        ++end;
      }
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    CodePoint c = codePointAt(text, i);
    // A raw C1 byte (0x9B is CSI on some terminals), a broken character (each
    // of its longest parts that could begin one at once), or a C1 control
    // (U+0080 to U+009F): any of them could be read as a control.
    if (c.Value < 0 || c.Value <= 0x9f) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, c.Length));
    }
    i += c.Length;
  }
  return out;
}
