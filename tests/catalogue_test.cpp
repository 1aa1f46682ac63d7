#include "wording/catalogue.hpp"

#include <gtest/gtest.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/plurrule.h>

#include <map>
#include <memory>
#include <set>

#include "system/process.hpp"
#include "test_support.hpp"
#include "wording/languages.hpp"
#include "wording/voice_scripts.hpp"

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// What a pattern is filled with: each argument's name and whether it is
// counted, and each counted argument's forms ("one", "=1"...).
struct Arguments {
  std::map<std::string, bool> Names;
  std::map<std::string, std::set<std::string>> Forms;
  bool operator==(const Arguments& other) const { return Names == other.Names; }
};

Arguments argumentsOf(const std::string& pattern) {
  UErrorCode error = U_ZERO_ERROR;
  icu::MessagePattern parsed(icu::UnicodeString::fromUTF8(pattern), nullptr, error);
  EXPECT_TRUE(U_SUCCESS(error)) << pattern << ": " << u_errorName(error);
  Arguments found;
  std::vector<std::string> open;
  for (int32_t i = 0; U_SUCCESS(error) && i < parsed.countParts(); ++i) {
    const icu::MessagePattern::Part& part = parsed.getPart(i);
    if (part.getType() == UMSGPAT_PART_TYPE_ARG_START) {
      std::string name = utf8(parsed.getSubstring(parsed.getPart(i + 1)));
      bool counted = part.getArgType() == UMSGPAT_ARG_TYPE_PLURAL;
      found.Names[name] = found.Names[name] || counted;
      open.push_back(counted ? name : "");
    } else if (part.getType() == UMSGPAT_PART_TYPE_ARG_LIMIT) {
      open.pop_back();
    } else if (part.getType() == UMSGPAT_PART_TYPE_ARG_SELECTOR && !open.empty() &&
               !open.back().empty()) {
      found.Forms[open.back()].insert(utf8(parsed.getSubstring(part)));
    }
  }
  return found;
}

// Every language of the table has the phrases of English, each filled with
// the same arguments, each a pattern that ICU's MessageFormat reads in that
// language, with every apostrophe written twice.
TEST(CatalogueTest, EveryLanguageHoldsTheKeysAndArgumentsOfEnglish) {
  const std::vector<std::string> englishKeys = phraseKeys("en");
  ASSERT_GT(englishKeys.size(), 30u);
  ASSERT_EQ(knownLanguages().size(), 30u);
  std::map<std::string, Arguments> english;
  for (const std::string& key : englishKeys) english[key] = argumentsOf(phrasePattern(key, "en"));
  for (const LanguageFacts& language : knownLanguages()) {
    std::string tag(language.Tag);
    SCOPED_TRACE(tag);
    std::vector<std::string> keys = phraseKeys(tag);
    EXPECT_EQ(std::set(keys.begin(), keys.end()),
              std::set(englishKeys.begin(), englishKeys.end()));
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      std::string pattern = phrasePattern(key, tag);
      ASSERT_FALSE(pattern.empty());
      if (english.contains(key)) {
        EXPECT_EQ(argumentsOf(pattern), english[key]);
      }
      UErrorCode error = U_ZERO_ERROR;
      icu::MessageFormat format(icu::UnicodeString::fromUTF8(pattern),
                                icu::Locale(tag.c_str()), error);
      EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
      // A lone apostrophe would quote what follows it.
      for (std::size_t at = pattern.find('\''); at != std::string::npos;
           at = pattern.find('\'', at + 2)) {
        ASSERT_EQ(pattern.substr(at, 2), "''") << pattern;
      }
    }
  }
}

// Each counted phrase has a form of its own for every plural category that
// CLDR's rules give a count in its language, or for the count itself.
TEST(CatalogueTest, EveryCountedPhraseHasTheFormCldrGivesEachCount) {
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 200; ++n) counts.push_back(n);
  for (int32_t n : {1000, 1001, 1021, 10000, 100000, 100001, 1000000, 1000001, 2000000,
                    21000000}) {
    counts.push_back(n);
  }
  std::size_t counted = 0;
  for (const LanguageFacts& language : knownLanguages()) {
    std::string tag(language.Tag);
    SCOPED_TRACE(tag);
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(tag.c_str()), error));
    ASSERT_TRUE(U_SUCCESS(error));
    for (const std::string& key : phraseKeys(tag)) {
      Arguments arguments = argumentsOf(phrasePattern(key, tag));
      for (const auto& [name, forms] : arguments.Forms) {
        SCOPED_TRACE(key + " " + name);
        ++counted;
        for (int32_t n : counts) {
          std::string category = utf8(rules->select(n));
          EXPECT_TRUE(forms.contains(category) || forms.contains("=" + std::to_string(n)))
              << n << " is " << category;
        }
      }
    }
  }
  EXPECT_GT(counted, 0u);
}

