#include <cstdint>
#include <string_view>

#include "service/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Config config = decodeConfigReportingProblems(
                      std::string_view(reinterpret_cast<const char*>(data), size))
                      .Credentials;
  // Every field comes from the input, so none can be longer than it.
  if (config.ConsumerKey.size() + config.ConsumerSecret.size() +
          config.AccessTokenKey.size() + config.AccessTokenSecret.size() >
      4 * size) {
    __builtin_trap();
  }
  return 0;
}
