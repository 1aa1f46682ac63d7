#include "wording/voice_scripts.hpp"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>

#include <algorithm>

#include "system/unicode_text.hpp"
#include "wording/language_tag.hpp"
#include "wording/phrases.hpp"

namespace {

// The scripts of a language, as ICU's CLDR data gives them ("Jpan" is
// kana and Han).
std::vector<UScriptCode> scriptsOf(const std::string& language) {
  UScriptCode codes[8];
  UErrorCode error = U_ZERO_ERROR;
  int32_t count = uscript_getCode(language.c_str(), codes, 8, &error);
  if (U_FAILURE(error) || count <= 0) return {};
  return {codes, codes + count};
}

// The letters of its own scripts that a voice names one by one or spells in
// English ("Arabic letter ..."), as espeak-ng -x shows them for each letter
// of the scripts' main blocks: the letters that other languages add to the
// script (Urdu's and Persian's to Arabic's, Ukrainian's to Russian's),
// obsolete ones, and the compatibility jamo.
struct NotRead {
  std::string_view Language;
  const char* Letters;
};
constexpr NotRead kNotRead[] = {
    {"ar",
     "[\\u0620\\u063B-\\u063F\\u066E-\\u066F\\u0672-\\u067D\\u067F-\\u06AE\\u06B0-"
     "\\u06D3\\u06D5\\u06E5-\\u06E6\\u06EE-\\u06EF\\u06FA-\\u06FC\\u06FF\\u0750-"
     "\\u077F]"},
    {"fa",
     "[\\u0620\\u063B-\\u063F\\u066E-\\u066F\\u0671-\\u0673\\u0675-\\u0678\\u067A-"
     "\\u067D\\u067F-\\u0685\\u0687\\u0689-\\u0690\\u0692-\\u0697\\u0699-\\u06A8"
     "\\u06AB-\\u06AE\\u06B0-\\u06B9\\u06BB-\\u06BD\\u06BF\\u06C4-\\u06C5\\u06C7-"
     "\\u06CB\\u06CE-\\u06D1\\u06E5-\\u06E6\\u06EE-\\u06EF\\u06FA-\\u06FC\\u06FF"
     "\\u0750-\\u077F]"},
    {"ur",
     "[\\u0620\\u0625\\u0629\\u063B-\\u0640\\u0643\\u0647\\u0649\\u066E-\\u066F"
     "\\u0671-\\u0678\\u067A-\\u067D\\u067F-\\u0685\\u0687\\u0689-\\u0690\\u0692-"
     "\\u0697\\u0699-\\u06A8\\u06AA-\\u06AE\\u06B0-\\u06B9\\u06BB-\\u06BD\\u06BF-"
     "\\u06C0\\u06C4-\\u06CB\\u06CD-\\u06D1\\u06D5\\u06E5-\\u06E6\\u06EE-\\u06EF"
     "\\u06FA-\\u06FC\\u06FF\\u0750-\\u077F]"},
    {"ru",
     "[\\u0400\\u0405\\u040A\\u040D\\u0450\\u0455\\u045A\\u045D\\u0460-\\u0481"
     "\\u048A-\\u048F\\u0492-\\u04FF]"},
    {"uk",
     "[\\u0400-\\u0403\\u0405\\u0408-\\u040F\\u042A-\\u042B\\u042D\\u044A-\\u044B"
     "\\u044D\\u0450-\\u0453\\u0455\\u0458-\\u0481\\u048A-\\u048F\\u0492-\\u04FF]"},
    {"th", "[\\u0E26\\u0E2F]"},
    {"el",
     "[\\u0370-\\u0374\\u0376-\\u0377\\u037B-\\u037D\\u037F\\u03CF\\u03D3-\\u03D4"
     "\\u03D7-\\u03EF\\u03F3\\u03F7-\\u03F8\\u03FA-\\u03FF\\u1FBE]"},
    {"he", "[\\u05EF-\\u05F2]"},
    {"ko", "[\\u3164-\\u318E]"},
};

// The letters of `language`'s scripts its voice does not read, once for
// the run; none when it reads them all.
const USet* lettersNotRead(std::string_view language) {
  static const std::vector<const USet*> sets = [] {
    std::vector<const USet*> built;
    for (const NotRead& entry : kNotRead) {
      UErrorCode error = U_ZERO_ERROR;
      std::string_view pattern = entry.Letters;
      std::u16string utf16(pattern.begin(), pattern.end());
      USet* set = uset_openPattern(utf16.data(), static_cast<int32_t>(utf16.size()), &error);
      if (U_FAILURE(error)) {
        uset_close(set);
        set = nullptr;
      } else {
        uset_freeze(set);
      }
      built.push_back(set);
    }
    return built;
  }();
  for (std::size_t i = 0; i < std::size(kNotRead); ++i) {
    if (kNotRead[i].Language == language) return sets[i];
  }
  return nullptr;
}

bool isScriptOfEveryLanguage(UScriptCode script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
         script == USCRIPT_UNKNOWN;
}

}  // namespace

VoiceScripts::VoiceScripts(std::string_view language) {
  // The languages with phrases of their own are those whose voices were
  // measured.
  const Phrases* phrases = ownPhrasesFor(language);
  if (!phrases) {
    readsAll_ = true;
    return;
  }
  std::string own(phrases->Language);
  scripts_ = scriptsOf(own);
  // espeak-ng's Japanese and Hebrew voices spell Latin words letter by
  // letter, where the others switch to English.
  if (own != "ja" && own != "he") scripts_.push_back(USCRIPT_LATIN);
  // espeak-ng's Japanese and Korean voices read kana and hangul, but name
  // every kanji or hanja "Chinese letter".
  if (own == "ja" || own == "ko") std::erase(scripts_, USCRIPT_HAN);
  notRead_ = lettersNotRead(own);
}

bool VoiceScripts::reads(UChar32 c) const {
  if (readsAll_ || !u_isalpha(c)) return true;
  UErrorCode error = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &error);
  if (U_FAILURE(error) || isScriptOfEveryLanguage(script)) return true;
  if (notRead_ && uset_contains(notRead_, c)) return false;
  return std::ranges::find(scripts_, script) != scripts_.end();
}

UScriptCode VoiceScripts::firstUnread(std::string_view text) const {
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    if (c.Value >= 0 && !reads(c.Value)) {
      UErrorCode error = U_ZERO_ERROR;
      return uscript_getScript(c.Value, &error);
    }
    at += c.Length;
  }
  return USCRIPT_INVALID_CODE;
}

std::string languageWrittenIn(UScriptCode script, std::string_view postLanguage) {
  if (auto post = primaryLanguage(postLanguage)) {
    std::vector<UScriptCode> own = scriptsOf(*post);
    if (std::ranges::find(own, script) != own.end()) return *post;
  }
  // Kana are Japanese whatever the post says, and so on: ICU's likeliest
  // language for the script.
  std::string tag = std::string("und_") + uscript_getShortName(script);
  char likely[ULOC_FULLNAME_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_addLikelySubtags(tag.c_str(), likely, sizeof likely, &error);
  if (U_FAILURE(error)) return "und";
  char language[ULOC_LANG_CAPACITY];
  uloc_getLanguage(likely, language, sizeof language, &error);
  if (U_FAILURE(error) || language[0] == '\0') return "und";
  return language;
}
