#include "terminal_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NeutralizeControlsTest, ReplacesControlsAndKeepsEverythingElse) {
  const std::string kFffd = "\xef\xbf\xbd";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    LineBreaks lineBreaks = LineBreaks::Keep;
  };
  const Case cases[] = {
      {"plain text", "hello, world", "hello, world"},
      {"line feed and tab stay", "a\nb\tc", "a\nb\tc"},
      {"escape sequence loses its ESC", "\x1b]0;pwned\x07", kFffd + "]0;pwned" + kFffd},
      {"carriage return", "ab\rcd", "ab" + kFffd + "cd"},
      {"NUL", std::string("a\0b", 3), "a" + kFffd + "b"},
      {"DEL",
       "a\x7f"
       "b",
       "a" + kFffd + "b"},
      {"C1 CSI U+009B",
       "a\xc2\x9b"
       "31m",
       "a" + kFffd + "31m"},
      {"C1 bounds", "\xc2\x80\xc2\x9f", kFffd + kFffd},
      {"U+00A0 is not a control", "\xc2\xa0", "\xc2\xa0"},
      {"multi-byte UTF-8 stays", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe6\x97\xa5",
       "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe6\x97\xa5"},
      {"invalid UTF-8 stays", "\xff\xfe\xc2", "\xff\xfe\xc2"},
      {"C2 at the very end", "x\xc2", "x\xc2"},
      {"one line: line feed and carriage return go, tab stays", "a\nb\r\tc",
       "a" + kFffd + "b" + kFffd + "\tc", LineBreaks::Replace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(neutralizeControls(c.in, c.lineBreaks), c.out);
  }
}

}  // namespace
