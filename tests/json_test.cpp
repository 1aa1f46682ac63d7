#include "service/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Numbers the parser cannot hold are read as null, so that they never make
// a document unreadable; every other number, and every number that is not
// JSON, is as the parser has it.
TEST(JsonTest, ReadsANumberItCannotHoldAsNull) {
  struct Case {
    const char* name;
    std::string text;
    std::string read;  // the document as read, minified; empty when refused
  };
  const Case cases[] = {
      {"a 30-digit integer beside a 22-digit fraction",
       R"([123456789012345678901234567890, 1.1234567890123456789012])",
       "[null,1.1234567890123457]"},
      {"the largest integers that 64 bits hold, and one past each",
       "[18446744073709551615, -9223372036854775808, 18446744073709551616, "
       "-9223372036854775809]",
       "[18446744073709551615,-9223372036854775808,null,null]"},
      {"beyond the range of a double, and below it", "[1e400, -2E+308, 1e-400]",
       "[null,null,0.0]"},
      {"an integer of 400 digits", "[" + std::string(400, '9') + "]", "[null]"},
      {"a big integer with a fraction or an exponent is a double",
       "[123456789012345678901234567890.5, 12345678901234567890123e2]",
       "[1.2345678901234568e+29,1.2345678901234568e+24]"},
      {"digits in strings and names stay as they are",
       R"({"123456789012345678901234567890":"1e400 \"99999999999999999999999","n":1e400})",
       R"({"123456789012345678901234567890":"1e400 \"99999999999999999999999","n":null})"},
      {"after a byte order mark", "\xef\xbb\xbf[1e400]", "[null]"},
      // None of these is JSON, and none is made so.
      {"a leading zero", "[01, 1e400]", ""},
      {"a fraction without digits", "[1., 1e400]", ""},
      {"an exponent without digits", "[1e, 1e400]", ""},
      {"a lone minus sign", "[-, 1e400]", ""},
      {"a plus sign", "[+1, 1e400]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simdjson::dom::parser parser;
    std::string text = c.text;
    auto json = parseJson(parser, text);
    EXPECT_EQ(json ? simdjson::minify(json.value()) : "", c.read)
        << (json ? "" : json.error());
    EXPECT_EQ(text, c.text);
  }
}

// The text is read where it is, and its string keeps its bytes.
TEST(JsonTest, ReadsTheTextInPlace) {
  std::string text = R"({"text":"caf\u00e9 \"q\""})";
  text.shrink_to_fit();
  const std::string before = text;
  simdjson::dom::parser parser;
  auto json = parseJson(parser, text);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(stringMember(json.value(), "text"), "caf\u00e9 \"q\"");
  EXPECT_EQ(text, before);
}

}  // namespace
