#include "wording/spoken_form.hpp"

#include <unicode/uchar.h>
#include <unicode/ulocdata.h>
#include <unicode/uset.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "system/ascii.hpp"
#include "system/unicode_text.hpp"
#include "terminal/terminal_text.hpp"
#include "wording/catalogue.hpp"
#include "wording/japanese_reading.hpp"
#include "wording/language_tag.hpp"
#include "wording/languages.hpp"
#include "wording/number_words.hpp"
#include "wording/voice_scripts.hpp"

namespace {

// The catalogue's phrases in the language of the voice that says them, as
// the voice is given them.
struct Phrases {
  explicit Phrases(std::string_view voiceLanguage)
      : Language(catalogueLanguage(voiceLanguage)),
        AnEmoji(spokenPhrase("anEmoji", Language)) {}

  std::string operator()(std::string_view key,
                         std::initializer_list<PhraseArgument> arguments = {}) const {
    return spokenPhrase(key, Language, arguments);
  }

  std::string Language;
  // Said for an emoji whose name the voice cannot read, in place of it.
  std::string AnEmoji;
};

// The most emoji names said in a row; the rest of the run is counted.
constexpr std::size_t kMaxEmojiNamesInARow = 3;

// Where the run of whitespace that starts at `at` ends.
std::size_t skipWhitespace(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    CodePoint c = codePointAt(text, at);
    if (!isWhitespace(c.Value)) break;
    at += c.Length;
  }
  return at;
}

// Where the word that starts at `at` ends.
std::size_t wordEnd(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    CodePoint c = codePointAt(text, at);
    if (isWhitespace(c.Value)) break;
    at += c.Length;
  }
  return at;
}

bool hasWords(std::string_view text) {
  return skipWhitespace(text, 0) < text.size();
}

// The text up to its trailing ASCII whitespace.
std::string_view trimEnd(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Text from the service as a voice may be given it: what the screen would
// show as a replacement (a control character, a broken one) is a pause
// instead, since a voice would read the replacement's name.
std::string speakable(std::string_view text, LineBreaks lineBreaks = LineBreaks::Keep) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string shown = neutralizeControls(text, lineBreaks);
  if (shown.find(kReplacement) == std::string::npos) return shown;
  std::string out;
  out.reserve(shown.size());
  for (std::size_t at = 0; at < shown.size();) {
    if (std::string_view(shown).substr(at).starts_with(kReplacement)) {
      out += ' ';
      at += kReplacement.size();
    } else {
      out += shown[at++];
    }
  }
  return out;
}

bool isHandleByte(char c) {
  return isAsciiAlphanumeric(c) || c == '_';
}

