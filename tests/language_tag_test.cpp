#include "wording/language_tag.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PrimaryLanguageTest, TakesTheFirstSubtagOfAWellFormedTag) {
  struct Case {
    const char* name;
    std::string tag;
    std::optional<std::string> primary;
  };
  const Case cases[] = {
      {"a language", "ja", "ja"},
      {"with a region", "pt-BR", "pt"},
      {"capitals", "EN-gb", "en"},
      {"CLDR's underscore", "zh_Hant_TW", "zh"},
      {"three letters", "und", "und"},
      {"a digit in a later subtag", "es-419", "es"},
      // What is no tag (ninja-style: the fault each row guards against).
      {"empty", "", std::nullopt},
      {"one letter", "x-private", std::nullopt},
      {"a digit in the first subtag", "e1", std::nullopt},
      {"an empty subtag", "pt--BR", std::nullopt},
      {"a trailing separator", "pt-", std::nullopt},
      {"a subtag of nine", "en-abcdefghi", std::nullopt},
      {"longer than any tag", "en-" + std::string(40, 'a').insert(8, "-"), std::nullopt},
      {"a line feed", "en\nrm -rf", std::nullopt},
      {"a path", "../en", std::nullopt},
      {"a byte beyond ASCII", "p\xc3\xa9", std::nullopt},
      {"a NUL byte", std::string("en\0x", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(primaryLanguage(c.tag), c.primary);
  }
}

}  // namespace
