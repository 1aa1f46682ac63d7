#include "speech/spoken_form.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "system/ascii.hpp"
#include "system/unicode_text.hpp"

namespace {

// The few phrases a post is framed with, in one language. "{1}" and "{2}"
// stand for what is filled in.
struct Phrases {
  std::string_view Language;
  std::string_view Retweeted;         // the author, the original's author
  std::string_view RetweetedUnnamed;  // the author
  std::string_view ReplyingToOne;     // the handle
  std::string_view ReplyingToTwo;     // the two handles
  std::string_view ReplyingToMore;    // the first handle, how many others
  std::string_view Quoting;           // the quoted post's author
  std::string_view QuotingUnnamed;
  std::string_view Posted;  // the author, what the post holds
  std::string_view ALink;
  std::string_view DescribedPhoto;  // its description
  std::string_view APhoto;
  std::string_view Photos;  // how many
  std::string_view AVideo;
  std::string_view Videos;
  std::string_view AnAnimatedGif;
  std::string_view AnimatedGifs;
  std::string_view EmojiRun;  // the emoji's name, how many
};

// The first is the one for a language without its own.
constexpr Phrases kPhrases[] = {
    {.Language = "en",
     .Retweeted = "{1} retweeted {2}",
     .RetweetedUnnamed = "{1} retweeted a post",
     .ReplyingToOne = "replying to {1}",
     .ReplyingToTwo = "replying to {1} and {2}",
     .ReplyingToMore = "replying to {1} and {2} others",
     .Quoting = "quoting {1}",
     .QuotingUnnamed = "quoting a post",
     .Posted = "{1} posted {2}",
     .ALink = "a link",
     .DescribedPhoto = "a photo: {1}",
     .APhoto = "a photo",
     .Photos = "{1} photos",
     .AVideo = "a video",
     .Videos = "{1} videos",
     .AnAnimatedGif = "an animated GIF",
     .AnimatedGifs = "{1} animated GIFs",
     .EmojiRun = "{1}, {2} times"},
    {.Language = "ca",
     .Retweeted = "{1} ha retuitejat {2}",
     .RetweetedUnnamed = "{1} ha retuitejat una publicaci\u00f3",
     .ReplyingToOne = "en resposta a {1}",
     .ReplyingToTwo = "en resposta a {1} i {2}",
     .ReplyingToMore = "en resposta a {1} i {2} m\u00e9s",
     .Quoting = "citant {1}",
     .QuotingUnnamed = "citant una publicaci\u00f3",
     .Posted = "{1} ha publicat {2}",
     .ALink = "un enlla\u00e7",
     .DescribedPhoto = "una foto: {1}",
     .APhoto = "una foto",
     .Photos = "{1} fotos",
     .AVideo = "un v\u00eddeo",
     .Videos = "{1} v\u00eddeos",
     .AnAnimatedGif = "un GIF animat",
     .AnimatedGifs = "{1} GIF animats",
     .EmojiRun = "{1}, {2} vegades"},
    // The languages espeak-ng speaks most often in a timeline.
    {.Language = "de",
     .Retweeted = "{1} hat {2} retweetet",
     .RetweetedUnnamed = "{1} hat einen Beitrag retweetet",
     .ReplyingToOne = "als Antwort an {1}",
     .ReplyingToTwo = "als Antwort an {1} und {2}",
     .ReplyingToMore = "als Antwort an {1} und {2} weitere",
     .Quoting = "zitiert {1}",
     .QuotingUnnamed = "zitiert einen Beitrag",
     .Posted = "{1} postet {2}",
     .ALink = "einen Link",
     .DescribedPhoto = "ein Foto: {1}",
     .APhoto = "ein Foto",
     .Photos = "{1} Fotos",
     .AVideo = "ein Video",
     .Videos = "{1} Videos",
     .AnAnimatedGif = "ein animiertes GIF",
     .AnimatedGifs = "{1} animierte GIFs",
     .EmojiRun = "{1}, {2} Mal"},
    {.Language = "es",
     .Retweeted = "{1} ha retuiteado a {2}",
     .RetweetedUnnamed = "{1} ha retuiteado una publicaci\u00f3n",
     .ReplyingToOne = "en respuesta a {1}",
     .ReplyingToTwo = "en respuesta a {1} y {2}",
     .ReplyingToMore = "en respuesta a {1} y {2} m\u00e1s",
     .Quoting = "citando a {1}",
     .QuotingUnnamed = "citando una publicaci\u00f3n",
     .Posted = "{1} ha publicado {2}",
     .ALink = "un enlace",
     .DescribedPhoto = "una foto: {1}",
     .APhoto = "una foto",
     .Photos = "{1} fotos",
     .AVideo = "un v\u00eddeo",
     .Videos = "{1} v\u00eddeos",
     .AnAnimatedGif = "un GIF animado",
     .AnimatedGifs = "{1} GIF animados",
     .EmojiRun = "{1}, {2} veces"},
    {.Language = "fr",
     .Retweeted = "{1} a retweet\u00e9 {2}",
     .RetweetedUnnamed = "{1} a retweet\u00e9 une publication",
     .ReplyingToOne = "en r\u00e9ponse \u00e0 {1}",
     .ReplyingToTwo = "en r\u00e9ponse \u00e0 {1} et {2}",
     .ReplyingToMore = "en r\u00e9ponse \u00e0 {1} et {2} autres",
     .Quoting = "citant {1}",
     .QuotingUnnamed = "citant une publication",
     .Posted = "{1} a publi\u00e9 {2}",
     .ALink = "un lien",
     .DescribedPhoto = "une photo : {1}",
     .APhoto = "une photo",
     .Photos = "{1} photos",
     .AVideo = "une vid\u00e9o",
     .Videos = "{1} vid\u00e9os",
     .AnAnimatedGif = "un GIF anim\u00e9",
     .AnimatedGifs = "{1} GIF anim\u00e9s",
     .EmojiRun = "{1}, {2} fois"},
};

const Phrases& phrasesFor(std::string_view language) {
  std::string primary = asciiLower(language.substr(0, language.find_first_of("-_")));
  for (const Phrases& phrases : kPhrases) {
    if (phrases.Language == primary) return phrases;
  }
  return kPhrases[0];
}

// `pattern` with "{1}", "{2}"... replaced by the values, in order.
std::string fill(std::string_view pattern,
                 std::initializer_list<std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    std::size_t n = i + 2 < pattern.size() && pattern[i] == '{' && pattern[i + 2] == '}'
                        ? static_cast<std::size_t>(pattern[i + 1] - '1')
                        : values.size();
    if (n < values.size()) {
      out += values.begin()[n];
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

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

bool isHandleByte(char c) {
  return isAsciiAlphanumeric(c) || c == '_';
}

// The screen names a reply opens with ("@alice @bob thanks"), and the text
// after them.
struct Addressed {
  std::vector<std::string_view> Handles;
  std::string_view Rest;
};

Addressed splitLeadingHandles(std::string_view text) {
  Addressed addressed{{}, text};
  std::size_t at = skipWhitespace(text, 0);
  while (at < text.size() && text[at] == '@') {
    std::size_t end = at + 1;
    while (end < text.size() && isHandleByte(text[end])) ++end;
    // "@alice:" or "@" alone is part of what is said.
    if (end == at + 1 || wordEnd(text, at) != end) break;
    addressed.Handles.push_back(text.substr(at + 1, end - at - 1));
    at = skipWhitespace(text, end);
    addressed.Rest = text.substr(at);
  }
  return addressed;
}

std::string replyingTo(const std::vector<std::string_view>& handles, const Phrases& p) {
  if (handles.size() == 1) return fill(p.ReplyingToOne, {handles[0]});
  if (handles.size() == 2) return fill(p.ReplyingToTwo, {handles[0], handles[1]});
  return fill(p.ReplyingToMore, {handles[0], std::to_string(handles.size() - 1)});
}

// What a post's text says: whom it replies to, if anyone, and its words
// without links.
struct Said {
  std::string ReplyingTo;
  std::string Words;
  bool HadLink = false;
};

Said sayText(std::string_view text, const Phrases& p) {
  Said said;
  std::string words = removeLinks(text);
  said.HadLink = words.size() != text.size();
  Addressed addressed = splitLeadingHandles(words);
  if (!addressed.Handles.empty()) said.ReplyingTo = replyingTo(addressed.Handles, p);
  said.Words = addressed.Rest;
  return said;
}

// "a photo: ..." for each described photo and "2 videos" for each run of
// the same kind of medium without a description.
std::vector<std::string> describeMedia(const std::vector<Medium>& media,
                                       const Phrases& p) {
  std::vector<std::string> described;
  auto description = [](const Medium& m) {
    if (m.Type != MediaType::Photo) return std::string{};
    return std::string(trimEnd(removeLinks(m.AltText)));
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
    described.push_back(n == 1 ? std::string(one) : fill(many, {std::to_string(n)}));
    i += n;
  }
  return described;
}

std::string sayQuote(const ReferencedPost& quoted, const Phrases& p) {
  std::string said = quoted.ScreenName.empty() ? std::string(p.QuotingUnnamed)
                                               : fill(p.Quoting, {quoted.ScreenName});
  Said text = sayText(quoted.Text, p);
  if (!text.ReplyingTo.empty()) said += ' ' + text.ReplyingTo;
  if (hasWords(text.Words)) said += ": " + text.Words;
  return said;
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

// `text` with each emoji replaced by its name, and a run of the same one
// by its name and how many there are.
std::string nameEmoji(std::string_view text, std::string_view language, EmojiNames& names,
                      const Phrases& p) {
  std::string out;
  // Where `out` ended after the last name: a name right after it is set
  // apart with a comma, a word with a space.
  std::size_t afterName = std::string::npos;
  for (std::size_t at = 0; at < text.size();) {
    auto emoji = names.match(text, at, language);
    if (!emoji) {
      CodePoint c = codePointAt(text, at);
      if (afterName == out.size() && !isWhitespace(c.Value) && !u_ispunct(c.Value)) {
        out += ' ';
      }
      out += text.substr(at, c.Length);
      at += c.Length;
      continue;
    }
    std::size_t count = 1;
    at += emoji->Length;
    for (std::optional<EmojiNames::Match> same;
         at < text.size() && (same = names.match(text, at, language)) &&
         same->Sequence == emoji->Sequence;
         ++count) {
      at += same->Length;
    }
    bool afterSpace = !out.empty() && static_cast<unsigned char>(out.back()) < 0x80 &&
                      isWhitespace(out.back());
    if (afterName == out.size()) {
      out += ", ";
    } else if (!out.empty() && !afterSpace) {
      out += ' ';
    }
    out += count == 1 ? std::string(emoji->Name)
                      : fill(p.EmojiRun, {emoji->Name, std::to_string(count)});
    afterName = out.size();
  }
  return out;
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
    if (word.find("http") == std::string_view::npos) {
      cleaned += text.substr(at, end - at + separator);
      lastSeparator = separator;
    } else if (separator == 0) {
      cleaned.resize(cleaned.size() - lastSeparator);
    }
    if (separator == 0) return cleaned;
    at = end + separator;
  }
}

std::string spokenForm(const Tweet& tweet, std::string_view voiceLanguage,
                       EmojiNames& emojiNames) {
  const Phrases& p = phrasesFor(voiceLanguage);
  const std::string& author = tweet.User.ScreenName;
  std::string head = author;
  // A plain head is the author alone, so "posted" can follow it.
  bool plainHead = true;
  std::string_view text = tweet.Text;
  if (const auto& original = tweet.Retweeted) {
    head = original->ScreenName.empty()
               ? fill(p.RetweetedUnnamed, {author})
               : fill(p.Retweeted, {author, original->ScreenName});
    plainHead = false;
    text = original->Text;
  }
  Said said = sayText(text, p);
  if (!said.ReplyingTo.empty()) {
    head += ' ' + said.ReplyingTo;
    plainHead = false;
  }
  std::vector<std::string> media = describeMedia(tweet.Media, p);
  std::optional<std::string> quote;
  if (tweet.Quoted) quote = sayQuote(*tweet.Quoted, p);

  // A post with no words of its own says what it holds instead.
  auto posted = [&](std::string_view what) {
    return plainHead ? fill(p.Posted, {head, what}) : head + ": " + std::string(what);
  };
  std::string out;
  std::size_t mediaSaid = 0;
  if (hasWords(said.Words)) {
    out = head + ": " + said.Words;
  } else if (!media.empty()) {
    out = posted(media[mediaSaid++]);
  } else if (quote) {
    out = head + ' ' + *quote;
    quote.reset();
  } else if (said.HadLink) {
    out = posted(p.ALink);
  } else {
    // Nothing at all: the name alone, as it always was.
    out = plainHead ? head + ": " + said.Words : head;
  }
  for (; mediaSaid < media.size(); ++mediaSaid) appendSentence(out, media[mediaSaid]);
  if (quote) appendSentence(out, *quote);
  return nameEmoji(out, voiceLanguage, emojiNames, p);
}
