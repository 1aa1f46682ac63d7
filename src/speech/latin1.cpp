#include "speech/latin1.hpp"

#include <iconv.h>

#include <algorithm>

namespace {

// The length of the UTF-8 sequence at the start of `bytes`, or 0 when it is
// not a valid one.
std::size_t utf8SequenceLength(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  std::size_t length = lead < 0xc2   ? 0
                       : lead < 0xe0 ? 2
                       : lead < 0xf0 ? 3
                       : lead < 0xf5 ? 4
                                     : 0;
  if (length == 0 || bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xc0) != 0x80) return 0;
  }
  // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
  if ((lead == 0xe0 && at(1) < 0xa0) || (lead == 0xed && at(1) >= 0xa0) ||
      (lead == 0xf0 && at(1) < 0x90) || (lead == 0xf4 && at(1) >= 0x90)) {
    return 0;
  }
  return length;
}

class Converter {
 public:
  Converter() = default;
  ~Converter() {
    if (opened_ && ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // One character's Latin-1 rendering; empty when it has none, which iconv
  // gives as a lone "?". The converter is opened on first use, so that ASCII
  // text never needs it.
  std::string convert(std::string_view character) {
    if (!opened_) {
      cd_ = iconv_open("ISO-8859-1//TRANSLIT", "UTF-8");
      opened_ = true;
    }
    if (!ok()) return {};
    char in[4];
    char out[32];
    std::copy(character.begin(), character.end(), in);
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = character.size();
    std::size_t outLeft = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      return {};
    }
    std::string converted(out, static_cast<std::size_t>(outPtr - out));
    return converted == "?" ? std::string{} : converted;
  }

 private:
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  bool opened_ = false;
};

}  // namespace

std::string toLatin1ForSpeech(std::string_view utf8) {
  Converter converter;
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    if (static_cast<unsigned char>(utf8[0]) < 0x80) {
      out += utf8[0];
      utf8.remove_prefix(1);
      continue;
    }
    std::size_t length = utf8SequenceLength(utf8);
    if (length == 0) {
      utf8.remove_prefix(1);
      continue;
    }
    out += converter.convert(utf8.substr(0, length));
    utf8.remove_prefix(length);
  }
  return out;
}