bool isAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// ICU's letters, and its letters and digits, as u_isalpha and u_isalnum
// tell them; ASCII, most of most posts, without a call.
bool isLetter(UChar32 c) {
  if (c >= 0x80) return u_isalpha(c);
  return c >= 0 && (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool isLetterOrDigit(UChar32 c) {
  if (c >= 0x80) return u_isalnum(c);
  return c >= 0 && isAsciiAlphanumeric(static_cast<char>(c));
}

// Short words that follow a run of capitals as words of their own ("NYCisBack")
// rather than as the rest of the last capital's word ("NBAFinals").
constexpr std::string_view kShortWords[] = {"is", "in",  "on",  "of",  "at", "to",
                                            "and", "the", "for", "or", "by", "vs"};

// The words of a run of letters (ASCII capitals and anything else, taken as
// small letters): a capital starts a word, a run of capitals is a word of its
// own with a plural "s" ("GPUs"), and the last of them starts the next word
// when a word follows ("NBAFinals") that is not one of the short ones.
void letterWords(std::string_view letters, std::string& out) {
  auto lowerEnd = [&](std::size_t at) {
    while (at < letters.size() && !isAsciiUpper(letters[at])) ++at;
    return at;
  };
  auto part = [&](std::string_view word) {
    if (word.empty()) return;
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += word;
  };
  for (std::size_t at = 0; at < letters.size();) {
    std::size_t capitals = at;
    while (capitals < letters.size() && isAsciiUpper(letters[capitals])) ++capitals;
    std::size_t end = lowerEnd(capitals);
    std::string_view upper = letters.substr(at, capitals - at);
    std::string_view lower = letters.substr(capitals, end - capitals);
    if (upper.size() <= 1 || lower.empty() || lower == "s") {
      part(letters.substr(at, end - at));
    } else if (std::ranges::find(kShortWords, lower) != std::end(kShortWords)) {
      part(upper);
      part(lower);
    } else {
      part(upper.substr(0, upper.size() - 1));
      part(letters.substr(capitals - 1, end - capitals + 1));
    }
    at = end;
  }
}

// A screen name or a tag as the words it is made of: "_" parts them, and so
// do capitals ("IndJewishVoices", "NBAFinals", "NYCisBack", but "GPUs") and
// a change between letters and digits ("tomo0409p").
std::string nameWords(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    if (name[at] == '_') {
      ++at;
      continue;
    }
    // A chunk of letters or of digits, up to a digit right after a letter
    // or a letter right after a digit; what is neither goes with either.
    std::optional<bool> digits;
    std::size_t end = at;
    for (; end < name.size() && name[end] != '_'; ++end) {
      char c = name[end];
      if (!isAsciiAlphanumeric(c)) continue;
      if (digits && *digits != isAsciiDigit(c) && isAsciiAlphanumeric(name[end - 1])) break;
      digits = isAsciiDigit(c);
    }
    std::string_view chunk = name.substr(at, end - at);
    if (digits.value_or(false)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      out += chunk;
    } else {
      letterWords(chunk, out);
    }
    at = end;
  }
  return std::string(trimEnd(out));
}

// An author's screen name as it is said, on one line.
std::string sayName(std::string_view screenName) {
  return nameWords(speakable(screenName, LineBreaks::Replace));
}

// Adds `words` of `kind` in `language` after `runs`, as more of the last run
// when it has the same kind and language.
void add(Runs& runs, RunKind kind, std::string_view language, std::string_view words) {
  if (words.empty()) return;
  if (!runs.empty() && runs.back().Kind == kind && runs.back().Language == language) {
    runs.back().Words += words;
  } else {
    runs.push_back({kind, std::string(language), std::string(words)});
  }
}

void add(Runs& runs, const Runs& more) {
  for (const SpokenRun& run : more) add(runs, run.Kind, run.Language, run.Words);
}

// The same, taking the words of `more` over where they start a run.
void add(Runs& runs, Runs&& more) {
  for (SpokenRun& run : more) {
    if (run.Words.empty()) continue;
    if (!runs.empty() && runs.back().Kind == run.Kind && runs.back().Language == run.Language) {
      runs.back().Words += run.Words;
    } else {
      runs.push_back(std::move(run));
    }
  }
}

// Whether the tags `a` and `b` are of one language ("iw" and "he-IL").
bool sameLanguage(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (const LanguageFacts* own = languageFacts(a)) return own == languageFacts(b);
  auto primary = primaryLanguage(a);
  return primary && primary == primaryLanguage(b);
}

// The voice a post is said by, and the post.
struct Speaking {
  Phrases P;
  VoiceScripts Scripts;
  // The tag of the post being said, which tells what language a run of
  // another script is in.
  std::string_view PostLanguage;
  // The voice's language, as its runs are tagged.
  std::string Voice;
  // The language of its phrases: the voice's own, or English.
  std::string PhraseLanguage;
  const Listening& Who;
  // What the post's words are: a post's own, or a quote's.
  RunKind Words = RunKind::Text;
};

Speaking speakingIn(std::string_view voice, std::string_view postLanguage,
                    const Listening& who, RunKind words) {
  // A voice without phrases of its own leaves them to the English voice; a
  // tag that is no tag at all says nothing of which voice that is.
  std::string phraseLanguage(languageFacts(voice) || !primaryLanguage(voice) ? std::string(voice)
                                                                            : "en");
  return Speaking{Phrases(voice), VoiceScripts(voice), postLanguage, std::string(voice),
                  phraseLanguage, who, words};
}

// Whether an installed voice speaks `language`.
bool voiced(const Speaking& s, std::string_view language) {
  const Listening& who = s.Who;
  return sameLanguage(language, who.PostVoice) ||
         (!who.QuoteVoice.empty() && sameLanguage(language, who.QuoteVoice)) ||
         (who.Voiced && who.Voiced(language));
}

// The program's own words in the voice's phrases.
Runs phrase(const Speaking& s, std::string_view words) {
  Runs runs;
  add(runs, RunKind::Phrase, s.PhraseLanguage, words);
  return runs;
}

// What stands for the first and the second value in a phrase filled for
// `framed`: bytes that no phrase and no value holds.
constexpr std::string_view kFirst = "\x01";
constexpr std::string_view kSecond = "\x02";

// A phrase filled with `kFirst` and `kSecond`, as runs: its own words in the
// voice's phrases, and `first` and `second` where it placed them.
Runs framed(const Speaking& s, std::string_view filled, const Runs& first,
            const Runs& second = {}) {
  Runs runs;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= filled.size(); ++at) {
    bool place = at < filled.size() && (filled[at] == kFirst[0] || filled[at] == kSecond[0]);
    if (!place && at < filled.size()) continue;
    add(runs, RunKind::Phrase, s.PhraseLanguage, filled.substr(from, at - from));
    if (place) add(runs, filled[at] == kFirst[0] ? first : second);
    from = at + 1;
  }
  return runs;
}

// Runs of one kind in the voice's language.
Runs inVoice(const Speaking& s, RunKind kind, std::string_view words) {
  Runs runs;
  add(runs, kind, s.Voice, words);
  return runs;
}

// "bob", "bob and carol", "bob and 2 others", "bob, carol and 5 others": a
// listener keeps track of two names at most.
Runs listNames(const std::vector<Runs>& names, const Speaking& s) {
  const Phrases& p = s.P;
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return framed(s, p("two", {{"first", kFirst}, {"second", kSecond}}), names[0], names[1]);
  Runs first = names[0];
  std::size_t named = 1;
  if (names.size() > 3) {
    add(first, phrase(s, p("listComma")));
    add(first, names[1]);
    named = 2;
  }
  std::size_t others = names.size() - named;
  return framed(s, p("others", {{"names", kFirst}, {"count", others}}),
                first);
}

// Whether the character before `at` lets a handle or a tag start at `at`, as
// it does after a space or punctuation but not inside a word ("a@b.c", "C#").
bool startsAWord(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  std::size_t before = at - 1;
  while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xc0) == 0x80)
    --before;
  UChar32 c = codePointAt(text, before).Value;
  return c < 0 || (!isLetterOrDigit(c) && c != '_');
}

// The full-width forms that Japanese and Chinese posts use.
constexpr std::string_view kFullWidthAt = "\xef\xbc\xa0";
constexpr std::string_view kFullWidthNumberSign = "\xef\xbc\x83";
// Both begin with the same byte, which nothing else in a text begins with.
static_assert(kFullWidthAt[0] == kFullWidthNumberSign[0]);