TEST(CatalogueTest, SaysCountsInTheirForms) {
  struct Case {
    const char* key;
    const char* language;
    std::size_t count;
    const char* said;
  };
  const Case cases[] = {
      {"photos", "en", 1, "a photo"},
      {"photos", "en", 2, "2 photos"},
      // In digits, with nothing between the thousands.
      {"newPosts", "en", 1000, "1000 new posts"},
      {"newPosts", "de", 12345, "12345 neue Beitr\u00e4ge"},
      {"photos", "ar", 3, "3 صور"},
      {"photos", "fa", 3, "3 عکس"},
      {"photos", "fr", 1000000, "1000000 de photos"},
      // CLDR's forms where hand-made rules had others.
      {"emojiRun", "ru", 21, "x, 21 раз"},
      {"emojiRun", "ru", 22, "x, 22 раза"},
      {"emojiRun", "ru", 111, "x, 111 раз"},
      {"emojiRun", "uk", 21, "x, 21 раз"},
      {"emojiRun", "uk", 25, "x, 25 разів"},
      {"animatedGifs", "uk", 101, "101 GIF-анімація"},
      {"photos", "pl", 22, "22 zdjęcia"},
      {"photos", "pl", 25, "25 zdjęć"},
      {"photos", "cs", 4, "4 fotky"},
      {"photos", "cs", 5, "5 fotek"},
      {"photos", "ar", 2, "صورتان"},
      {"photos", "ar", 11, "11 صورة"},
      {"photos", "ar", 103, "103 صور"},
      {"photos", "ro", 20, "20 de fotografii"},
      {"photos", "ro", 101, "101 fotografii"},
      {"emojiRun", "he", 2, "x, פעמיים"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.language + " " + std::to_string(c.count));
    SaidPhrase said = sayPhrase(c.key, c.language, {{"count", c.count}, {"name", "x"}});
    EXPECT_EQ(said.Text, c.said);
    EXPECT_EQ(said.Language, c.language);
  }
}

TEST(CatalogueTest, SaysAPhraseItsLanguageLacksInEnglishForTheEnglishVoice) {
  struct Case {
    const char* language;
    const char* said;
    const char* in;
  };
  const Case cases[] = {
      {"ca", "Això és tot", "ca"},
      {"pt-BR", "É tudo", "pt"},
      // The service's old tags.
      {"iw", "זה הכול", "he"},
      {"nb", "Det var alt", "no"},
      {"sw", "That's all", "en"},
      {"", "That's all", "en"},
      {"../x", "That's all", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    SaidPhrase said = sayPhrase("endOfTimeline", c.language);
    EXPECT_EQ(said.Text, c.said);
    EXPECT_EQ(said.Language, c.in);
  }
  EXPECT_EQ(sayPhrase("noSuchPhrase", "de").Text, "noSuchPhrase");
}

// What fills a phrase is copied as it is, however much it looks like a
// pattern.
TEST(CatalogueTest, NeverReadsAValueAsAPattern) {
  for (const char* value : {"{site}", "'{0}'", "it's", "#", "{count, plural, other {x}}",
                            "}{", "''"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(phraseText("aLinkTo", "en", {{"site", value}}), std::string("a link to ") + value);
    EXPECT_EQ(phraseText("emojiRun", "fr", {{"name", value}, {"count", 2}}),
              std::string(value) + ", 2 fois");
  }
}

// The names of the languages a voice may have to name are in letters it
// reads.
TEST(CatalogueTest, NamesLanguagesInLettersTheVoiceReads) {
  for (const LanguageFacts& language : knownLanguages()) {
    SCOPED_TRACE(std::string(language.Tag));
    VoiceScripts voice(language.Tag);
    for (const char* named : {"zh", "ja", "ko", "ar", "fa", "ur", "he", "ru", "uk", "el",
                              "th", "hi", "en", "bn", "ka", "hy", "am", "ta", "my", "km"}) {
      SCOPED_TRACE(named);
      std::string name = languageName(named, language.Tag);
      EXPECT_NE(name, named);
      EXPECT_EQ(voice.firstUnread(name), USCRIPT_INVALID_CODE) << name;
    }
  }
}

// The voices themselves: espeak-ng's phonemes show what it would spell out
// as "Chinese letter" and the like, which no phrase may need.
TEST(CatalogueTest, EveryVoiceReadsItsPhrasesWithoutSpellingLetters) {
  if (!findOnPath("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  for (const LanguageFacts& language : knownLanguages()) {
    // English and Catalan are Festival's, and read Latin letters.
    if (language.Tag == "en" || language.Tag == "ca") continue;
    std::string tag(language.Tag);
    SCOPED_TRACE(tag);
    std::string text;
    for (const std::string& key : phraseKeys(tag)) {
      // The pages the browser is sent back to are read, not heard.
      if (key.starts_with("page")) continue;
      SaidPhrase said = sayPhrase(key, tag,
                                  {{"author", "3"}, {"original", "4"}, {"names", "3"},
                                   {"text", "4"}, {"first", "3"}, {"second", "4"},
                                   {"site", "3"}, {"description", "4"}, {"count", 3},
                                   {"name", "4"}, {"number", "5"}, {"language", "6"},
                                   {"time", "12:25"}});
      EXPECT_EQ(said.Language, tag) << key;
      text += said.Text + ". ";
    }
    auto run = testing_support::runProcess(
        ProcessSpec{.Program = *findOnPath("espeak-ng"),
                    .Args = {"-q", "-x", "-v", std::string(language.EspeakVoice), text},
                    .Stdout = ChildStream::Pipe,
                    .Stderr = ChildStream::Pipe});
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run.value().succeeded()) << run.value().Err;
    // "letter" as the voices say it after naming a script.
    for (const char* letter : {"l'et@", "l,Et3", "b'u:xStA:b@", "@ks.@r"}) {
      EXPECT_EQ(run.value().Out.find(letter), std::string::npos) << run.value().Out;
    }
  }
}

}  // namespace
