#include "wording/catalogue_check.hpp"

#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/plurrule.h>
#include <unicode/unum.h>
#include <unicode/ures.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A pattern's arguments: each name, whether it is counted, and each counted
// one's forms ("one", "=1"...).
struct Arguments {
  bool Read = false;
  std::map<std::string, bool> Counted;
  std::map<std::string, std::set<std::string>> Forms;
  // Each count spelled out for the voice, and the rule set it names.
  std::vector<std::pair<std::string, std::string>> Spelled;
};

Arguments argumentsOf(std::string_view pattern) {
  UErrorCode error = U_ZERO_ERROR;
  icu::MessagePattern parsed(utf16(pattern), nullptr, error);
  Arguments found;
  if (U_FAILURE(error)) return found;
  found.Read = true;
  std::vector<std::string> open;
  for (int32_t i = 0; i < parsed.countParts(); ++i) {
    const icu::MessagePattern::Part& part = parsed.getPart(i);
    if (part.getType() == UMSGPAT_PART_TYPE_ARG_START) {
      std::string name = utf8(parsed.getSubstring(parsed.getPart(i + 1)));
      bool counted = part.getArgType() == UMSGPAT_ARG_TYPE_PLURAL;
      if (part.getArgType() == UMSGPAT_ARG_TYPE_SIMPLE &&
          parsed.getSubstring(parsed.getPart(i + 2)) == u"spellout") {
        const icu::MessagePattern::Part& style = parsed.getPart(i + 3);
        found.Spelled.emplace_back(
            name, style.getType() == UMSGPAT_PART_TYPE_ARG_STYLE
                      ? utf8(parsed.getSubstring(style))
                      : std::string());
      }
      found.Counted[name] = found.Counted[name] || counted;
      open.push_back(counted ? name : "");
    } else if (part.getType() == UMSGPAT_PART_TYPE_ARG_LIMIT && !open.empty()) {
      open.pop_back();
    } else if (part.getType() == UMSGPAT_PART_TYPE_ARG_SELECTOR && !open.empty() &&
               !open.back().empty()) {
      found.Forms[open.back()].insert(utf8(parsed.getSubstring(part)));
    }
  }
  return found;
}

// The counts each counted phrase is checked for.
std::vector<int32_t> checkedCounts() {
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 200; ++n) counts.push_back(n);
  for (int32_t n :
       {1000, 1001, 1021, 10000, 100000, 100001, 1000000, 1000001, 2000000, 21000000}) {
    counts.push_back(n);
  }
  return counts;
}

// The names of the public rule sets of the language's spell-out rules
// ("%spellout-cardinal-feminine").
std::set<std::string> spellOutRuleSets(const std::string& language) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
      unum_open(UNUM_SPELLOUT, nullptr, 0, language.c_str(), nullptr, &error), unum_close);
  if (U_FAILURE(error)) return {};
  UChar names[4096];
  int32_t length = unum_getTextAttribute(format.get(), UNUM_PUBLIC_RULESETS, names,
                                         static_cast<int32_t>(std::size(names)), &error);
  if (U_FAILURE(error)) return {};
  std::set<std::string> found;
  std::string all = utf8(icu::UnicodeString(names, length));
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = std::min(all.find(';', at), all.size());
    if (end > at) found.insert(all.substr(at, end - at));
    at = end + 1;
  }
  return found;
}

struct BundleCloser {
  void operator()(UResourceBundle* bundle) const { ures_close(bundle); }
};
using Bundle = std::unique_ptr<UResourceBundle, BundleCloser>;

}  // namespace

Result<std::map<std::string, std::string>> cataloguePhrases(const char* package,
                                                           const std::string& language) {
  UErrorCode error = U_ZERO_ERROR;
  Bundle bundle(ures_openDirect(package, language.c_str(), &error));
  if (U_FAILURE(error)) return Failure{u_errorName(error)};
  std::map<std::string, std::string> phrases;
  while (ures_hasNext(bundle.get())) {
    error = U_ZERO_ERROR;
    Bundle item(ures_getNextResource(bundle.get(), nullptr, &error));
    if (U_FAILURE(error)) break;
    if (ures_getType(item.get()) != URES_STRING) continue;
    int32_t length = 0;
    const UChar* text = ures_getString(item.get(), &length, &error);
    phrases[ures_getKey(item.get())] = utf8(icu::UnicodeString(text, length));
  }
  return phrases;
}

