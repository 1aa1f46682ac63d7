#include "terminal_text.hpp"

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

bool isC0OrDel(unsigned char byte, LineBreaks lineBreaks) {
  if (byte == '\t') return false;
  if (byte == '\n') return lineBreaks == LineBreaks::Replace;
  return byte < 0x20 || byte == 0x7f;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of `text`, or of its longest part that could begin one (a maximal
// subpart, which is replaced as one), negated; so 2 to 4 for a character,
// -1 to -3 for an ill-formed sequence.
int sequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  int length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // No overlong forms and no surrogates.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // No overlong forms and nothing past U+10FFFF.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= text.size()) return -i;
    unsigned char next = byte(static_cast<std::size_t>(i));
    bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    if (!fits) return -i;
  }
  return length;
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
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    int length = sequenceLength(text.substr(i));
    if (length < 0) {
      // A raw C1 byte (0x9B is CSI on some terminals) or a broken
      // character: either could be read as a control.
      out += kReplacement;
      i += static_cast<std::size_t>(-length);
    } else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control, U+0080 to U+009F, is the two bytes C2 80 to C2 9F.
      out += kReplacement;
      i += 2;
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    }
  }
  return out;
}
