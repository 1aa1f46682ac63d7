#include "wording/catalogue.hpp"

#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/udata.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "wording/catalogue_check.hpp"
#include "wording/languages.hpp"

// The catalogue's ICU data package, built in at build time from
// src/wording/catalogue/ (see CMakeLists.txt).
extern const unsigned char kTweetvoxPhrases[];

namespace {

constexpr const char* kPackage = kPhrasePackage;
// A table of a language's own names for other languages, where CLDR's are
// not what its voice reads.
constexpr const char* kLanguageNames = "languageNames";

// ICU is loaded when a phrase is first needed (system/late_libraries), so
// its strings are made by its own constructors, never by the inline empty
// one: that one needs UnicodeString's vtable, which cannot come late.
icu::UnicodeString noText() { return icu::UnicodeString(u"", 0); }

std::string utf8(const icu::UnicodeString& text) {
  // A UTF-16 unit takes three bytes of UTF-8 at most.
  std::string out(static_cast<std::size_t>(text.length()) * 3, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.getBuffer(),
                     text.length(), 0xFFFD, nullptr, &error);
  out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// The name of the argument that holds the digits of the count `name`:
// one that no phrase can have, since it starts with a character for
// private use.
icu::UnicodeString digitsArgument(const icu::UnicodeString& name) {
  return u"\uE000" + name;
}

struct BundleCloser {
  void operator()(UResourceBundle* bundle) const { ures_close(bundle); }
};
using Bundle = std::unique_ptr<UResourceBundle, BundleCloser>;

// A pattern, parsed once, and ICU's formatter for it, made the first time
// it is needed (fillPlainly says when).
struct Pattern {
  Pattern(const icu::UnicodeString& pattern, UErrorCode& error) : Parts(pattern, nullptr, error) {}

  icu::MessagePattern Parts;
  std::unique_ptr<icu::MessageFormat> Format{};
  // Whether ICU could not make one.
  bool Unformattable = false;
};

// A phrase's pattern, parsed once, with the names of its counted arguments.
struct Compiled {
  Compiled(const icu::UnicodeString& shown, std::string language,
           std::vector<std::string> counted, UErrorCode& error)
      : Shown(shown, error), Language(std::move(language)), Counted(std::move(counted)) {}

  Pattern Shown;
  // The pattern for the voice, where it spells a count out that the
  // screen shows in digits; null when both are the same.
  std::unique_ptr<Pattern> Spoken;
  std::string Language;
  std::vector<std::string> Counted;
};

struct LanguagePhrases {
  Bundle Phrases;
  // None for a phrase the language lacks.
  std::map<std::string, std::unique_ptr<Compiled>, std::less<>> Parsed;
};

// The languages opened so far, each when it is first needed: a run opens
// one or two, and ICU maps the package rather than reading it.
class Catalogue {
 public:
  static Catalogue& instance() {
    static Catalogue catalogue;
    return catalogue;
  }

  std::mutex& mutex() { return mutex_; }

  // The language's bundle; null when the catalogue has none for it.
  UResourceBundle* bundle(const std::string& language) {
    auto [at, added] = languages_.try_emplace(language);
    if (added) {
      UErrorCode error = U_ZERO_ERROR;
      Bundle opened(ures_openDirect(kPackage, language.c_str(), &error));
      if (U_SUCCESS(error)) at->second.Phrases = std::move(opened);
    }
    return at->second.Phrases.get();
  }

  // The phrase `key` in `language`, parsed; null when the language lacks it.
  Compiled* phrase(const std::string& language, std::string_view key) {
    UResourceBundle* phrases = bundle(language);
    if (!phrases) return nullptr;
    LanguagePhrases& own = languages_.at(language);
    if (auto found = own.Parsed.find(key); found != own.Parsed.end()) {
      return found->second.get();
    }
    std::unique_ptr<Compiled>& compiled = own.Parsed[std::string(key)];
    std::optional<icu::UnicodeString> pattern = patternOf(phrases, key);
    if (!pattern) return nullptr;
    UErrorCode error = U_ZERO_ERROR;
    icu::MessagePattern parsed(*pattern, nullptr, error);
    if (U_FAILURE(error)) return nullptr;
    // A count is said in plain digits, as the voices read them best: no
    // separators between thousands (espeak-ng's Russian voice says "1 000"
    // as "one zero zero zero"), no other digits than 0-9. So each "#" of a
    // counted form becomes an argument of its own, the count's digits.
    // A count spelled out ("{count,spellout,%spellout-cardinal-feminine}")
    // is for the voice: the screen shows its digits.
    icu::UnicodeString digitsPattern = noText();
    icu::UnicodeString spokenPattern = noText();
    bool spelled = false;
    int32_t copied = 0;
    std::vector<icu::UnicodeString> arguments;
    std::vector<std::string> counted;
    for (int32_t i = 0; i < parsed.countParts(); ++i) {
      const icu::MessagePattern::Part& part = parsed.getPart(i);
      if (part.getType() == UMSGPAT_PART_TYPE_ARG_START) {
        bool isCounted = part.getArgType() == UMSGPAT_ARG_TYPE_PLURAL;
        icu::UnicodeString name = parsed.getSubstring(parsed.getPart(i + 1));
        if (part.getArgType() == UMSGPAT_ARG_TYPE_SIMPLE &&
            parsed.getSubstring(parsed.getPart(i + 2)) == u"spellout") {
          int32_t limit = parsed.getPart(parsed.getLimitPartIndex(i)).getLimit();
          icu::UnicodeString before(*pattern, copied, part.getIndex() - copied);
          digitsPattern += before + u"{" + digitsArgument(name) + u"}";
          spokenPattern += before;
          spokenPattern.append(*pattern, part.getIndex(), limit - part.getIndex());
          copied = limit;
          spelled = true;
          i = parsed.getLimitPartIndex(i);
          continue;
        }
        arguments.push_back(isCounted ? name : noText());
        if (isCounted) counted.push_back(utf8(name));
      } else if (part.getType() == UMSGPAT_PART_TYPE_ARG_LIMIT && !arguments.empty()) {
        arguments.pop_back();
      } else if (part.getType() == UMSGPAT_PART_TYPE_REPLACE_NUMBER &&
                 !arguments.empty() && !arguments.back().isEmpty()) {
        icu::UnicodeString before(*pattern, copied, part.getIndex() - copied);
        icu::UnicodeString digits = u"{" + digitsArgument(arguments.back()) + u"}";
        digitsPattern += before + digits;
        spokenPattern += before + digits;
        copied = part.getLimit();
      }
    }
    digitsPattern.append(*pattern, copied, pattern->length() - copied);
    spokenPattern.append(*pattern, copied, pattern->length() - copied);
    auto made = std::make_unique<Compiled>(digitsPattern, language, std::move(counted), error);
    if (U_FAILURE(error)) return nullptr;
    if (spelled) {
      made->Spoken = std::make_unique<Pattern>(spokenPattern, error);
      if (U_FAILURE(error)) return nullptr;
    }
    compiled = std::move(made);
    return compiled.get();
  }

  // A phrase said before with the same values, `asked` naming the
  // language, the key and the values; null when it was not.
  const SaidPhrase* saidBefore(std::string_view asked) const {
    auto found = said_.find(asked);
    return found == said_.end() ? nullptr : &found->second;
  }

  // Keeps `said` for the next time it is `asked`; only so many, since a
  // long run says numbers and names without end.
  SaidPhrase keep(std::string asked, SaidPhrase said) {
    constexpr std::size_t kMostKept = 256;
    if (said_.size() >= kMostKept) said_.clear();
    said_.emplace(std::move(asked), said);
    return said;
  }

  static std::optional<icu::UnicodeString> patternOf(UResourceBundle* phrases,
                                                     std::string_view key) {
    std::string name(key);
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    const UChar* text = ures_getStringByKey(phrases, name.c_str(), &length, &error);
    if (U_FAILURE(error)) return std::nullopt;
    // The package is built in, so its text outlives every use.
    return icu::UnicodeString(true, text, length);
  }

 private:
  Catalogue() {
    UErrorCode error = U_ZERO_ERROR;
    udata_setAppData(kPackage, kTweetvoxPhrases, &error);
  }

  std::mutex mutex_;
  std::map<std::string, LanguagePhrases, std::less<>> languages_;
  std::map<std::string, SaidPhrase, std::less<>> said_;
};

// A value a phrase is filled with: a count for a counted form, or a text.
struct Value {
  std::optional<int64_t> Count;
  icu::UnicodeString Text;
};

// The value given for the argument `name`; null when none is.
const Value* valueOf(const icu::UnicodeString& name,
                     const std::vector<icu::UnicodeString>& names,
                     const std::vector<Value>& values) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &values[i];
  }
  return nullptr;
}

