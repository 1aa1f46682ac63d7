#include <cstdint>
#include <string>
#include <string_view>

#include "service/oauth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string encoded = percentEncode(raw);
  if (encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789-._~%") != std::string::npos) {
    __builtin_trap();
  }
  // Decoding the encoding gives the input back ("+" never appears in it).
  auto decoded = formParameters("x=" + encoded);
  if (decoded.size() != 1 || decoded[0].second != raw) __builtin_trap();
  // The base string functions take any URL and parameter bytes.
  (void)signatureBaseString(raw, raw, {{std::string(raw), std::string(raw)}});
  return 0;
}