// The length of the sign that opens a handle ("@") or a tag ("#") at `at`,
// or 0.
std::size_t signLength(std::string_view text, std::size_t at, char ascii,
                       std::string_view fullWidth) {
  if (text[at] == ascii) return 1;
  if (text[at] != fullWidth[0]) return 0;
  return text.substr(at).starts_with(fullWidth) ? fullWidth.size() : 0;
}

// A screen name in a text ("@alice"), without its "@", and where it ends.
struct Handle {
  std::string_view Name;
  std::size_t End;
};

// The handle at `at`; none when no handle starts there.
std::optional<Handle> handleAt(std::string_view text, std::size_t at) {
  std::size_t sign = signLength(text, at, '@', kFullWidthAt);
  if (sign == 0 || !startsAWord(text, at)) return std::nullopt;
  std::size_t end = at + sign;
  while (end < text.size() && isHandleByte(text[end])) ++end;
  if (end == at + sign) return std::nullopt;
  return Handle{text.substr(at + sign, end - at - sign), end};
}

bool isPartOfAWord(UChar32 c) {
  if (c < 0x80) return isLetter(c);
  return u_isalpha(c) || (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0;
}

UScriptCode scriptOf(UChar32 c) {
  // ASCII's letters are Latin, and the rest of it common to all scripts.
  if (c >= 0 && c < 0x80) return isLetter(c) ? USCRIPT_LATIN : USCRIPT_COMMON;
  UErrorCode error = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &error);
  return U_SUCCESS(error) ? script : USCRIPT_INVALID_CODE;
}

// The script that tells the language of the letters in `word` the voice
// does not read: kana make kanji Japanese, and hangul make hanja Korean.
UScriptCode unreadScript(std::string_view word, const Speaking& s) {
  UScriptCode found = USCRIPT_INVALID_CODE;
  for (std::size_t at = 0; at < word.size();) {
    CodePoint c = codePointAt(word, at);
    at += c.Length;
    if (c.Value < 0 || s.Scripts.reads(c.Value)) continue;
    UScriptCode script = scriptOf(c.Value);
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
        script == USCRIPT_HANGUL) {
      return script;
    }
    if (found == USCRIPT_INVALID_CODE) found = script;
  }
  return found;
}

// Whether every letter of `word` is one of the letters CLDR says `language`
// is written with, in either case.
bool isWrittenWith(std::string_view word, std::string_view language) {
  std::string locale(language);
  UErrorCode error = U_ZERO_ERROR;
  ULocaleData* data = ulocdata_open(locale.c_str(), &error);
  std::unique_ptr<USet, void (*)(USet*)> letters(
      ulocdata_getExemplarSet(data, nullptr, USET_CASE_INSENSITIVE, ULOCDATA_ES_STANDARD,
                              &error),
      uset_close);
  ulocdata_close(data);
  if (U_FAILURE(error) || !letters) return false;
  for (std::size_t at = 0; at < word.size();) {
    CodePoint c = codePointAt(word, at);
    at += c.Length;
    if (c.Value >= 0 && isLetter(c.Value) && !uset_contains(letters.get(), c.Value)) {
      return false;
    }
  }
  return true;
}

// The language of an installed voice other than that of `s` that reads
// `word`, written in `script`, which the voice of `s` does not read: the
// voice of the language it is most likely written in, else one of a
// language written in that script whose voice reads its letters (Urdu's
// for the letters it adds to Arabic's). None when no installed voice reads
// it. Han is read as its own language reads it: kanji are not Chinese.
std::optional<std::string> voiceThatReads(std::string_view word, UScriptCode script,
                                          const Speaking& s) {
  auto reads = [&](std::string_view language) {
    return !sameLanguage(language, s.Voice) && voiced(s, language) &&
           VoiceScripts(language).firstUnread(word) == USCRIPT_INVALID_CODE;
  };
  std::string written = languageWrittenIn(script, s.PostLanguage);
  if (reads(written)) return written;
  if (script == USCRIPT_HAN) return std::nullopt;
  // Of the languages written so whose voices read it, the one whose
  // alphabet has its letters.
  std::optional<std::string> found;
  for (const LanguageFacts& language : knownLanguages()) {
    std::string_view tag = language.Tag;
    if (languageWrittenIn(script, tag) != tag || !reads(tag)) continue;
    if (isWrittenWith(word, tag)) return std::string(tag);
    if (!found) found = tag;
  }
  return found;
}

// Japanese words with kanji, which the Japanese voice names one by one, as
// it reads them in kana: the language of the voice that says them, and
// the reading. None for words of another language, without a Japanese
// voice, or when MeCab gives no reading.
struct Reading {
  std::string Language;
  std::string Words;
};

std::optional<Reading> readingOf(std::string_view word, UScriptCode script,
                                 const Speaking& s) {
  if (canonicalLanguage(languageWrittenIn(script, s.PostLanguage)) != "ja") {
    return std::nullopt;
  }
  std::string voice = sameLanguage(s.Voice, "ja") ? s.Voice : "ja";
  if (!voiced(s, voice)) return std::nullopt;
  std::optional<std::string> kana = kanaReading(word);
  if (!kana || VoiceScripts(voice).firstUnread(*kana) != USCRIPT_INVALID_CODE) {
    return std::nullopt;
  }
  return Reading{voice, std::move(*kana)};
}

// The end of the word that starts at `at`, or of its first part when it
// changes between Latin letters and another script's ("coและ", "GPUを").
std::size_t wordPartEnd(std::string_view text, std::size_t at) {
  std::optional<bool> latin;
  std::size_t end = at;
  while (end < text.size()) {
    CodePoint c = codePointAt(text, end);
    if (!isPartOfAWord(c.Value)) break;
    UScriptCode script = scriptOf(c.Value);
    if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED) {
      bool isLatin = script == USCRIPT_LATIN;
      if (latin && *latin != isLatin) break;
      latin = isLatin;
    }
    end += c.Length;
  }
  return end;
}

