#include "system/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Only the 26 letters change case; the bytes around them in ASCII ('@', '[',
// '`', '{') and every byte of UTF-8 stay as they are.
TEST(AsciiTest, ChangesTheCaseOfAsciiLettersOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"letters and digits", "Api.Twitter.COM:443", "api.twitter.com:443",
       "API.TWITTER.COM:443"},
      {"the neighbours of the letters", "@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"UTF-8 and NUL", "\xc3\x89t\xc3\xa9\0X"s, "\xc3\x89t\xc3\xa9\0x"s,
       "\xc3\x89T\xc3\xa9\0X"s},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asciiLower(c.text), c.lower);
    EXPECT_EQ(asciiUpper(c.text), c.upper);
    EXPECT_TRUE(equalsIgnoringCase(c.lower, c.upper));
  }
  EXPECT_FALSE(equalsIgnoringCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equalsIgnoringCase("[", "{"));
  EXPECT_FALSE(equalsIgnoringCase("\xc3\x89", "\xc3\xa9"));
}

TEST(AsciiTest, TellsADigitStringFromAnyOther) {
  for (const char* digits : {"0", "20", "1234567890123456789012345"}) {
    EXPECT_TRUE(isAsciiDigits(digits)) << digits;
  }
  // The characters beside the digits in ASCII, a sign, and Unicode digits.
  for (const char* other : {"", "12a", "/", ":", "-1", "+1", " 1", "Ù¡"}) {
    EXPECT_FALSE(isAsciiDigits(other)) << other;
  }
}

}  // namespace
