#include <cstdint>
#include <string>
#include <string_view>

#include "wording/spoken_form.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string spoken = removeLinks(text);
  // No kept word holds "http", and joining with spaces cannot make one.
  if (spoken.find("http") != std::string::npos || spoken.size() > text.size()) {
    __builtin_trap();
  }
  return 0;
}
