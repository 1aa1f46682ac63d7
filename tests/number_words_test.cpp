#include "wording/number_words.hpp"

#include <gtest/gtest.h>

#include "system/process.hpp"
#include "test_support.hpp"
#include "wording/languages.hpp"

namespace {

// What espeak-ng's voice for `language` says for `text`, in its phonemes.
std::string phonemesOf(std::string_view voice, const std::string& text) {
  auto run = testing_support::runProcess(
      ProcessSpec{.Program = *findOnPath("espeak-ng"),
                  .Args = {"-q", "-x", "-v", std::string(voice), text},
                  .Stdout = ChildStream::Pipe,
                  .Stderr = ChildStream::Pipe});
  EXPECT_TRUE(run && run.value().succeeded());
  return run ? run.value().Out : "";
}

// Hebrew's voice is given numbers in words, as a listener would say them;
// what is not a number stays as it is.
TEST(NumberWordsTest, PutsNumbersInWordsForAVoiceThatReadsNoDigits) {
  struct Case {
    const char* name;
    const char* text;
    const char* words;
  };
  const Case cases[] = {
      {"a count", "יש 3 פוסטים", "יש שלוש פוסטים"},
      {"a larger one", "1234", "אלף מאתיים שלושים וארבע"},
      {"thousands apart", "₪1,234,567", "₪מיליון מאתיים שלושים וארבעה אלף חמש מאות שישים ושבע"},
      {"a fraction", "3.5 מעלות", "שלוש נקודה חמש מעלות"},
      {"a fraction of a thousand", "1,234.5", "אלף מאתיים שלושים וארבע נקודה חמש"},
      {"a time", "ב-10:30 בבוקר", "ב-עשר שלושים בבוקר"},
      {"a time on the hour", "10:00", "עשר"},
      {"minutes under ten", "9:05", "תשע אפס חמש"},
      {"a score is no time", "3:75", "שלוש:שבעים וחמש"},
      {"a phone number", "054-1234567",
       "אפס חמש ארבע, אחת שתיים שלוש ארבע חמש שש שבע"},
      {"an international one", "+972 54 123 4567",
       "+תשע שבע שתיים, חמש ארבע, אחת שתיים שלוש, ארבע חמש שש שבע"},
      {"a long string of digits", "קוד 12345678", "קוד אחת שתיים שלוש ארבע חמש שש שבע שמונה"},
      {"a leading zero", "007", "אפס אפס שבע"},
      {"a range of years", "2020-2024", "אלפיים עשרים-אלפיים עשרים וארבע"},
      {"a slash between two", "24/7", "עשרים וארבע/שבע"},
      {"a date", "1.1.2027", "אחת.אחת.אלפיים עשרים ושבע"},
      {"separators that are not grouping", "1,23", "אחת,עשרים ושלוש"},
      {"a minus sign", "מהירות -20", "מהירות מינוס עשרים"},
      {"a hyphen between two numbers is no sign", "5-3", "חמש-שלוש"},
      {"a sentence's comma", "3, 4 ו-5.", "שלוש, ארבע ו-חמש."},
      {"a maqaf before a number", "הבדיקה הבאה ב־12:25", "הבדיקה הבאה ב-שתים עשרה עשרים וחמש"},
      {"a number against a letter", "ב3 ימים", "ב שלוש ימים"},
      {"letters after it", "3D", "שלוש D"},
      {"bidirectional marks around it", "\u200f3\u200f", "\u200fשלוש\u200f"},
      {"a minus sign behind a mark", "\u200e-5", "\u200eמינוס חמש"},
      {"Arabic-Indic digits", "\u0663", "שלוש"},
      {"no number at all", "שלום עולם", "שלום עולם"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbersInWords(c.text, "he"), c.words);
    // The service's old tag is the same language.
    EXPECT_EQ(numbersInWords(c.text, "iw-IL"), c.words);
  }
  // A voice that reads digits is given them.
  EXPECT_EQ(numbersInWords("Heute sind es 27 Grad", "de"), "Heute sind es 27 Grad");
  EXPECT_EQ(numbersInWords("054-1234567", "en"), "054-1234567");
  Runs runs = numbersInWords(Runs{{RunKind::Text, "he", "3 "}, {RunKind::Name, "en", "3"}});
  EXPECT_EQ(runs, (Runs{{RunKind::Text, "he", "שלוש "}, {RunKind::Name, "en", "3"}}));
}

// The table's fact, as the voices show it: each espeak-ng voice of the
// table says something for "1234", but the ones said to read no digits.
TEST(NumberWordsTest, TheVoicesThatReadNoDigitsAreTheOnesTheTableSays) {
  if (!findOnPath("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  for (const LanguageFacts& language : knownLanguages()) {
    if (language.Tag == "en" || language.Tag == "ca") continue;
    SCOPED_TRACE(language.Tag);
    std::string said = phonemesOf(language.EspeakVoice, "1234");
    EXPECT_EQ(said.find_first_not_of(" \n_:") == std::string::npos, !language.ReadsDigits)
        << said;
    if (!language.ReadsDigits) {
      // In words, it says the number.
      EXPECT_GT(phonemesOf(language.EspeakVoice, numbersInWords("1234", language.Tag)).size(),
                10u);
    }
  }
}

}  // namespace
