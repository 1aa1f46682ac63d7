#include "wording/spoken_form.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "system/ascii.hpp"
#include "system/unicode_text.hpp"
#include "terminal/terminal_text.hpp"
#include "wording/phrases.hpp"
#include "wording/voice_scripts.hpp"

namespace {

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

bool isAsciiLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// A screen name or a tag as the words it is made of: "_" parts them, and so
// does a change from small letters to capitals, from capitals to a word
// ("NASAGoddard"), and between letters and digits ("tomo0409p").
std::string nameWords(std::string_view name) {
  std::string out;
  auto kind = [](char c) {
    return isAsciiDigit(c) ? 1 : isAsciiUpper(c) || isAsciiLowerLetter(c) ? 2 : 0;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (i > 0 && !out.empty() && out.back() != ' ') {
      char before = name[i - 1];
      bool newWord = (kind(before) != 0 && kind(c) != 0 && kind(before) != kind(c)) ||
                     (isAsciiLowerLetter(before) && isAsciiUpper(c)) ||
                     (isAsciiUpper(before) && isAsciiUpper(c) && i + 1 < name.size() &&
                      isAsciiLowerLetter(name[i + 1]));
      if (newWord) out += ' ';
    }
    out += c;
  }
  return std::string(trimEnd(out));
}

// An author's screen name as it is said, on one line.
std::string sayName(std::string_view screenName) {
  return nameWords(speakable(screenName, LineBreaks::Replace));
}

// "bob", "bob and carol", "bob and 2 others", "bob, carol and 5 others": a
// listener keeps track of two names at most.
std::string listNames(const std::vector<std::string>& names, const Phrases& p) {
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return fill(p.Two, {names[0], names[1]});
  std::string first = names[0];
  std::size_t named = 1;
  if (names.size() > 3) {
    first += p.ListComma;
    first += names[1];
    named = 2;
  }
  std::size_t others = names.size() - named;
  return fillCounted(p, p.Others, others, {first, std::to_string(others)});
}

// Whether the character before `at` lets a handle or a tag start at `at`, as
// it does after a space or punctuation but not inside a word ("a@b.c", "C#").
bool startsAWord(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  std::size_t before = at - 1;
  while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xc0) == 0x80)
    --before;
  UChar32 c = codePointAt(text, before).Value;
  return c < 0 || (!u_isalnum(c) && c != '_');
}

// The full-width forms that Japanese and Chinese posts use.
constexpr std::string_view kFullWidthAt = "\xef\xbc\xa0";
constexpr std::string_view kFullWidthNumberSign = "\xef\xbc\x83";

