#include <cstdint>
#include <string>
#include <string_view>

#include "system/unicode_text.hpp"
#include "wording/spoken_form.hpp"

// The post's text as the service may send it, with the installed CLDR's
// emoji names; the first byte picks the voice's language and whether the
// post is a reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kLanguages[] = {"en", "ca", "de", "in", "ja",
                                               "ru", "ar", "ro", "",   "x\n"};
  std::string_view language = kLanguages[(data[0] & 0x7f) % std::size(kLanguages)];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Tweet tweet{.Text = text,
              .Lang = std::string(language),
              .User = {"alice"},
              .IsReply = (data[0] & 0x80) != 0,
              .Links = {{"https://t.co/x", "https://example.org/" + text}}};
  tweet.Media = {Medium{MediaType::Photo, tweet.Text}};
  std::string spoken = wordsOf(spokenRuns(tweet, Listening{language}));
  // Links never survive; names and phrases hold none.
  if (spoken.find("http") != std::string::npos) __builtin_trap();
  for (std::size_t at = 0; at < spoken.size();) {
    CodePoint c = codePointAt(spoken, at);
    // A voice gets valid UTF-8 and no control but tab and line feed.
    if (c.Value < 0 || (c.Value < 0x20 && c.Value != '\t' && c.Value != '\n') ||
        (c.Value >= 0x7f && c.Value <= 0x9f)) {
      __builtin_trap();
    }
    at += c.Length;
  }
  return 0;
}
