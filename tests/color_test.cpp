#include "terminal/color.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace std::string_literals;
using testing_support::captureStdout;

TEST(ColorTest, WritesStartSequenceTextLineFeedThenReset) {
  struct Case {
    const char* name;
    void (Color::*op)(std::string_view) const;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"cyan", &Color::Cyan, "abc",
       "\x1b[36;1m"
       "abc\n"
       "\x1b[0m"},
      {"green", &Color::Green, "en",
       "\x1b[32;1m"
       "en\n"
       "\x1b[0m"},
      {"empty text gives a lone line feed", &Color::Green, "", "\x1b[32;1m\n\x1b[0m"},
      // The reset comes after the last line feed, so every line is coloured.
      {"embedded line feeds", &Color::Cyan, "one\ntwo", "\x1b[36;1mone\ntwo\n\x1b[0m"},
      // Color itself changes nothing, not even bytes a terminal would act on.
      {"bytes kept as they are", &Color::Cyan, "a\x1b[2J\0b\xff"s,
       "\x1b[36;1ma\x1b[2J\0b\xff\n\x1b[0m"s},
  };
  const Color color;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captureStdout([&] { (color.*c.op)(c.text); }), c.expected);
  }
}

}  // namespace
