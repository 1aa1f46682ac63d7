#include "voices/latin1.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToLatin1ForSpeechTest, TransliteratesAndLeavesOutWhatLatin1Lacks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string latin1;
  };
  const Case cases[] = {
      {"ASCII unchanged", "alice: hi? ok\n\t!", "alice: hi? ok\n\t!"},
      {"curly quotes become plain", "don\u2019t \u201cstop\u201d", "don't \"stop\""},
      {"Latin-1 letters become single bytes", "caf\u00e9 \u00e0 \u00df",
       "caf\xe9 \xe0 \xdf"},
      {"ellipsis and euro", "wait\u2026 5\u20ac", "wait... 5EUR"},
      {"emoji left out", "yay \U0001F600!", "yay !"},
      {"other scripts left out", "\u3042\u0627 ok", " ok"},
      {"invalid bytes left out",
       "a\xff"
       "b\xc3"
       "c\xed\xa0\x80"
       "d",
       "abcd"},
      {"overlong forms and code points past U+10FFFF left out",
       "a\xc0\x80"
       "b\xf4\x90\x80\x80"
       "c\xe0\x80\xaf",
       "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toLatin1ForSpeech(c.utf8), c.latin1);
  }
}

}  // namespace