// What is done with words that no installed voice reads.
enum class Unread {
  // Named by their language: "Japanese text".
  Named,
  // Given to the voice as they are: a name is said as best it can be.
  Kept,
};

// The last character of `text` (not empty).
UChar32 lastCharacter(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
  return codePointAt(text, at).Value;
}

// Text in runs for the voices that read it. Each word the voice of `s`
// does not read is a run of its own for an installed voice that reads it;
// with none, each run of such words of one language is named, a run being
// words with nothing but whitespace, digits or signs between them.
struct Routed {
  Runs Said;
  // The language's name when every word was named.
  std::optional<std::string> OnlyLanguage;
  // Whether any word was said as it is written.
  bool Read = false;
};

Routed route(std::string_view text, RunKind kind, const Speaking& s,
             Unread unread = Unread::Named) {
  Routed routed;
  Runs& out = routed.Said;
  // Most text is all the voice's own: one run, whatever its words.
  if (s.Scripts.firstUnread(text) == USCRIPT_INVALID_CODE) {
    add(out, kind, s.Voice, text);
    for (std::size_t at = 0; at < text.size() && !routed.Read;) {
      CodePoint c = codePointAt(text, at);
      routed.Read = isPartOfAWord(c.Value);
      at += c.Length;
    }
    return routed;
  }
  bool readWords = false;
  std::string language;
  // Where the runs ended after the last run named; none once something
  // else was said.
  std::size_t namedRuns = std::string::npos;
  std::size_t namedWords = 0;
  // Whitespace, digits and signs go with the run before them.
  auto addSigns = [&](std::string_view signs) {
    if (out.empty()) {
      add(out, kind, s.Voice, signs);
    } else {
      out.back().Words += signs;
    }
  };
  // A word right after a language's name is set apart from it.
  auto apart = [&] {
    if (namedRuns == out.size() && namedWords == out.back().Words.size()) {
      out.back().Words += ' ';
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    if (!isPartOfAWord(c.Value)) {
      addSigns(text.substr(at, c.Length));
      at += c.Length;
      continue;
    }
    std::size_t end = wordPartEnd(text, at);
    std::string_view word = text.substr(at, end - at);
    at = end;
    UScriptCode script = unreadScript(word, s);
    if (script == USCRIPT_INVALID_CODE || unread == Unread::Kept) {
      std::optional<std::string> other;
      if (script != USCRIPT_INVALID_CODE) other = voiceThatReads(word, script, s);
      apart();
      add(out, kind, other ? *other : s.Voice, word);
      readWords = true;
      namedRuns = std::string::npos;
      continue;
    }
    if (auto other = voiceThatReads(word, script, s)) {
      apart();
      add(out, kind, *other, word);
      readWords = true;
      namedRuns = std::string::npos;
      continue;
    }
    if (auto reading = readingOf(word, script, s)) {
      apart();
      add(out, kind, reading->Language, reading->Words);
      readWords = true;
      namedRuns = std::string::npos;
      continue;
    }
    std::string written = languageWrittenIn(script, s.PostLanguage);
    if (namedRuns != std::string::npos && written == language) {
      out.resize(namedRuns);
      out.back().Words.resize(namedWords);
    } else {
      if (!out.empty() && !out.back().Words.empty() &&
          isPartOfAWord(lastCharacter(out.back().Words))) {
        out.back().Words += ' ';
      }
      add(out, RunKind::Phrase, s.PhraseLanguage,
          s.P("scriptText", {{"language", languageName(written, s.P.Language)}}));
    }
    language = written;
    namedRuns = out.size();
    namedWords = out.back().Words.size();
  }
  if (!language.empty() && !readWords) {
    routed.OnlyLanguage = languageName(language, s.P.Language);
  }
  routed.Read = readWords;
  return routed;
}

// A hashtag's words, or for "#" before a number the voice's word for it.
// None when no tag starts at `at`; `end` is then where it ends.
std::optional<Runs> sayTagAt(std::string_view text, std::size_t at, std::size_t& end,
                             const Speaking& s) {
  const Phrases& p = s.P;
  std::size_t sign = signLength(text, at, '#', kFullWidthNumberSign);
  if (sign == 0 || !startsAWord(text, at)) return std::nullopt;
  std::size_t tagEnd = at + sign;
  bool digitsOnly = true;
  while (tagEnd < text.size()) {
    CodePoint c = codePointAt(text, tagEnd);
    // A tag starts with a letter or digit ("#\ufe0f\u20e3" is a keycap);
    // marks after one belong to it.
    bool mark = tagEnd > at + sign && c.Value >= 0x80 &&
                (U_GET_GC_MASK(c.Value) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0 &&
                !u_hasBinaryProperty(c.Value, UCHAR_VARIATION_SELECTOR);
    if (c.Value < 0 || (!isLetterOrDigit(c.Value) && c.Value != '_' && !mark)) break;
    digitsOnly = digitsOnly && c.Value >= '0' && c.Value <= '9';
    tagEnd += c.Length;
  }
  if (tagEnd == at + sign) return std::nullopt;
  std::string_view tag = text.substr(at + sign, tagEnd - at - sign);
  end = tagEnd;
  if (UScriptCode unread = unreadScript(tag, s); unread != USCRIPT_INVALID_CODE) {
    // A tag is said whole by one voice, or named as a tag.
    Runs said;
    if (auto other = voiceThatReads(tag, unread, s)) {
      add(said, RunKind::Name, *other, nameWords(tag));
      return said;
    }
    if (auto reading = readingOf(tag, unread, s)) {
      add(said, RunKind::Name, reading->Language, reading->Words);
      return said;
    }
    return phrase(s, p("tagIn", {{"language",
                                  languageName(languageWrittenIn(unread, s.PostLanguage),
                                               p.Language)}}));
  }
  if (!digitsOnly) return route(nameWords(tag), RunKind::Name, s, Unread::Kept).Said;
  // "#2/2", "#1": a number, whatever follows it.
  return phrase(s, p("number", {{"number", tag}}));
}

// A screen name as runs: in the voice's language, or another's where the
// voice would spell its letters.
Runs sayHandle(std::string_view name, const Speaking& s) {
  return route(nameWords(name), RunKind::Name, s, Unread::Kept).Said;
}

// The words of a text as runs: its handles said as names, runs of three or
// more summed up, its hashtags as words, and the rest routed to the voices
// that read it. `OnlyLanguage` is the language's name when the voice reads
// none of its words and no other voice reads them.
Routed sayWords(std::string_view text, const Speaking& s) {
  Routed said;
  std::string plain;
  // Whether a word was said as it is written, and the language of the words
  // named last.
  bool read = false;
  std::optional<std::string> named;
  auto flush = [&] {
    Routed words = route(plain, s.Words, s);
    add(said.Said, std::move(words.Said));
    read = read || words.Read;
    if (words.OnlyLanguage) named = words.OnlyLanguage;
    plain.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    if (auto handle = handleAt(text, at)) {
      flush();
      std::vector<Runs> names{sayHandle(handle->Name, s)};
      // What stands between the handles, kept while the run is short.
      Runs spelled = names.back();
      std::size_t end = handle->End;
      for (;;) {
        std::size_t next = skipWhitespace(text, end);
        if (next == end || next >= text.size()) break;
        auto another = handleAt(text, next);
        if (!another) break;
        names.push_back(sayHandle(another->Name, s));
        add(spelled, inVoice(s, s.Words, text.substr(end, next - end)));
        add(spelled, names.back());
        end = another->End;
      }
      add(said.Said, names.size() >= 3 ? listNames(names, s) : spelled);
      read = true;
      at = end;
      // A letter glued to the name ("@team_coและ") is a word of its own.
      if (at < text.size() && isPartOfAWord(codePointAt(text, at).Value)) plain += ' ';
      continue;
    }
    std::size_t end = at;
    if (auto tag = sayTagAt(text, at, end, s)) {
      flush();
      add(said.Said, std::move(*tag));
      read = true;
      at = end;
      continue;
    }
    // Up to the next sign that may open a handle or a tag, at once.
    std::size_t next = at + 1;
    while (next < text.size() && text[next] != '@' && text[next] != '#' &&
           text[next] != kFullWidthAt[0]) {
      ++next;
    }
    plain += text.substr(at, next - at);
    at = next;
  }
  flush();
  if (!read) said.OnlyLanguage = named;
  return said;
}

// The screen names a reply opens with ("@alice @bob thanks"), and the text
// after them.
struct Addressed {
  std::vector<std::string_view> Names;
  std::string_view Rest;
};

Addressed splitLeadingHandles(std::string_view text) {
  Addressed addressed{{}, text};
  std::size_t at = skipWhitespace(text, 0);
  while (at < text.size()) {
    auto handle = handleAt(text, at);
    // "@alice:" is part of what is said.
    if (!handle) break;
    if (wordEnd(text, at) != handle->End) break;
    addressed.Names.push_back(handle->Name);
    at = skipWhitespace(text, handle->End);
    addressed.Rest = text.substr(at);
  }
  return addressed;
}

// The site a link leads to ("nytimes.com"), without "www."; none for an
// address that names no host fit to be said.
std::optional<std::string> siteOf(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  std::string host = asciiLower(rest.substr(0, rest.find_first_of("/?#:@")));
  if (host.starts_with("www.")) host.erase(0, 4);
  bool fit = !host.empty() && host.find('.') != std::string::npos &&
             std::ranges::all_of(host, [](char c) {
               return isAsciiAlphanumeric(c) || c == '.' || c == '-';
             });
  if (!fit) return std::nullopt;
  return host;
}

// Whether a link is the address of one of `posts` on the service itself
// (".../status/ID"): a post's own address, or that of the post it quotes.
bool isAddressOf(std::string_view url, const std::vector<std::string_view>& posts) {
  auto site = siteOf(url);
  if (!site ||
      (*site != "twitter.com" && *site != "x.com" && *site != "mobile.twitter.com")) {
    return false;
  }
  std::size_t status = url.find("/status/");
  if (status == std::string_view::npos) return false;
  std::string_view id = url.substr(status + 8);
  id = id.substr(0, id.find_first_not_of("0123456789"));
  return !id.empty() && std::ranges::find(posts, id) != posts.end();
}

// The distinct sites that a post's links lead to, in order.
std::vector<std::string> sitesOf(const std::vector<Link>& links,
                                 const std::vector<std::string_view>& ownAddresses) {
  std::vector<std::string> sites;
  for (const Link& link : links) {
    if (isAddressOf(link.ExpandedUrl, ownAddresses)) continue;
    auto site = siteOf(link.ExpandedUrl);
    if (site && std::ranges::find(sites, *site) == sites.end()) sites.push_back(*site);
  }
  return sites;
}


bool hasWords(const Runs& runs) {
  return std::ranges::any_of(runs, [](const SpokenRun& run) { return hasWords(run.Words); });
}

// `a` followed by `b`.
Runs operator+(Runs a, const Runs& b) {
  add(a, b);
  return a;
}

Runs operator+(Runs a, Runs&& b) {
  add(a, std::move(b));
  return a;
}

// One emoji or a run of the same one, as a listener hears it.
struct EmojiGroup {
  std::string_view Sequence;
  std::string Name;
  std::size_t Count;
};

// The emoji that stand in a row from `at`, with nothing but whitespace
// between them; `end` is set to where the last one ends.
std::vector<EmojiGroup> emojiRun(std::string_view text, std::size_t at, const Speaking& s,
                                 EmojiNames& names, std::size_t& end) {
  std::vector<EmojiGroup> groups;
  for (std::size_t next = at; next < text.size();) {
    auto emoji = names.match(text, next, s.P.Language);
    if (!emoji) break;
    std::string name(emoji->Name);
    // CLDR's Japanese names are written in kanji, which the Japanese voice
    // does not read: in kana, through MeCab; else the English name, for the
    // English voice, or "emoji".
    if (s.Scripts.firstUnread(name) != USCRIPT_INVALID_CODE) {
      std::optional<std::string> kana;
      if (canonicalLanguage(s.P.Language) == "ja") kana = kanaReading(name);
      if (kana && s.Scripts.firstUnread(*kana) == USCRIPT_INVALID_CODE) {
        name = std::move(*kana);
      } else {
        if (auto english = names.match(text, next, "en")) name = english->Name;
        if (s.Scripts.firstUnread(name) != USCRIPT_INVALID_CODE && !voiced(s, "en")) {
          name = s.P.AnEmoji;
        }
      }
    }
    if (!groups.empty() && groups.back().Sequence == emoji->Sequence) {
      ++groups.back().Count;
    } else {
      groups.push_back({emoji->Sequence, std::move(name), 1});
    }
    end = next + emoji->Length;
    next = skipWhitespace(text, end);
  }
  return groups;
}

// A run of emoji by name: a few different ones, then how many more there are.
std::string sayEmojiRun(const std::vector<EmojiGroup>& groups, const Phrases& p) {
  std::string out;
  std::size_t more = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const EmojiGroup& g = groups[i];
    if (i >= kMaxEmojiNamesInARow) {
      more += g.Count;
      continue;
    }
    if (!out.empty()) out += ", ";
    out += g.Count == 1
               ? std::string(g.Name)
               : p("emojiRun", {{"name", g.Name}, {"count", g.Count}});
  }
  if (more > 0) {
    out += ' ';
    out += p("emojiMore", {{"count", more}});
  }
  return out;
}

// Whether `c`, right after an emoji's name, stays glued to it ("flag:
// Germany!"): punctuation, but not the sign of a handle or a tag.
bool gluesToAName(std::string_view text, std::size_t at, UChar32 c) {
  return c >= 0 && u_ispunct(c) && c != '@' && c != '#' &&
         !signLength(text, at, '@', kFullWidthAt) &&
         !signLength(text, at, '#', kFullWidthNumberSign);
}

// `text` with each emoji replaced by its name, and a run of the same one
// by its name and how many there are; a word right before or after a name
// ("📷:@someone") is set apart from it with a space.
std::string nameEmoji(std::string_view text, const Speaking& s, EmojiNames& names) {
  std::string out;
  // Where `out` ended after the last name and the punctuation glued to it.
  std::size_t afterName = std::string::npos;
  for (std::size_t at = 0; at < text.size();) {
    // What cannot start an emoji, unless it follows a name, is copied at once.
    if (afterName != out.size() && !EmojiNames::mayStartWith(text[at])) {
      std::size_t plain = at + 1;
      while (plain < text.size() && !EmojiNames::mayStartWith(text[plain])) ++plain;
      out.append(text.substr(at, plain - at));
      at = plain;
      continue;
    }
    std::size_t end = at;
    std::vector<EmojiGroup> run = emojiRun(text, at, s, names, end);
    if (run.empty()) {
      CodePoint c = codePointAt(text, at);
      bool glued = afterName == out.size() && gluesToAName(text, at, c.Value);
      if (afterName == out.size() && !glued && !isWhitespace(c.Value)) out += ' ';
      out += text.substr(at, c.Length);
      if (glued) afterName = out.size();
      at += c.Length;
      continue;
    }
    bool afterSpace = !out.empty() && static_cast<unsigned char>(out.back()) < 0x80 &&
                      isWhitespace(out.back());
    if (!out.empty() && !afterSpace) out += ' ';
    out += sayEmojiRun(run, s.P);
    afterName = out.size();
    at = end;
  }
  return out;
}

// What a post's text says: whom it replies to, if anyone, its words without
// links, and where its links lead.
struct Said {
  Runs ReplyingTo;
  Runs Words;
  // The language of all its words, when no voice reads any of them.
  std::optional<std::string> OnlyLanguage;
  bool HadLink = false;
  std::vector<std::string> Sites;
};

// A post as `sayText` reads it.
struct Post {
  std::string_view Text;
  bool IsReply;
  const std::vector<Link>* Links;
  std::vector<std::string_view> OwnAddresses;
};

Said sayText(const Post& post, const Speaking& s, EmojiNames& emojiNames) {
  const Phrases& p = s.P;
  Said said;
  std::string text = speakable(post.Text);
  std::string words = removeLinks(text);
  said.HadLink = words.size() != text.size();
  std::string_view rest = words;
  if (post.IsReply) {
    Addressed addressed = splitLeadingHandles(words);
    if (!addressed.Names.empty()) {
      std::vector<Runs> names;
      for (std::string_view name : addressed.Names) names.push_back(sayHandle(name, s));
      said.ReplyingTo = framed(s, p("replyingTo", {{"names", kFirst}}), listNames(names, s));
    }
    rest = addressed.Rest;
  }
  Routed routed = sayWords(nameEmoji(rest, s, emojiNames), s);
  said.Words = std::move(routed.Said);
  said.OnlyLanguage = std::move(routed.OnlyLanguage);
  said.Sites = sitesOf(*post.Links, post.OwnAddresses);
  return said;
}

// "a photo: ..." for each described photo and "2 videos" for each run of
// the same kind of medium without a description.
std::vector<Runs> describeMedia(const std::vector<Medium>& media, const Speaking& s,
                                EmojiNames& emojiNames) {
  const Phrases& p = s.P;
  std::vector<Runs> described;
  auto description = [&](const Medium& m) {
    if (m.Type != MediaType::Photo) return std::string{};
    return std::string(trimEnd(removeLinks(speakable(m.AltText))));
  };
  for (std::size_t i = 0; i < media.size();) {
    if (std::string alt = description(media[i]); hasWords(alt)) {
      Runs said = route(nameEmoji(alt, s, emojiNames), RunKind::Media, s).Said;
      described.push_back(framed(s, p("describedPhoto", {{"description", kFirst}}), said));
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < media.size() && media[i + n].Type == media[i].Type &&
           !hasWords(description(media[i + n]))) {
      ++n;
    }
    std::string_view counted = media[i].Type == MediaType::Photo   ? "photos"
                               : media[i].Type == MediaType::Video ? "videos"
                                                                   : "animatedGifs";
    described.push_back(phrase(s, p(counted, {{"count", n}})));
    i += n;
  }
  return described;
}

// Adds `sentence` after `out`, with a full stop between them unless `out`
// ends with punctuation of its own.
void appendSentence(Runs& out, Runs sentence, const Speaking& s) {
  while (!out.empty()) {
    out.back().Words.resize(trimEnd(out.back().Words).size());
    if (!out.back().Words.empty()) break;
    out.pop_back();
  }
  if (!out.empty() &&
      std::string_view(".!?:;,").find(out.back().Words.back()) == std::string_view::npos) {
    out.back().Words += '.';
  }
  if (out.empty()) {
    out = phrase(s, " ");
  } else {
    out.back().Words += ' ';
  }
  add(out, std::move(sentence));
}

std::vector<Runs> linksTo(const std::vector<std::string>& sites, const Speaking& s) {
  std::vector<Runs> phrases;
  for (const std::string& site : sites) {
    phrases.push_back(framed(s, s.P("aLinkTo", {{"site", kFirst}}),
                             route(site, RunKind::Links, s, Unread::Kept).Said));
  }
  return phrases;
}

// An author as the voice says the name.
Runs sayAuthor(std::string_view screenName, const Speaking& s) {
  return route(sayName(screenName), RunKind::Author, s, Unread::Kept).Said;
}

Runs sayQuote(const ReferencedPost& quoted, const Speaking& s, EmojiNames& emojiNames) {
  const Phrases& p = s.P;
  Runs said = quoted.ScreenName.empty()
                  ? phrase(s, p("quotingUnnamed"))
                  : framed(s, p("quoting", {{"author", kFirst}}), sayAuthor(quoted.ScreenName, s));
  Said text =
      sayText({quoted.Text, quoted.IsReply, &quoted.Links, {quoted.Id}}, s, emojiNames);
  if (!text.ReplyingTo.empty()) said = std::move(said) + phrase(s, " ") + std::move(text.ReplyingTo);
  if (hasWords(text.Words)) said = std::move(said) + phrase(s, ": ") + std::move(text.Words);
  for (Runs& link : linksTo(text.Sites, s)) appendSentence(said, std::move(link), s);
  return said;
}

bool isKana(UChar32 c) {
  UErrorCode error = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &error);
  return U_SUCCESS(error) && (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA);
}

