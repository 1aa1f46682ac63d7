#include <cstdint>
#include <string>

#include "timeline_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the kind of answer, so refusals and both API
  // versions are fuzzed; the rest is the body.
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case '!':
      if (decodeTimelineAnswer(401, body)) __builtin_trap();
      if (decodeTimelineV2Answer(401, body)) __builtin_trap();
      break;
    case '#':
      (void)refusesThisAccessLevel(403, body);
      break;
    case '@': {
      // The id goes into a request's path: digits only.
      auto id = decodeUserIdAnswer(200, body);
      if (id && id.value().find_first_not_of("0123456789") != std::string::npos)
        __builtin_trap();
      break;
    }
    case '2':
      (void)decodeTimelineV2Answer(200, body);
      break;
    default:
      (void)decodeTimelineAnswer(200, body);
  }
  return 0;
}
