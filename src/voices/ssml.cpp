#include "voices/ssml.hpp"

#include "system/markup.hpp"
#include "wording/languages.hpp"

std::string espeakVoiceName(std::string_view tag) {
  if (const LanguageFacts* facts = languageFacts(tag)) return std::string(facts->EspeakVoice);
  return canonicalLanguage(tag).value_or("en");
}

std::string espeakSsml(const Runs& runs) {
  std::string document = "<speak>";
  std::string open;
  for (const SpokenRun& run : runs) {
    std::string voice = espeakVoiceName(run.Language);
    if (voice != open) {
      if (!open.empty()) document += "</voice>";
      // The name is made of ASCII letters only: a tag is no markup.
      document += "<voice name=\"" + voice + "\">";
      open = voice;
    }
    appendMarkupEscaped(document, run.Words);
  }
  if (!open.empty()) document += "</voice>";
  document += "</speak>";
  return document;
}
