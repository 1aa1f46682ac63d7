#include "wording/languages.hpp"

#include <unicode/uscript.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "wording/language_tag.hpp"

namespace {

constexpr LanguageFacts kLanguages[] = {
    {.Tag = "en", .EspeakVoice = "en"},
    {.Tag = "ar",
     .EspeakVoice = "ar",
     .LettersNotRead =
         "[\\u0620\\u063B-\\u063F\\u066E-\\u066F\\u0672-\\u067D\\u067F-\\u06AE\\u06B0-"
         "\\u06D3\\u06D5\\u06E5-\\u06E6\\u06EE-\\u06EF\\u06FA-\\u06FC\\u06FF\\u0750-"
         "\\u077F]"},
    {.Tag = "ca", .EspeakVoice = "ca"},
    {.Tag = "cs", .EspeakVoice = "cs"},
    {.Tag = "da", .EspeakVoice = "da"},
    {.Tag = "de", .EspeakVoice = "de"},
    {.Tag = "el",
     .EspeakVoice = "el",
     .LettersNotRead =
         "[\\u0370-\\u0374\\u0376-\\u0377\\u037B-\\u037D\\u037F\\u03CF\\u03D3-\\u03D4"
         "\\u03D7-\\u03EF\\u03F3\\u03F7-\\u03F8\\u03FA-\\u03FF\\u1FBE]"},
    {.Tag = "es", .EspeakVoice = "es"},
    {.Tag = "fa",
     .EspeakVoice = "fa",
     .LettersNotRead =
         "[\\u0620\\u063B-\\u063F\\u066E-\\u066F\\u0671-\\u0673\\u0675-\\u0678\\u067A-"
         "\\u067D\\u067F-\\u0685\\u0687\\u0689-\\u0690\\u0692-\\u0697\\u0699-\\u06A8"
         "\\u06AB-\\u06AE\\u06B0-\\u06B9\\u06BB-\\u06BD\\u06BF\\u06C4-\\u06C5\\u06C7-"
         "\\u06CB\\u06CE-\\u06D1\\u06E5-\\u06E6\\u06EE-\\u06EF\\u06FA-\\u06FC\\u06FF"
         "\\u0750-\\u077F]"},
    {.Tag = "fi", .EspeakVoice = "fi"},
    {.Tag = "fr", .EspeakVoice = "fr"},
    {.Tag = "he",
     .EspeakVoice = "he",
     .ReadsLatin = false,
     .ReadsDigits = false,
     .LettersNotRead = "[\\u05EF-\\u05F2]"},
    {.Tag = "hi", .EspeakVoice = "hi"},
    {.Tag = "hu", .EspeakVoice = "hu"},
    {.Tag = "id", .EspeakVoice = "id"},
    {.Tag = "it", .EspeakVoice = "it"},
    {.Tag = "ja", .EspeakVoice = "ja", .ReadsLatin = false, .ReadsHan = false},
    {.Tag = "ko",
     .EspeakVoice = "ko",
     .ReadsHan = false,
     .LettersNotRead = "[\\u3164-\\u318E]"},
    {.Tag = "nl", .EspeakVoice = "nl"},
    {.Tag = "no", .EspeakVoice = "nb"},
    {.Tag = "pl", .EspeakVoice = "pl"},
    {.Tag = "pt", .EspeakVoice = "pt"},
    {.Tag = "ro", .EspeakVoice = "ro"},
    {.Tag = "ru",
     .EspeakVoice = "ru",
     .LettersNotRead =
         "[\\u0400\\u0405\\u040A\\u040D\\u0450\\u0455\\u045A\\u045D\\u0460-\\u0481"
         "\\u048A-\\u048F\\u0492-\\u04FF]"},
    {.Tag = "sv", .EspeakVoice = "sv"},
    {.Tag = "th", .EspeakVoice = "th", .LettersNotRead = "[\\u0E26\\u0E2F]"},
    {.Tag = "tr", .EspeakVoice = "tr"},
    {.Tag = "uk",
     .EspeakVoice = "uk",
     .LettersNotRead =
         "[\\u0400-\\u0403\\u0405\\u0408-\\u040F\\u042A-\\u042B\\u042D\\u044A-\\u044B"
         "\\u044D\\u0450-\\u0453\\u0455\\u0458-\\u0481\\u048A-\\u048F\\u0492-\\u04FF]"},
    {.Tag = "ur",
     .EspeakVoice = "ur",
     .LettersNotRead =
         "[\\u0620\\u0625\\u0629\\u063B-\\u0640\\u0643\\u0647\\u0649\\u066E-\\u066F"
         "\\u0671-\\u0678\\u067A-\\u067D\\u067F-\\u0685\\u0687\\u0689-\\u0690\\u0692-"
         "\\u0697\\u0699-\\u06A8\\u06AA-\\u06AE\\u06B0-\\u06B9\\u06BB-\\u06BD\\u06BF-"
         "\\u06C0\\u06C4-\\u06CB\\u06CD-\\u06D1\\u06D5\\u06E5-\\u06E6\\u06EE-\\u06EF"
         "\\u06FA-\\u06FC\\u06FF\\u0750-\\u077F]"},
    {.Tag = "zh", .EspeakVoice = "cmn"},
};

// The service's tags for some languages are older than the ones above.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"in", "id"}, {"iw", "he"}, {"nb", "no"}};

}  // namespace

