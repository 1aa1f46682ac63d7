#include <cstdint>
#include <string>
#include <string_view>

#include "speech/spoken_form.hpp"

// The post's text as the service may send it, with the installed CLDR's
// emoji names; the first byte picks the voice's language.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kLanguages[] = {"en", "ca", "de", "in", "ja", ""};
  std::string_view language = kLanguages[data[0] % std::size(kLanguages)];
  Tweet tweet{.Text = std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
              .Lang = std::string(language),
              .User = {"alice"}};
  tweet.Media = {Medium{MediaType::Photo, tweet.Text}};
  std::string spoken = spokenForm(tweet, language);
  // Links never survive; names and phrases hold none.
  if (spoken.find("http") != std::string::npos) __builtin_trap();
  return 0;
}