// The length of the sign that opens a handle ("@") or a tag ("#") at `at`,
// or 0.
std::size_t signLength(std::string_view text, std::size_t at, char ascii,
                       std::string_view fullWidth) {
  if (text[at] == ascii) return 1;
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

// The voice a post is said by, and the post.
struct Speaking {
  const Phrases& P;
  VoiceScripts Scripts;
  // The tag of the post being said, which tells what language a run of
  // another script is in.
  std::string_view PostLanguage;
};

// The language a run of `script` is in, in the voice's words.
std::string nameOfScript(UScriptCode script, const Speaking& s) {
  return languageName(languageWrittenIn(script, s.PostLanguage), s.P.Language);
}

// The text with each run of words that the voice would spell letter by
// letter or leave out named instead ("Japanese text"), a run being the
// words of one language with nothing but whitespace, digits or signs
// between them. `OnlyLanguage` is that language when the text has no
// other words.
struct Named {
  std::string Text;
  std::optional<std::string> OnlyLanguage;
};

bool isPartOfAWord(UChar32 c) {
  return c >= 0 &&
         (u_isalpha(c) || (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0);
}

UScriptCode scriptOf(UChar32 c) {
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

Named nameUnreadWords(std::string_view text, const Speaking& s) {
  Named named;
  bool readWords = false;
  std::string language;
  // Where the text ended after the last run named; npos once something
  // else was said.
  std::size_t runEnd = std::string::npos;
  for (std::size_t at = 0; at < text.size();) {
    // A handle is a name and a tag is named as a tag, whatever their script.
    if (handleAt(text, at) || signLength(text, at, '#', kFullWidthNumberSign)) {
      std::size_t end = wordEnd(text, at);
      named.Text += text.substr(at, end - at);
      at = end;
      readWords = true;
      runEnd = std::string::npos;
      continue;
    }
    CodePoint c = codePointAt(text, at);
    if (!isPartOfAWord(c.Value)) {
      named.Text += text.substr(at, c.Length);
      at += c.Length;
      // An emoji is said between two runs.
      if (c.Value >= 0x80 && u_hasBinaryProperty(c.Value, UCHAR_EMOJI)) {
        runEnd = std::string::npos;
      }
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && isPartOfAWord(codePointAt(text, end).Value)) {
      end += codePointAt(text, end).Length;
    }
    std::string_view word = text.substr(at, end - at);
    at = end;
    UScriptCode unread = unreadScript(word, s);
    if (unread == USCRIPT_INVALID_CODE) {
      named.Text += word;
      readWords = true;
      runEnd = std::string::npos;
      continue;
    }
    std::string written = languageWrittenIn(unread, s.PostLanguage);
    if (runEnd != std::string::npos && written == language) {
      named.Text.resize(runEnd);
    } else {
      named.Text += fill(s.P.ScriptText, {languageName(written, s.P.Language)});
    }
    language = written;
    runEnd = named.Text.size();
  }
  if (!language.empty() && !readWords) {
    named.OnlyLanguage = languageName(language, s.P.Language);
  }
  return named;
}

// A hashtag's words, or for "#" before a number the voice's word for it.
// None when no tag starts at `at`; `end` is then where it ends.
std::optional<std::string> sayTagAt(std::string_view text, std::size_t at,
                                    std::size_t& end, const Speaking& s) {
  const Phrases& p = s.P;
  std::size_t sign = signLength(text, at, '#', kFullWidthNumberSign);
  if (sign == 0 || !startsAWord(text, at)) return std::nullopt;
  std::size_t tagEnd = at + sign;
  bool digitsOnly = true;
  while (tagEnd < text.size()) {
    CodePoint c = codePointAt(text, tagEnd);
    // A tag starts with a letter or digit ("#\ufe0f\u20e3" is a keycap);
    // marks after one belong to it.
    bool mark = tagEnd > at + sign && c.Value >= 0 &&
                (U_GET_GC_MASK(c.Value) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0 &&
                !u_hasBinaryProperty(c.Value, UCHAR_VARIATION_SELECTOR);
    if (c.Value < 0 || (!u_isalnum(c.Value) && c.Value != '_' && !mark)) break;
    digitsOnly = digitsOnly && c.Value >= '0' && c.Value <= '9';
    tagEnd += c.Length;
  }
  if (tagEnd == at + sign) return std::nullopt;
  std::string_view tag = text.substr(at + sign, tagEnd - at - sign);
  end = tagEnd;
  if (UScriptCode unread = unreadScript(tag, s); unread != USCRIPT_INVALID_CODE) {
    return fill(p.TagIn, {nameOfScript(unread, s)});
  }
  if (!digitsOnly) return nameWords(tag);
  // "#2/2", "#1": a number, whatever follows it.
  return fill(p.Number, {tag});
}

// The text with its handles said as names, runs of three or more summed up,
// and its hashtags said as words.
std::string sayHandlesAndTags(std::string_view text, const Speaking& s) {
  const Phrases& p = s.P;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (auto handle = handleAt(text, at)) {
      std::vector<std::string> names{nameWords(handle->Name)};
      // What stands between the handles, kept while the run is short.
      std::string spelled = names.back();
      std::size_t end = handle->End;
      for (;;) {
        std::size_t next = skipWhitespace(text, end);
        if (next == end || next >= text.size()) break;
        auto another = handleAt(text, next);
        if (!another) break;
        names.push_back(nameWords(another->Name));
        spelled += text.substr(end, next - end);
        spelled += names.back();
        end = another->End;
      }
      out += names.size() >= 3 ? listNames(names, p) : spelled;
      at = end;
      continue;
    }
    std::size_t end = at;
    if (auto tag = sayTagAt(text, at, end, s)) {
      out += *tag;
      at = end;
      continue;
    }
    std::size_t length = codePointAt(text, at).Length;
    out += text.substr(at, length);
    at += length;
  }
  return out;
}

// The screen names a reply opens with ("@alice @bob thanks"), and the text
// after them.
struct Addressed {
  std::vector<std::string> Names;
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
    addressed.Names.push_back(nameWords(handle->Name));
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

// What a post's text says: whom it replies to, if anyone, its words without
// links, and where its links lead.
struct Said {
  std::string ReplyingTo;
  std::string Words;
  // The language of all its words, when the voice reads none of them.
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

Said sayText(const Post& post, const Speaking& s) {
  const Phrases& p = s.P;
  Said said;
  std::string text = speakable(post.Text);
  std::string words = removeLinks(text);
  said.HadLink = words.size() != text.size();
  std::string_view rest = words;
  if (post.IsReply) {
    Addressed addressed = splitLeadingHandles(words);
    if (!addressed.Names.empty()) {
      said.ReplyingTo = fill(p.ReplyingTo, {listNames(addressed.Names, p)});
    }
    rest = addressed.Rest;
  }
  // Names first: a handle is a name, which no language name stands for,
  // and a tag is named as a tag.
  Named named = nameUnreadWords(rest, s);
  said.Words = sayHandlesAndTags(named.Text, s);
  said.OnlyLanguage = std::move(named.OnlyLanguage);
  said.Sites = sitesOf(*post.Links, post.OwnAddresses);
  return said;
}

// "a photo: ..." for each described photo and "2 videos" for each run of
// the same kind of medium without a description.
std::vector<std::string> describeMedia(const std::vector<Medium>& media,
                                       const Speaking& s) {
  const Phrases& p = s.P;
  std::vector<std::string> described;
  auto description = [&](const Medium& m) {
    if (m.Type != MediaType::Photo) return std::string{};
    std::string alt(trimEnd(removeLinks(speakable(m.AltText))));
    return nameUnreadWords(alt, s).Text;
  };
  for (std::size_t i = 0; i < media.size();) {
    if (std::string alt = description(media[i]); hasWords(alt)) {
      described.push_back(fill(p.DescribedPhoto, {alt}));
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < media.size() && media[i + n].Type == media[i].Type &&
           !hasWords(description(media[i + n]))) {
      ++n;
    }
    auto [one, many] = media[i].Type == MediaType::Photo ? std::pair{p.APhoto, p.Photos}
                       : media[i].Type == MediaType::Video
                           ? std::pair{p.AVideo, p.Videos}
                           : std::pair{p.AnAnimatedGif, p.AnimatedGifs};
    described.push_back(n == 1 ? std::string(one)
                               : fillCounted(p, many, n, {std::to_string(n)}));
    i += n;
  }
  return described;
}

// Adds `sentence` after `out`, with a full stop between them unless `out`
// ends with punctuation of its own.
void appendSentence(std::string& out, std::string_view sentence) {
  out.resize(trimEnd(out).size());
  if (!out.empty() &&
      std::string_view(".!?:;,").find(out.back()) == std::string_view::npos) {
    out += '.';
  }
  out += ' ';
  out += sentence;
}

std::vector<std::string> linksTo(const std::vector<std::string>& sites,
                                 const Phrases& p) {
  std::vector<std::string> phrases;
  for (const std::string& site : sites) phrases.push_back(fill(p.ALinkTo, {site}));
  return phrases;
}

std::string sayQuote(const ReferencedPost& quoted, Speaking s) {
  // The quote may be in another language than the post.
  s.PostLanguage = quoted.Lang;
  const Phrases& p = s.P;
  std::string said = quoted.ScreenName.empty()
                         ? std::string(p.QuotingUnnamed)
                         : fill(p.Quoting, {sayName(quoted.ScreenName)});
  Said text = sayText({quoted.Text, quoted.IsReply, &quoted.Links, {quoted.Id}}, s);
  if (!text.ReplyingTo.empty()) said += ' ' + text.ReplyingTo;
  if (hasWords(text.Words)) said += ": " + text.Words;
  for (const std::string& link : linksTo(text.Sites, p)) appendSentence(said, link);
  return said;
}

// One emoji or a run of the same one, as a listener hears it.
struct EmojiGroup {
  std::string_view Sequence;
  std::string_view Name;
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
    // CLDR's Japanese names are written in kanji, which the Japanese voice
    // does not read, and it spells the English ones: it says "emoji".
    if (s.Scripts.firstUnread(emoji->Name) != USCRIPT_INVALID_CODE) {
      emoji = names.match(text, next, "en");
      if (s.Scripts.firstUnread(emoji->Name) != USCRIPT_INVALID_CODE) {
        emoji->Name = s.P.AnEmoji;
      }
    }
    if (!groups.empty() && groups.back().Sequence == emoji->Sequence) {
      ++groups.back().Count;
    } else {
      groups.push_back({emoji->Sequence, emoji->Name, 1});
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
               : fillCounted(p, p.EmojiRun, g.Count, {g.Name, std::to_string(g.Count)});
  }
  if (more > 0) {
    out += ' ';
    out += fill(p.EmojiMore, {std::to_string(more)});
  }
  return out;
}

// `text` with each emoji replaced by its name, and a run of the same one
// by its name and how many there are.
std::string nameEmoji(std::string_view text, const Speaking& s, EmojiNames& names) {
  std::string out;
  // Where `out` ended after the last name: a word right after it is set
  // apart with a space.
  std::size_t afterName = std::string::npos;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    std::vector<EmojiGroup> run = emojiRun(text, at, s, names, end);
    if (run.empty()) {
      CodePoint c = codePointAt(text, at);
      if (afterName == out.size() && !isWhitespace(c.Value) && !u_ispunct(c.Value)) {
        out += ' ';
      }
      out += text.substr(at, c.Length);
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

bool isKana(UChar32 c) {
  UErrorCode error = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &error);
  return U_SUCCESS(error) && (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA);
}

// espeak-ng's Japanese voice takes a voiced kana right after a Latin letter
// or a kanji apart ("aliceが" is heard as "alice か Japanese letter"); a
// space before the kana keeps it whole.
std::string spaceBeforeKana(std::string_view text) {
  std::string out;
  UChar32 before = ' ';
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

// The text as the voice is best given it.
std::string forTheVoice(std::string text, const Speaking& s) {
  return s.P.Language == "ja" ? spaceBeforeKana(text) : text;
}

}  // namespace

std::string removeLinks(std::string_view text) {
  std::string cleaned;
  // The whitespace after the last word kept: a link at the very end takes
  // it, as a link elsewhere takes the whitespace after it.
  std::size_t lastSeparator = 0;
  for (std::size_t at = 0;;) {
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
      keepsBefore = keepsBefore || (c.Value >= 0 && u_isalpha(c.Value));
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

SpokenParts spokenParts(const Tweet& tweet, std::string_view voiceLanguage,
                        std::string_view quoteVoiceLanguage, EmojiNames& emojiNames) {
  Speaking s{phrasesFor(voiceLanguage), VoiceScripts(voiceLanguage), tweet.Lang};
  const Phrases& p = s.P;
  const std::string author = sayName(tweet.User.ScreenName);
  std::string head = author;
  // A plain head is the author alone, so "posted" can follow it.
  bool plainHead = true;
  Post post{tweet.Text, tweet.IsReply, &tweet.Links, {tweet.Id}};
  if (const auto& original = tweet.Retweeted) {
    head = original->ScreenName.empty()
               ? fill(p.RetweetedUnnamed, {author})
               : fill(p.Retweeted, {author, sayName(original->ScreenName)});
    plainHead = false;
    post = {original->Text, original->IsReply, &original->Links, {original->Id}};
  }
  if (tweet.Quoted) post.OwnAddresses.push_back(tweet.Quoted->Id);
  Said said = sayText(post, s);
  if (!said.ReplyingTo.empty()) {
    head += ' ' + said.ReplyingTo;
    plainHead = false;
  }
  // What the post holds beside its words: where its links lead, its media.
  std::vector<std::string> held = linksTo(said.Sites, p);
  for (std::string& medium : describeMedia(tweet.Media, s)) held.push_back(medium);

  // A post with no words of its own says what it holds instead.
  auto posted = [&](std::string_view what) {
    return plainHead ? fill(p.Posted, {head, what}) : head + ": " + std::string(what);
  };
  SpokenParts parts;
  std::string& out = parts.Outer;
  std::size_t heldSaid = 0;
  if (said.OnlyLanguage) {
    out = plainHead ? fill(p.WroteIn, {head, *said.OnlyLanguage})
                    : head + ": " + said.Words;
  } else if (hasWords(said.Words)) {
    out = head + ": " + said.Words;
  } else if (!held.empty()) {
    out = posted(held[heldSaid++]);
  } else if (tweet.Quoted) {
    // The quote follows the name: "alice quoting carol: ...".
    out = head;
  } else if (said.HadLink) {
    out = posted(p.ALink);
  } else {
    // Nothing at all: the name alone, as it always was.
    out = plainHead ? head + ": " + said.Words : head;
  }
  for (; heldSaid < held.size(); ++heldSaid) appendSentence(out, held[heldSaid]);
  bool onlyTheName = out == head;
  out = forTheVoice(nameEmoji(out, s, emojiNames), s);
  if (tweet.Quoted) {
    Speaking quoting{phrasesFor(quoteVoiceLanguage), VoiceScripts(quoteVoiceLanguage),
                     tweet.Quoted->Lang};
    parts.Quote = forTheVoice(
        nameEmoji(sayQuote(*tweet.Quoted, quoting), quoting, emojiNames), quoting);
    parts.QuoteLanguage = tweet.Quoted->Lang;
    parts.QuoteFollowsName = onlyTheName;
  }
  return parts;
}

std::string spokenForm(const Tweet& tweet, std::string_view voiceLanguage,
                       EmojiNames& emojiNames) {
  SpokenParts parts = spokenParts(tweet, voiceLanguage, voiceLanguage, emojiNames);
  if (parts.Quote.empty()) return parts.Outer;
  if (parts.QuoteFollowsName) return parts.Outer + ' ' + parts.Quote;
  appendSentence(parts.Outer, parts.Quote);
  return parts.Outer;
}