// espeak-ng's Japanese voice takes a voiced kana right after a Latin letter
// or a kanji apart ("aliceが" is heard as "alice か Japanese letter"); a
// space before the kana keeps it whole.
std::string spaceBeforeKana(std::string_view text, UChar32 before) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    if (c.Value >= 0 && isKana(c.Value) && before >= 0 && !isKana(before) &&
        !isWhitespace(before) && !u_ispunct(before)) {
      out += ' ';
    }
    out += text.substr(at, c.Length);
    before = c.Value;
    at += c.Length;
  }
  return out;
}

// The runs as their voices are best given them: every kind of space a
// space, every line or paragraph separator a line feed, and the Japanese
// voice's kana set apart.
Runs forTheVoices(Runs runs) {
  // The last character of the run before.
  UChar32 before = ' ';
  for (SpokenRun& run : runs) {
    // ASCII has no other spaces and no kana.
    if (std::ranges::all_of(run.Words, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      if (!run.Words.empty()) before = static_cast<unsigned char>(run.Words.back());
      continue;
    }
    std::string words;
    for (std::size_t at = 0; at < run.Words.size();) {
      CodePoint c = codePointAt(run.Words, at);
      if (c.Value >= 0x80 && isWhitespace(c.Value)) {
        words += c.Value == 0x2028 || c.Value == 0x2029 ? '\n' : ' ';
      } else {
        words += std::string_view(run.Words).substr(at, c.Length);
      }
      at += c.Length;
    }
    run.Words = sameLanguage(run.Language, "ja") ? spaceBeforeKana(words, before) : words;
    for (std::size_t at = 0; at < run.Words.size();) {
      CodePoint c = codePointAt(run.Words, at);
      before = c.Value;
      at += c.Length;
    }
  }
  return runs;
}

}  // namespace

