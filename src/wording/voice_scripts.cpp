#include "wording/voice_scripts.hpp"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>

#include <algorithm>
#include <memory>

#include "system/unicode_text.hpp"
#include "wording/language_tag.hpp"
#include "wording/languages.hpp"

namespace {

// The letters of `language`'s scripts its voice does not read, as the
// language table gives them, once for the run; none when it reads them all.
struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};
using OwnedSet = std::unique_ptr<USet, SetCloser>;

const USet* lettersNotRead(std::string_view language) {
  // Closed when the program ends, as the leak checkers want.
  static const std::vector<OwnedSet> sets = [] {
    std::vector<OwnedSet> built;
    for (const LanguageFacts& facts : knownLanguages()) {
      OwnedSet set;
      if (!facts.LettersNotRead.empty()) {
        UErrorCode error = U_ZERO_ERROR;
        std::string_view pattern = facts.LettersNotRead;
        std::u16string utf16(pattern.begin(), pattern.end());
        set.reset(uset_openPattern(utf16.data(), static_cast<int32_t>(utf16.size()), &error));
        if (U_FAILURE(error)) set.reset();
        if (set) uset_freeze(set.get());
      }
      built.push_back(std::move(set));
    }
    return built;
  }();
  std::span<const LanguageFacts> languages = knownLanguages();
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (languages[i].Tag == language) return sets[i].get();
  }
  return nullptr;
}

bool isScriptOfEveryLanguage(UScriptCode script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
         script == USCRIPT_UNKNOWN;
}

}  // namespace

VoiceScripts::VoiceScripts(std::string_view language) {
  std::optional<std::vector<UScriptCode>> scripts = scriptsReadBy(language);
  readsAll_ = !scripts;
  if (scripts) scripts_ = std::move(*scripts);
  if (const LanguageFacts* facts = languageFacts(language)) {
    notRead_ = lettersNotRead(facts->Tag);
  }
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
