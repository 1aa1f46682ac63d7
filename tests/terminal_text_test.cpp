#include "terminal/terminal_text.hpp"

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
      {"a raw C1 byte, CSI on an 8-bit terminal",
       "a\x9b"
       "31m",
       "a" + kFffd + "31m"},
      {"bytes that are never UTF-8", "\xff\xfe\xc0\xc1\xf5",
       kFffd + kFffd + kFffd + kFffd + kFffd},
      {"C2 at the very end", "x\xc2", "x" + kFffd},
      // One U+FFFD for each maximal part of a broken character.
      {"a character cut short",
       "\xe6\x97"
       "a\xf0\x9f\x98",
       kFffd + "a" + kFffd},
      {"an overlong form", "\xe0\x80\xaf", kFffd + kFffd + kFffd},
      {"a surrogate", "\xed\xa0\x80", kFffd + kFffd + kFffd},
      {"past U+10FFFF", "\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"the highest character stays", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"one line: line feed and carriage return go, tab stays", "a\nb\r\tc",
       "a" + kFffd + "b" + kFffd + "\tc", LineBreaks::Replace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(neutralizeControls(c.in, c.lineBreaks), c.out);
  }
}

}  // namespace
