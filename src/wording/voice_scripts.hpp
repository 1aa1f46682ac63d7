#pragma once

#include <unicode/uscript.h>
#include <unicode/uset.h>

#include <string>
#include <string_view>
#include <vector>

/// The writing systems a voice reads aloud, as the language table gives
/// them (`scriptsReadBy`, `LanguageFacts::LettersNotRead`). A letter of any
/// other script would be spelled out or left out.
class VoiceScripts {
 public:
  /// The scripts of the voice that speaks `language`; a language outside
  /// the table has a voice nobody measured, taken to read all.
  explicit VoiceScripts(std::string_view language);

  /// Whether the voice reads `c`: a letter of a script it knows, or no
  /// letter at all (digits, punctuation, emoji).
  bool reads(UChar32 c) const;

  /// The script of the first letter in `text` that the voice does not
  /// read; USCRIPT_INVALID_CODE when it reads them all.
  UScriptCode firstUnread(std::string_view text) const;

 private:
  struct Known;
  // None for a voice that reads all.
  const Known* known_ = nullptr;
};

/// The language a run of `script` is most likely written in, within a post
/// tagged `postLanguage`: the post's own when that language is written so
/// ("ja" for kanji in a Japanese post), else the script's likeliest ("zh"
/// for Han, "ru" for Cyrillic).
std::string languageWrittenIn(UScriptCode script, std::string_view postLanguage);
