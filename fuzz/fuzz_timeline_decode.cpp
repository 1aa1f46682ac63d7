#include <cstdint>
#include <string_view>

#include "timeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // The first byte picks the status class, so refusals are fuzzed too.
  long status = size > 0 && data[0] == '!' ? 401 : 200;
  auto tweets = decodeTimelineAnswer(status, body);
  if (status == 401 && tweets) __builtin_trap();
  return 0;
}