std::vector<std::string> phraseProblems(std::string_view language, std::string_view key,
                                        std::string_view pattern,
                                        std::string_view english) {
  std::vector<std::string> problems;
  const std::string where = std::string(language) + " " + std::string(key) + ": ";
  std::string tag(language);
  UErrorCode error = U_ZERO_ERROR;
  icu::MessageFormat format(utf16(pattern), icu::Locale(tag.c_str()), error);
  Arguments own = argumentsOf(pattern);
  if (U_FAILURE(error) || !own.Read) {
    problems.push_back(where + "not a MessageFormat pattern (" + u_errorName(error) +
                       ")");
    return problems;
  }
  // A lone apostrophe would quote what follows it.
  for (std::size_t at = pattern.find('\''); at != std::string_view::npos;
       at = pattern.find('\'', at + 2)) {
    if (pattern.substr(at, 2) != "''") {
      problems.push_back(where + "an apostrophe not written twice");
      break;
    }
  }
  if (!english.empty()) {
    Arguments model = argumentsOf(english);
    for (const auto& [name, counted] : model.Counted) {
      auto found = own.Counted.find(name);
      if (found == own.Counted.end()) {
        problems.push_back(where + "no {" + name + "}");
      } else if (found->second != counted) {
        problems.push_back(where + "{" + name + "} " + (counted ? "not" : "") +
                           " counted as in English");
      }
    }
    for (const auto& [name, counted] : own.Counted) {
      if (!model.Counted.contains(name))
        problems.push_back(where + "{" + name + "}, which English has not");
    }
  }
  for (const auto& [name, ruleSet] : own.Spelled) {
    if (!own.Counted[name]) {
      problems.push_back(where + "{" + name + "} spelled out but not counted");
    }
    // ICU takes " %rule" for no rule set at all, and so it does a name its
    // rules for the language do not hold.
    if (!ruleSet.empty() && !spellOutRuleSets(tag).contains(ruleSet)) {
      problems.push_back(where + "{" + name + "} spelled out by \"" + ruleSet +
                         "\", which is no rule set of the language's (" +
                         "none may follow a space)");
    }
  }
  std::unique_ptr<icu::PluralRules> rules(
      icu::PluralRules::forLocale(icu::Locale(tag.c_str()), error));
  if (U_FAILURE(error)) {
    problems.push_back(where + "no plural rules");
    return problems;
  }
  for (const auto& [name, forms] : own.Forms) {
    std::set<std::string> missing;
    for (int32_t n : checkedCounts()) {
      std::string category = utf8(rules->select(n));
      if (!forms.contains(category) && !forms.contains("=" + std::to_string(n)) &&
          missing.insert(category).second) {
        problems.push_back(where + "{" + name + "} has no form \"" + category +
                           "\" (for " + std::to_string(n) + ")");
      }
    }
  }
  return problems;
}

std::vector<std::string> catalogueProblems(const char* package,
                                           const std::vector<std::string>& languages) {
  std::vector<std::string> problems;
  std::map<std::string, std::map<std::string, std::string>> phrases;
  for (const std::string& language : languages) {
    auto own = cataloguePhrases(package, language);
    if (!own) {
      problems.push_back(language + ": no phrases (" + own.error() + ")");
      continue;
    }
    phrases[language] = std::move(own.value());
  }
  const std::map<std::string, std::string>& english = phrases["en"];
  if (english.empty()) problems.push_back("en: no phrases");
  for (const auto& [language, own] : phrases) {
    for (const auto& [key, pattern] : english) {
      if (!own.contains(key)) problems.push_back(language + " " + key + ": missing");
    }
    for (const auto& [key, pattern] : own) {
      auto model = english.find(key);
      if (model == english.end())
        problems.push_back(language + " " + key + ": not in English");
      for (std::string& problem : phraseProblems(
               language, key, pattern, model == english.end() ? "" : model->second)) {
        problems.push_back(std::move(problem));
      }
    }
  }
  return problems;
}