std::string removeLinks(std::string_view text) {
  std::size_t firstLink = text.find("http");
  if (firstLink == std::string_view::npos) return std::string(text);
  // The whitespace after the last word kept: a link at the very end takes
  // it, as a link elsewhere takes the whitespace after it.
  std::size_t lastSeparator = 0;
  // The words before the one with the first link stay as they are.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < firstLink;) {
    CodePoint c = codePointAt(text, at);
    at += c.Length;
    if (isWhitespace(c.Value)) {
      kept = at;
      lastSeparator = c.Length;
    }
  }
  std::string cleaned(text.substr(0, kept));
  for (std::size_t at = kept;;) {
    std::size_t end = wordEnd(text, at);
    std::size_t separator = end < text.size() ? codePointAt(text, end).Length : 0;
    std::string_view word = text.substr(at, end - at);
    std::size_t link = word.find("http");
    // What is glued before a link ("CDC:https://...") is kept when it holds
    // a letter: it is a word of the text.
    std::string_view before = word.substr(0, link);
    bool keepsBefore = false;
    for (std::size_t i = 0; link != std::string_view::npos && i < before.size();) {
      CodePoint c = codePointAt(before, i);
      keepsBefore = keepsBefore || (c.Value >= 0 && isLetter(c.Value));
      i += c.Length;
    }
    if (link == std::string_view::npos) {
      cleaned += text.substr(at, end - at + separator);
      lastSeparator = separator;
    } else if (keepsBefore) {
      cleaned += before;
      cleaned += text.substr(end, separator);
      lastSeparator = separator;
    } else if (separator == 0) {
      cleaned.resize(cleaned.size() - lastSeparator);
    }
    if (separator == 0) return cleaned;
    at = end + separator;
  }
}

