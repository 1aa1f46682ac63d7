#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

/// One value a phrase is filled with, by the name its pattern gives it: a
/// text, copied as it is (never read as a pattern), or a count, which picks
/// a counted phrase's form by CLDR's plural rules and is said in digits.
class PhraseArgument {
 public:
  PhraseArgument(std::string_view name, std::string_view text)
      : name_(name), text_(text) {}
  PhraseArgument(std::string_view name, const std::string& text)
      : name_(name), text_(text) {}
  PhraseArgument(std::string_view name, const char* text) : name_(name), text_(text) {}
  PhraseArgument(std::string_view name, std::size_t count)
      : name_(name), count_(count), isCount_(true) {}

  std::string_view name() const { return name_; }
  bool isCount() const { return isCount_; }
  std::string_view text() const { return text_; }
  std::size_t count() const { return count_; }

 private:
  std::string_view name_;
  std::string_view text_;
  std::size_t count_ = 0;
  bool isCount_ = false;
};

/// A phrase as it is said: its words, and the language they are in, whose
/// voice says them.
struct SaidPhrase {
  /// The words as the screen shows them.
  std::string Text;
  std::string Language;
  /// The words as its voice is given them, where they differ: a count that
  /// the phrase spells out for the voice ("{count,spellout,%rule}", in the
  /// gender and case its noun asks) is in digits in `Text`. Empty when the
  /// two are the same.
  std::string Spoken{};

  /// What its voice says: `Spoken`, or `Text`.
  const std::string& spokenWords() const { return Spoken.empty() ? Text : Spoken; }
};

/// The phrase `key` of the catalogue (src/wording/catalogue/) in the
/// language of `language` (a tag such as "pt-BR" or "iw"), filled with
/// `arguments`. In English, and with `Language` "en", when the catalogue has
/// no such language or the language lacks the phrase: it is then for the
/// English voice to say. A key English lacks too is said as the key itself.
SaidPhrase sayPhrase(std::string_view key, std::string_view language,
                     std::initializer_list<PhraseArgument> arguments = {});

/// The words of `sayPhrase` as the screen shows them, for a voice that
/// speaks `language`.
std::string phraseText(std::string_view key, std::string_view language,
                       std::initializer_list<PhraseArgument> arguments = {});

/// The words of `sayPhrase` as its voice says them (`spokenWords`).
std::string spokenPhrase(std::string_view key, std::string_view language,
                         std::initializer_list<PhraseArgument> arguments = {});

/// The catalogue's language for `language`: its canonical primary subtag
/// ("he" for "iw-IL") when the catalogue has it, else "en".
std::string catalogueLanguage(std::string_view language);

/// The name of `language` (a primary subtag such as "ja") in the words of
/// the voice that speaks `inLanguage` ("japonés" in "es"): the catalogue's
/// own name for it where the language has one (the Japanese voice's, in
/// kana), else ICU's from CLDR's data; the tag itself when there is none.
std::string languageName(std::string_view language, std::string_view inLanguage);
