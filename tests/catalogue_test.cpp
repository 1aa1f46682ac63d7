#include "wording/catalogue.hpp"

#include <gtest/gtest.h>

#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>

#include <algorithm>
#include <map>

#include "system/process.hpp"
#include "test_support.hpp"
#include "wording/catalogue_check.hpp"
#include "wording/languages.hpp"
#include "wording/number_words.hpp"
#include "wording/voice_scripts.hpp"

namespace {

// The phrases of `language` in the catalogue built in, by their keys.
std::map<std::string, std::string> builtInPhrases(const std::string& language) {
  // The first phrase said sets the built-in package up.
  (void)sayPhrase("endOfTimeline", "en");
  auto phrases = cataloguePhrases(kPhrasePackage, language);
  EXPECT_TRUE(phrases) << language << ": " << phrases.error();
  return phrases ? phrases.value() : std::map<std::string, std::string>{};
}

std::vector<std::string> keysOf(const std::map<std::string, std::string>& phrases) {
  std::vector<std::string> keys;
  for (const auto& [key, pattern] : phrases) keys.push_back(key);
  return keys;
}

// The catalogue built in holds, for every language of the table, the
// phrases of English with their arguments, each with a form for every
// plural category (the build checks the same).
TEST(CatalogueTest, EveryLanguageHoldsThePhrasesOfEnglish) {
  ASSERT_EQ(knownLanguages().size(), 30u);
  std::vector<std::string> languages;
  for (const LanguageFacts& language : knownLanguages())
    languages.emplace_back(language.Tag);
  // Opens the package.
  ASSERT_EQ(sayPhrase("endOfTimeline", "en").Text, "That's all");
  EXPECT_EQ(catalogueProblems(kPhrasePackage, languages), std::vector<std::string>{});
  EXPECT_GT(builtInPhrases("en").size(), 40u);
  EXPECT_EQ(keysOf(builtInPhrases("ja")), keysOf(builtInPhrases("en")));
}

TEST(CatalogueTest, FindsWhatIsWrongWithAPhrase) {
  struct Case {
    const char* name;
    const char* language;
    const char* pattern;
    const char* english;
    std::vector<std::string> problems;
  };
  const char* const photos = "{count, plural, =1 {a photo} other {# photos}}";
  const Case cases[] = {
      {"sound", "en", "{author} posted {text}", "{author} posted {text}", {}},
      {"no English to hold it to", "en", "That''s all", "", {}},
      {"a brace that is not closed",
       "de",
       "Das {war alles",
       "That''s all",
       {"de k: not a MessageFormat pattern (U_PATTERN_SYNTAX_ERROR)"}},
      {"a lone apostrophe",
       "fr",
       "C'est tout",
       "That''s all",
       {"fr k: an apostrophe not written twice"}},
      {"an argument missing",
       "de",
       "{author} postet",
       "{author} posted {text}",
       {"de k: no {text}"}},
      {"one English has not",
       "de",
       "{author} postet {txt}",
       "{author} posted {text}",
       {"de k: no {text}", "de k: {txt}, which English has not"}},
      {"a count not counted",
       "de",
       "{count} Fotos",
       photos,
       {"de k: {count} not counted as in English"}},
      // Russian says 21 as it says 1, 22 as 2, 25 as 5.
      {"Russian with English's forms",
       "ru",
       "{count, plural, one {# фото} other {# фото}}",
       photos,
       {"ru k: {count} has no form \"many\" (for 0)",
        "ru k: {count} has no form \"few\" (for 2)"}},
      {"every form, exactly one apart",
       "ru",
       "{count, plural, =1 {фото} one {# фото} few {# фото} many {# фото} other {# "
       "фото}}",
       photos,
       {}},
      {"French says 0 as 1",
       "fr",
       "{count, plural, =1 {une photo} other {# photos}}",
       photos,
       {"fr k: {count} has no form \"one\" (for 0)",
        "fr k: {count} has no form \"many\" (for 1000000)"}},
      // A count spelled out for the voice names a rule set of the
      // language's, right after the comma: ICU would quietly take any other
      // for its default.
      {"spelled out by the language's rules",
       "he",
       "{count, plural, one {x} two {x} other {{count,spellout,%spellout-cardinal-masculine} "
       "x}}",
       photos,
       {}},
      {"by a rule set the language has not",
       "he",
       "{count, plural, one {x} two {x} other {{count,spellout,%spellout-cardinal-neuter} x}}",
       photos,
       {"he k: {count} spelled out by \"%spellout-cardinal-neuter\", which is no rule set "
        "of the language's (none may follow a space)"}},
      {"after a space",
       "he",
       "{count, plural, one {x} two {x} other {{count, spellout, %spellout-cardinal-masculine} "
       "x}}",
       photos,
       {"he k: {count} spelled out by \" %spellout-cardinal-masculine\", which is no rule "
        "set of the language's (none may follow a space)"}},
      {"spelled out but not counted", "de", "{count,spellout} Fotos", "",
       {"de k: {count} spelled out but not counted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phraseProblems(c.language, "k", c.pattern, c.english), c.problems);
  }
}

TEST(CatalogueTest, SaysCountsInTheirForms) {
  struct Case {
    const char* key;
    const char* language;
    std::size_t count;
    const char* said;
    // What its voice is given, where the phrase spells the count out for it.
    const char* spoken = nullptr;
  };
  const Case cases[] = {
      {"photos", "en", 1, "a photo"},
      {"photos", "en", 2, "2 photos"},
      // In digits, with nothing between the thousands.
      {"newPosts", "en", 1000, "1000 new posts"},
      {"newPosts", "de", 12345, "12345 neue Beitr\u00e4ge"},
      {"newPosts", "ar", 3, "3 منشورات جديدة"},
      {"photos", "fa", 3, "3 عکس"},
      {"photos", "fr", 1000000, "1000000 de photos"},
      // CLDR's forms where hand-made rules had others.
      {"emojiRun", "ru", 21, "x, 21 раз"},
      {"emojiRun", "ru", 22, "x, 22 раза"},
      {"emojiRun", "ru", 111, "x, 111 раз"},
      {"emojiRun", "uk", 21, "x, 21 раз"},
      {"emojiRun", "uk", 25, "x, 25 разів"},
      {"animatedGifs", "uk", 101, "101 GIF-анімація", "сто одна GIF-анімація"},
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
      // Shown in digits, said in words in the gender of the noun: the
      // Hebrew voice reads no digits, and days and posts are masculine.
      {"daysAgo", "he", 5, "לפני 5 ימים", "לפני חמישה ימים"},
      {"minutesAgo", "he", 21, "לפני 21 דקות", "לפני עשרים ואחת דקות"},
      {"newPosts", "he", 1000, "1000 פוסטים חדשים", "אלף פוסטים חדשים"},
      {"others", "he", 3, "x ועוד 3", "x ועוד שלושה"},
      // The other voices read a digit in one gender and case.
      {"minutesAgo", "ru", 21, "21 минуту назад", "двадцать одну минуту назад"},
      {"minutesAgo", "ru", 25, "25 минут назад"},
      {"newPosts", "uk", 22, "22 нові публікації", "двадцять дві нові публікації"},
      {"hoursAgo", "el", 23, "πριν από 23 ώρες", "πριν από είκοσι τρεις ώρες"},
      {"minutesAgo", "fr", 21, "il y a 21 minutes", "il y a vingt-et-une minutes"},
      {"daysAgo", "fr", 21, "il y a 21 jours"},
      {"hoursAgo", "es", 21, "hace 21 horas", "hace veintiuna horas"},
      {"hoursAgo", "ro", 12, "acum 12 ore", "acum douăsprezece ore"},
      {"minutesAgo", "pl", 22, "22 minuty temu", "dwadzieścia dwie minuty temu"},
      {"hoursAgo", "pt", 21, "há 21 horas", "há vinte e uma horas"},
      {"minutesAgo", "sv", 21, "för 21 minuter sedan", "för tjugoen minuter sedan"},
      {"minutesAgo", "no", 21, "for 21 minutter siden", "for tjueett minutter siden"},
      // Korean counts hours in its native numbers.
      {"hoursAgo", "ko", 5, "5시간 전", "다섯시간 전"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.language + " " + std::to_string(c.count));
    SaidPhrase said = sayPhrase(c.key, c.language,
                                {{"count", c.count}, {"name", "x"}, {"names", "x"}});
    EXPECT_EQ(said.Text, c.said);
    EXPECT_EQ(said.spokenWords(), c.spoken ? c.spoken : c.said);
    EXPECT_EQ(said.Language, c.language);
  }
}

// The counts spelled out for the voices, as the voices say them: in the
// gender and case of their nouns, where the digits are read in another.
TEST(CatalogueTest, EveryVoiceSaysASpelledCountInItsNounsGender) {
  if (!findOnPath("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  struct Case {
    const char* key;
    const char* language;
    std::size_t count;
    // The number in the voice's phonemes, and as the digits were read.
    const char* said;
    const char* notSaid;
  };
  const Case cases[] = {
      {"daysAgo", "he", 5, "X,amiS'a", "Xam'eS"},
      {"minutesAgo", "ru", 21, "Vdn'u", "d;'in"},
      {"newPosts", "uk", 22, "t dv'i", "t;dv'A"},
      {"hoursAgo", "el", 23, "i tr'is", "tr'i;a"},
      {"minutesAgo", "fr", 21, "teyn", "te'W~"},
      {"hoursAgo", "es", 21, "tj'una", "ti;'uno"},
      {"hoursAgo", "ro", 12, "d'ou,@sp@", "d'oIsp@"},
      {"minutesAgo", "pl", 22, "dv;'E#", "dv'a"},
      {"hoursAgo", "pt", 21, ",um&", "'um 'o"},
      {"minutesAgo", "sv", 21, "gu:E-n", "gO'Et"},
      {"minutesAgo", "no", 21, "e:,Et:", "a#'e:n"},
      {"hoursAgo", "ko", 5, "das'@t-", "'o_!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.language + " " + std::to_string(c.count));
    SaidPhrase phrase = sayPhrase(c.key, c.language, {{"count", c.count}});
    auto run = testing_support::runProcess(
        ProcessSpec{.Program = *findOnPath("espeak-ng"),
                    .Args = {"-q", "-x", "-v", std::string(languageFacts(c.language)->EspeakVoice),
                             numbersInWords(phrase.spokenWords(), c.language)},
                    .Stdout = ChildStream::Pipe,
                    .Stderr = ChildStream::Pipe});
    ASSERT_TRUE(run && run.value().succeeded());
    EXPECT_NE(run.value().Out.find(c.said), std::string::npos) << run.value().Out;
    EXPECT_EQ(run.value().Out.find(c.notSaid), std::string::npos) << run.value().Out;
  }
}

// `sayPhrase` with the arguments of `given`, four at most.
SaidPhrase sayWith(const std::string& key, const std::string& language,
                   const std::vector<PhraseArgument>& given) {
  switch (given.size()) {
    case 0: return sayPhrase(key, language);
    case 1: return sayPhrase(key, language, {given[0]});
    case 2: return sayPhrase(key, language, {given[0], given[1]});
    case 3: return sayPhrase(key, language, {given[0], given[1], given[2]});
    default: return sayPhrase(key, language, {given[0], given[1], given[2], given[3]});
  }
}

// Most phrases are filled without ICU's MessageFormat, which is asked only
// where CLDR's plural rules pick a form: every phrase of every language,
// with counts of each plural category and texts that look like patterns,
// is said as MessageFormat itself says it (in 0-9, as the catalogue says
// counts, and spelled out where the phrase spells them for its voice).
TEST(CatalogueTest, FillsEveryPhraseAsMessageFormatDoes) {
  const std::size_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 15, 20, 21, 22, 100, 101, 102, 111, 999};
  const std::string text = "Ana's {x} #1";
  for (const LanguageFacts& language : knownLanguages()) {
    std::string tag(language.Tag);
    for (const auto& [key, pattern] : builtInPhrases(tag)) {
      icu::UnicodeString source = icu::UnicodeString::fromUTF8(pattern);
      UErrorCode error = U_ZERO_ERROR;
      icu::MessagePattern parts(source, nullptr, error);
      ASSERT_TRUE(U_SUCCESS(error)) << tag << " " << key;
      // Its arguments, counted or not, each once.
      std::vector<std::pair<std::string, bool>> arguments;
      for (int32_t i = 0; i < parts.countParts(); ++i) {
        if (parts.getPart(i).getType() != UMSGPAT_PART_TYPE_ARG_START) continue;
        std::string name;
        parts.getSubstring(parts.getPart(i + 1)).toUTF8String(name);
        bool counted = parts.getPart(i).getArgType() == UMSGPAT_ARG_TYPE_PLURAL;
        auto known = std::ranges::find(arguments, name, &std::pair<std::string, bool>::first);
        if (known == arguments.end()) {
          arguments.emplace_back(name, counted);
        } else {
          known->second = known->second || counted;
        }
      }
      ASSERT_LE(arguments.size(), 4u) << tag << " " << key;
      icu::MessageFormat format(source, icu::Locale((tag + "@numbers=latn").c_str()), error);
      ASSERT_TRUE(U_SUCCESS(error)) << tag << " " << key;
      for (std::size_t count : counts) {
        SCOPED_TRACE(tag + " " + key + " " + std::to_string(count));
        std::vector<icu::UnicodeString> names;
        std::vector<icu::Formattable> values;
        std::vector<PhraseArgument> given;
        for (const auto& [name, counted] : arguments) {
          names.push_back(icu::UnicodeString::fromUTF8(name));
          if (counted) {
            values.emplace_back(static_cast<int64_t>(count));
            given.emplace_back(name, count);
          } else {
            values.emplace_back(icu::UnicodeString::fromUTF8(text));
            given.emplace_back(name, text);
          }
        }
        icu::UnicodeString formatted;
        format.format(names.data(), values.data(), static_cast<int32_t>(names.size()),
                      formatted, error);
        ASSERT_TRUE(U_SUCCESS(error));
        std::string expected;
        formatted.toUTF8String(expected);
        // A voice is given spelled counts without ICU's soft hyphens.
        for (std::size_t at; (at = expected.find("\u00ad")) != std::string::npos;) {
          expected.erase(at, std::string_view("\u00ad").size());
        }
        SaidPhrase said = sayWith(key, tag, given);
        EXPECT_EQ(said.spokenWords(), expected);
        EXPECT_EQ(said.Language, tag);
        // Without a count, one is enough.
        if (std::ranges::none_of(arguments, [](const auto& a) { return a.second; })) break;
      }
    }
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
  for (const char* value :
       {"{site}", "'{0}'", "it's", "#", "{count, plural, other {x}}", "}{", "''"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(phraseText("aLinkTo", "en", {{"site", value}}),
              std::string("a link to ") + value);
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
    for (const char* named :
         {"zh", "ja", "ko", "ar", "fa", "ur", "he", "ru", "uk", "el",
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
    for (const auto& [key, pattern] : builtInPhrases(tag)) {
      // The pages the browser is sent back to are read, not heard.
      if (key.starts_with("page")) continue;
      SaidPhrase said = sayPhrase(key, tag,
                                  {{"author", "3"},
                                   {"original", "4"},
                                   {"names", "3"},
                                   {"text", "4"},
                                   {"first", "3"},
                                   {"second", "4"},
                                   {"site", "3"},
                                   {"description", "4"},
                                   {"count", 3},
                                   {"name", "4"},
                                   {"number", "5"},
                                   {"language", "6"},
                                   {"time", "12:25"}});
      EXPECT_EQ(said.Language, tag) << key;
      // As its voice is given it.
      text += numbersInWords(said.spokenWords(), tag) + ". ";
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