// Where the form of the counted argument whose selectors start at part
// `at` begins, for `count`, as ICU's plural format picks it: the first
// explicit value ("=1") that is the count, or else the first "other", when
// no form named by CLDR's plural rules ("one", "few") comes before them;
// none where those rules would be asked.
std::optional<int32_t> plainForm(const icu::MessagePattern& parts, int32_t at, double count) {
  using Part = icu::MessagePattern::Part;
  // An offset takes rules to apply.
  if (Part::hasNumericValue(parts.getPartType(at))) return std::nullopt;
  std::optional<int32_t> other;
  while (at < parts.countParts()) {
    const Part& selector = parts.getPart(at++);
    if (selector.getType() == UMSGPAT_PART_TYPE_ARG_LIMIT) break;
    if (Part::hasNumericValue(parts.getPartType(at))) {
      if (parts.getNumericValue(parts.getPart(at++)) == count) return at;
    } else if (parts.partSubstringMatches(selector, u"other")) {
      if (!other) other = at;
    } else {
      return std::nullopt;
    }
    at = parts.getLimitPartIndex(at) + 1;
  }
  return other;
}

// Appends the message that starts at part `start` of `parts` filled with
// the values, as ICU's MessageFormat fills it, where that takes none of its
// formats (its numbers, dates and plural rules): text, texts given for
// arguments, and counted forms `plainForm` picks. Whether it could: where
// it could not, `out` holds some of it.
bool fillPlainly(const icu::MessagePattern& parts, int32_t start,
                 const std::vector<icu::UnicodeString>& names,
                 const std::vector<Value>& values, icu::UnicodeString& out) {
  const icu::UnicodeString& pattern = parts.getPatternString();
  int32_t written = parts.getPart(start).getLimit();
  for (int32_t i = start + 1;; ++i) {
    const icu::MessagePattern::Part& part = parts.getPart(i);
    out.append(pattern, written, part.getIndex() - written);
    UMessagePatternPartType type = part.getType();
    if (type == UMSGPAT_PART_TYPE_MSG_LIMIT) return true;
    written = part.getLimit();
    // Quoting apostrophes are left out; a "#" takes a number format.
    if (type == UMSGPAT_PART_TYPE_REPLACE_NUMBER) return false;
    if (type != UMSGPAT_PART_TYPE_ARG_START) continue;
    int32_t limit = parts.getLimitPartIndex(i);
    const icu::MessagePattern::Part& name = parts.getPart(i + 1);
    if (name.getType() != UMSGPAT_PART_TYPE_ARG_NAME) return false;
    const Value* value = valueOf(parts.getSubstring(name), names, values);
    if (!value) return false;
    if (part.getArgType() == UMSGPAT_ARG_TYPE_NONE && !value->Count) {
      out.append(value->Text);
    } else if (part.getArgType() == UMSGPAT_ARG_TYPE_PLURAL && value->Count) {
      std::optional<int32_t> form = plainForm(parts, i + 2, static_cast<double>(*value->Count));
      if (!form || !fillPlainly(parts, *form, names, values, out)) return false;
    } else {
      return false;
    }
    written = parts.getPart(limit).getLimit();
    i = limit;
  }
}

