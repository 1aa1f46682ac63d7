#include "wording/voice_scripts.hpp"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <memory>
#include <mutex>

#include "system/unicode_text.hpp"
#include "wording/language_tag.hpp"
#include "wording/languages.hpp"

namespace {

struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};
using OwnedSet = std::unique_ptr<USet, SetCloser>;

bool isScriptOfEveryLanguage(UScriptCode script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
         script == USCRIPT_UNKNOWN;
}

// Whether a voice that reads `scripts`, but not the letters of `notRead`,
// reads `c`.
bool readsCharacter(const std::vector<UScriptCode>& scripts, const USet* notRead, UChar32 c) {
  if (!u_isalpha(c)) return true;
  UErrorCode error = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &error);
  if (U_FAILURE(error) || isScriptOfEveryLanguage(script)) return true;
  if (notRead && uset_contains(notRead, c)) return false;
  return std::ranges::find(scripts, script) != scripts.end();
}

}  // namespace

// What the voice of one language of the table reads, as the language table
// gives it: built the first time a run asks, and kept for the run (closed
// when the program ends, as the leak checkers want).
struct VoiceScripts::Known {
  std::vector<UScriptCode> Scripts;
  // The letters of those scripts it names one by one; none when it reads all.
  OwnedSet NotRead;
  // Which characters of ASCII it reads, as `readsCharacter` finds them.
  std::bitset<0x80> Ascii;
};

VoiceScripts::VoiceScripts(std::string_view language) {
  const LanguageFacts* facts = languageFacts(language);
  if (!facts) return;
  static std::mutex mutex;
  static std::map<std::string_view, Known> built;
  std::lock_guard lock(mutex);
  auto [at, added] = built.try_emplace(facts->Tag);
  Known& known = at->second;
  if (added) {
    known.Scripts = scriptsReadBy(facts->Tag).value_or(std::vector<UScriptCode>{});
    if (!facts->LettersNotRead.empty()) {
      UErrorCode error = U_ZERO_ERROR;
      std::string_view pattern = facts->LettersNotRead;
      std::u16string utf16(pattern.begin(), pattern.end());
      known.NotRead.reset(
          uset_openPattern(utf16.data(), static_cast<int32_t>(utf16.size()), &error));
      if (U_FAILURE(error)) known.NotRead.reset();
      if (known.NotRead) uset_freeze(known.NotRead.get());
    }
    for (UChar32 c = 0; c < 0x80; ++c) {
      known.Ascii[static_cast<std::size_t>(c)] =
          readsCharacter(known.Scripts, known.NotRead.get(), c);
    }
  }
  known_ = &known;
}

bool VoiceScripts::reads(UChar32 c) const {
  if (!known_) return true;
  if (c >= 0 && c < 0x80) return known_->Ascii[static_cast<std::size_t>(c)];
  return readsCharacter(known_->Scripts, known_->NotRead.get(), c);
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
    const std::vector<UScriptCode>& own = scriptsOf(*post);
    if (std::ranges::find(own, script) != own.end()) return *post;
  }
  // Kana are Japanese whatever the post says, and so on: ICU's likeliest
  // language for the script, found once for each script.
  static std::mutex mutex;
  static std::map<UScriptCode, std::string> likeliest;
  std::lock_guard lock(mutex);
  if (auto known = likeliest.find(script); known != likeliest.end()) return known->second;
  std::string found = "und";
  std::string tag = std::string("und_") + uscript_getShortName(script);
  char likely[ULOC_FULLNAME_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_addLikelySubtags(tag.c_str(), likely, sizeof likely, &error);
  char language[ULOC_LANG_CAPACITY];
  if (U_SUCCESS(error)) uloc_getLanguage(likely, language, sizeof language, &error);
  if (U_SUCCESS(error) && language[0] != '\0') found = language;
  return likeliest.emplace(script, std::move(found)).first->second;
}
