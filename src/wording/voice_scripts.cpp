#include "wording/voice_scripts.hpp"

#include <unicode/uchar.h>
#include <unicode/uloc.h>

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
}

bool VoiceScripts::reads(UChar32 c) const {
  if (readsAll_ || !u_isalpha(c)) return true;
  UErrorCode error = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &error);
  if (U_FAILURE(error) || isScriptOfEveryLanguage(script)) return true;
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