// `pattern` of `phrase` filled with `arguments`.
std::optional<std::string> format(Pattern& pattern, const Compiled& phrase,
                                  std::initializer_list<PhraseArgument> arguments) {
  std::vector<icu::UnicodeString> names;
  std::vector<Value> values;
  for (const PhraseArgument& argument : arguments) {
    names.push_back(icu::UnicodeString::fromUTF8(icu::StringPiece(
        argument.name().data(), static_cast<int32_t>(argument.name().size()))));
    if (!argument.isCount()) {
      values.push_back({std::nullopt, icu::UnicodeString::fromUTF8(icu::StringPiece(
                                          argument.text().data(),
                                          static_cast<int32_t>(argument.text().size())))});
    } else if (std::ranges::find(phrase.Counted, argument.name()) !=
               phrase.Counted.end()) {
      values.push_back({static_cast<int64_t>(argument.count()), noText()});
      names.push_back(digitsArgument(names.back()));
      values.push_back({std::nullopt, icu::UnicodeString::fromUTF8(std::to_string(argument.count()))});
    } else {
      values.push_back({std::nullopt, icu::UnicodeString::fromUTF8(std::to_string(argument.count()))});
    }
  }
  // Most phrases are filled without ICU's formats, and so without loading
  // the library they are in.
  icu::UnicodeString out = noText();
  if (fillPlainly(pattern.Parts, 0, names, values, out)) return utf8(out);
  if (!pattern.Format && !pattern.Unformattable) {
    UErrorCode error = U_ZERO_ERROR;
    auto made = std::make_unique<icu::MessageFormat>(
        pattern.Parts.getPatternString(), icu::Locale(phrase.Language.c_str()), error);
    if (U_SUCCESS(error)) pattern.Format = std::move(made);
    pattern.Unformattable = !pattern.Format;
  }
  if (!pattern.Format) return std::nullopt;
  std::vector<icu::Formattable> formattable;
  for (const Value& value : values) {
    if (value.Count) {
      formattable.emplace_back(*value.Count);
    } else {
      formattable.emplace_back(value.Text);
    }
  }
  out = noText();
  UErrorCode error = U_ZERO_ERROR;
  pattern.Format->format(names.data(), formattable.data(), static_cast<int32_t>(names.size()),
                         out, error);
  if (U_FAILURE(error)) return std::nullopt;
  return utf8(out);
}

}  // namespace

