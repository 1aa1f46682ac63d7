#include "voices/latin1.hpp"

#include <iconv.h>

#include <algorithm>

#include "system/unicode_text.hpp"

namespace {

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
  // text never needs it, and each character starts from its initial state.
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
  // Opened once for the run, by the first post that is not all ASCII.
  static Converter converter;
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    if (static_cast<unsigned char>(utf8[0]) < 0x80) {
      std::size_t ascii = 1;
      while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
      out.append(utf8.substr(0, ascii));
      utf8.remove_prefix(ascii);
      continue;
    }
    CodePoint c = codePointAt(utf8, 0);
    if (c.Value >= 0) out += converter.convert(utf8.substr(0, c.Length));
    utf8.remove_prefix(c.Length);
  }
  return out;
}
