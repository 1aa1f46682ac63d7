#pragma once

#include <unicode/uscript.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The engine that speaks a language.
enum class Engine {
  /// Festival's English voice, started by the program itself.
  FestivalEnglish,
  /// Festival's Catalan voice, through readCa.sh.
  FestivalCatalan,
  /// espeak-ng's voice for the language, through readCa.sh.
  EspeakNg,
};

/// What the program knows of one language that its shipped voices speak:
/// the one place for it, read by the phrase catalogue, the voices, the
/// speaker and readCa.sh's test.
struct LanguageFacts {
  /// The language's primary subtag, as the catalogue and the voices name it.
  std::string_view Tag;
  /// The espeak-ng voice that readCa.sh starts for it ("cmn" for Chinese).
  std::string_view EspeakVoice;
  /// Whether its voice says Latin words as words: espeak-ng's Japanese and
  /// Hebrew voices spell them letter by letter, where the others switch to
  /// English.
  bool ReadsLatin = true;
  /// Whether its voice reads the Han characters of its language's script:
  /// espeak-ng's Japanese and Korean voices read kana and hangul, but name
  /// every kanji or hanja "Chinese letter".
  bool ReadsHan = true;
  /// Whether its voice says numbers written in digits: espeak-ng's Hebrew
  /// voice says none at all ("1234" is a moment of silence), so what it is
  /// given has its numbers in words (`numbersInWords`).
  bool ReadsDigits = true;
  /// The letters of its own scripts that its voice names one by one or
  /// spells in English ("Arabic letter ..."), as a UnicodeSet pattern, as
  /// espeak-ng -x shows them for each letter of the scripts' main blocks:
  /// the letters that other languages add to the script (Urdu's and
  /// Persian's to Arabic's, Ukrainian's to Russian's), obsolete ones, and
  /// the compatibility jamo. Empty when it reads them all.
  std::string_view LettersNotRead{};
};

/// The tags the service gives posts in no language at all, which readCa.sh
/// gives its Catalan voice, as it does Catalan.
inline constexpr std::string_view kNoLanguageTags[] = {"",    "und", "zxx", "qme",
                                                       "qht", "qam", "art"};

/// The 30 languages with phrases of their own and measured voices, English
/// first.
std::span<const LanguageFacts> knownLanguages();

/// The primary subtag of `tag` in lower case, with the service's older tags
/// taken for today's ("he" for "iw-IL", "id" for "in", "no" for "nb"); none
/// when `tag` is not a well-formed tag.
std::optional<std::string> canonicalLanguage(std::string_view tag);

/// The facts of the language `tag` is in, by `canonicalLanguage`; none for
/// a language outside `knownLanguages()`.
const LanguageFacts* languageFacts(std::string_view tag);

/// Whether `tag` is one of `kNoLanguageTags`.
bool isNoLanguage(std::string_view tag);

/// The engine that speaks a post tagged `tag`: Festival's English voice for
/// exactly "en", Festival's Catalan voice through readCa.sh for Catalan and
/// the tags of no language, espeak-ng through readCa.sh for the rest.
Engine engineFor(std::string_view tag);

/// The language readCa.sh speaks a post in: its own, but Catalan for the
/// tags of `kNoLanguageTags`.
std::string_view scriptVoiceLanguage(std::string_view lang);

/// The scripts `language` is written in, as ICU's CLDR data gives them
/// ("Jpan" is kana and Han); none for what is no language ICU knows.
const std::vector<UScriptCode>& scriptsOf(std::string_view language);

/// The scripts a voice for `language` reads aloud, as measured with the
/// voices themselves (`espeak-ng -x -v LANG`, Festival's Latin-1 step): the
/// scripts of the language as ICU's CLDR data gives them, Latin unless the
/// voice spells it, without Han where the voice names it letter by letter.
/// None for a language outside `knownLanguages()`: a voice nobody measured,
/// taken to read all.
std::optional<std::vector<UScriptCode>> scriptsReadBy(std::string_view language);