std::string catalogueLanguage(std::string_view language) {
  const LanguageFacts* facts = languageFacts(language);
  return facts ? std::string(facts->Tag) : "en";
}

SaidPhrase sayPhrase(std::string_view key, std::string_view language,
                     std::initializer_list<PhraseArgument> arguments) {
  Catalogue& catalogue = Catalogue::instance();
  std::lock_guard lock(catalogue.mutex());
  std::string own = catalogueLanguage(language);
  // Most phrases of a post are said with the same values as the last
  // post's ("a photo", "a link to"): each is formatted once.
  std::string asked = own + '\0';
  asked.append(key).push_back('\0');
  for (const PhraseArgument& argument : arguments) {
    asked.append(argument.name()).push_back('\0');
    if (argument.isCount()) {
      asked.append("#").append(std::to_string(argument.count())).push_back('\0');
    } else {
      asked.append("=").append(std::to_string(argument.text().size())).push_back(':');
      asked.append(argument.text());
    }
  }
  if (const SaidPhrase* said = catalogue.saidBefore(asked)) return *said;
  for (const std::string& in : {own, std::string("en")}) {
    if (Compiled* phrase = catalogue.phrase(in, key)) {
      std::optional<std::string> said = format(phrase->Shown, *phrase, arguments);
      std::optional<std::string> spoken;
      if (said && phrase->Spoken) spoken = format(*phrase->Spoken, *phrase, arguments);
      // ICU's rules part long words with soft hyphens ("δεκα\u00adτρεις"),
      // which move the voice's stress.
      for (std::size_t at; spoken && (at = spoken->find("\u00ad")) != std::string::npos;) {
        spoken->erase(at, std::string_view("\u00ad").size());
      }
      if (said && (spoken || !phrase->Spoken)) {
        return catalogue.keep(std::move(asked),
                              {std::move(*said), in, std::move(spoken).value_or("")});
      }
    }
  }
  return catalogue.keep(std::move(asked), {std::string(key), "en"});
}

std::string phraseText(std::string_view key, std::string_view language,
                       std::initializer_list<PhraseArgument> arguments) {
  return sayPhrase(key, language, arguments).Text;
}

std::string spokenPhrase(std::string_view key, std::string_view language,
                         std::initializer_list<PhraseArgument> arguments) {
  return sayPhrase(key, language, arguments).spokenWords();
}

std::string languageName(std::string_view language, std::string_view inLanguage) {
  std::string in = catalogueLanguage(inLanguage);
  std::string tag(language);
  {
    Catalogue& catalogue = Catalogue::instance();
    std::lock_guard lock(catalogue.mutex());
    if (UResourceBundle* phrases = catalogue.bundle(in)) {
      UErrorCode error = U_ZERO_ERROR;
      Bundle names(ures_getByKey(phrases, kLanguageNames, nullptr, &error));
      if (U_SUCCESS(error)) {
        if (std::optional<icu::UnicodeString> own =
                Catalogue::patternOf(names.get(), tag)) {
          return utf8(*own);
        }
      }
    }
  }
  UChar name[64];
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = uloc_getDisplayLanguage(tag.c_str(), in.c_str(), name,
                                           static_cast<int32_t>(std::size(name)), &error);
  // ICU falls back to the tag itself where its data has no name.
  if (U_FAILURE(error) || error == U_USING_DEFAULT_WARNING || length <= 0) return tag;
  std::string found = utf8(icu::UnicodeString(name, length));
  // ICU's Japanese names are mostly katakana and 語 ("language"), which
  // the kana ご say as well.
  if (in == "ja") {
    for (std::size_t at; (at = found.find("語")) != std::string::npos;) {
      found.replace(at, std::string_view("語").size(), "ご");
    }
  }
  return found;
}