std::span<const LanguageFacts> knownLanguages() {
  return kLanguages;
}

std::optional<std::string> canonicalLanguage(std::string_view tag) {
  std::optional<std::string> primary = primaryLanguage(tag);
  if (!primary) return std::nullopt;
  for (auto [old, current] : kAliases) {
    if (*primary == old) return std::string(current);
  }
  return primary;
}

const LanguageFacts* languageFacts(std::string_view tag) {
  // Asked for every run of every post: in small letters on the stack, with
  // no copy on the heap.
  std::optional<std::string_view> primary = primarySubtag(tag);
  if (!primary) return nullptr;
  char lower[8];
  if (primary->size() > sizeof lower) return nullptr;
  for (std::size_t i = 0; i < primary->size(); ++i) {
    char c = (*primary)[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view language(lower, primary->size());
  for (auto [old, current] : kAliases) {
    if (language == old) language = current;
  }
  for (const LanguageFacts& facts : kLanguages) {
    if (facts.Tag == language) return &facts;
  }
  return nullptr;
}

bool isNoLanguage(std::string_view tag) {
  return std::ranges::find(kNoLanguageTags, tag) != std::end(kNoLanguageTags);
}

Engine engineFor(std::string_view tag) {
  if (tag == "en") return Engine::FestivalEnglish;
  if (isNoLanguage(tag) || primaryLanguage(tag) == "ca") return Engine::FestivalCatalan;
  return Engine::EspeakNg;
}

std::string_view scriptVoiceLanguage(std::string_view lang) {
  return isNoLanguage(lang) ? "ca" : lang;
}

const std::vector<UScriptCode>& scriptsOf(std::string_view language) {
  // ICU finds them by the language's likely subtags, which takes a while:
  // once for each language a run asks about.
  static std::mutex mutex;
  static std::map<std::string, std::vector<UScriptCode>, std::less<>> found;
  std::lock_guard lock(mutex);
  if (auto known = found.find(language); known != found.end()) return known->second;
  std::string tag(language);
  UScriptCode codes[8];
  UErrorCode error = U_ZERO_ERROR;
  int32_t count = uscript_getCode(tag.c_str(), codes, 8, &error);
  std::vector<UScriptCode> scripts;
  if (U_SUCCESS(error) && count > 0) scripts.assign(codes, codes + count);
  return found.emplace(std::move(tag), std::move(scripts)).first->second;
}

std::optional<std::vector<UScriptCode>> scriptsReadBy(std::string_view language) {
  const LanguageFacts* facts = languageFacts(language);
  if (!facts) return std::nullopt;
  std::vector<UScriptCode> scripts = scriptsOf(facts->Tag);
  if (facts->ReadsLatin && std::ranges::find(scripts, USCRIPT_LATIN) == scripts.end()) {
    scripts.push_back(USCRIPT_LATIN);
  }
  if (!facts->ReadsLatin) std::erase(scripts, USCRIPT_LATIN);
  if (!facts->ReadsHan) std::erase(scripts, USCRIPT_HAN);
  return scripts;
}