SpokenParts spokenParts(const Tweet& tweet, const Listening& who, EmojiNames& emojiNames) {
  Speaking s = speakingIn(who.PostVoice, tweet.Lang, who, RunKind::Text);
  const Phrases& p = s.P;
  const Runs author = sayAuthor(tweet.User.ScreenName, s);
  Runs head = author;
  // A plain head is the author alone, so "posted" can follow it.
  bool plainHead = true;
  Post post{tweet.Text, tweet.IsReply, &tweet.Links, {tweet.Id}};
  if (const auto& original = tweet.Retweeted) {
    head = original->ScreenName.empty()
               ? framed(s, p("retweetedUnnamed", {{"author", kFirst}}), author)
               : framed(s, p("retweeted", {{"author", kFirst}, {"original", kSecond}}), author,
                        sayAuthor(original->ScreenName, s));
    plainHead = false;
    post = {original->Text, original->IsReply, &original->Links, {original->Id}};
  }
  if (tweet.Quoted) post.OwnAddresses.push_back(tweet.Quoted->Id);
  Said said = sayText(post, s, emojiNames);
  if (!said.ReplyingTo.empty()) {
    head = head + phrase(s, " ") + said.ReplyingTo;
    plainHead = false;
  }
  // What the post holds beside its words: where its links lead, its media.
  std::vector<Runs> held = linksTo(said.Sites, s);
  for (Runs& medium : describeMedia(tweet.Media, s, emojiNames)) held.push_back(medium);

  // A post with no words of its own says what it holds instead.
  auto posted = [&](const Runs& what) {
    return plainHead ? framed(s, p("posted", {{"author", kFirst}, {"text", kSecond}}), head, what)
                     : head + phrase(s, ": ") + what;
  };
  SpokenParts parts;
  Runs& out = parts.Outer;
  std::size_t heldSaid = 0;
  if (said.OnlyLanguage) {
    out = plainHead ? framed(s, p("wroteIn", {{"author", kFirst}, {"language", kSecond}}), head,
                             phrase(s, *said.OnlyLanguage))
                    : head + phrase(s, ": ") + std::move(said.Words);
  } else if (hasWords(said.Words)) {
    out = head + phrase(s, ": ") + std::move(said.Words);
  } else if (!held.empty()) {
    out = posted(held[heldSaid++]);
  } else if (tweet.Quoted) {
    // The quote follows the name: "alice quoting carol: ...".
    out = head;
  } else if (said.HadLink) {
    out = posted(phrase(s, p("aLink")));
  } else {
    // Nothing at all: the name alone, as it always was.
    out = plainHead ? head + phrase(s, ": ") + said.Words : head;
  }
  for (; heldSaid < held.size(); ++heldSaid) appendSentence(out, std::move(held[heldSaid]), s);
  bool onlyTheName = out == head;
  out = forTheVoices(std::move(out));
  if (tweet.Quoted) {
    std::string_view voice = who.QuoteVoice.empty() ? who.PostVoice : who.QuoteVoice;
    Speaking quoting = speakingIn(voice, tweet.Quoted->Lang, who, RunKind::Quote);
    parts.Quote = forTheVoices(sayQuote(*tweet.Quoted, quoting, emojiNames));
    parts.QuoteLanguage = tweet.Quoted->Lang;
    parts.QuoteFollowsName = onlyTheName;
  }
  return parts;
}

Runs spokenRuns(const Tweet& tweet, const Listening& listening, EmojiNames& emojiNames) {
  SpokenParts parts = spokenParts(tweet, listening, emojiNames);
  Runs runs = std::move(parts.Outer);
  if (parts.Quote.empty()) return numbersInWords(std::move(runs));
  if (parts.QuoteFollowsName) {
    if (runs.empty()) runs.push_back({RunKind::Phrase, std::string(listening.PostVoice), ""});
    runs.back().Words += ' ';
    add(runs, std::move(parts.Quote));
  } else {
    Speaking s = speakingIn(listening.PostVoice, tweet.Lang, listening, RunKind::Text);
    appendSentence(runs, std::move(parts.Quote), s);
  }
  return numbersInWords(std::move(runs));
}
