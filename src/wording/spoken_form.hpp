#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "service/tweet.hpp"
#include "wording/emoji_names.hpp"
#include "wording/run.hpp"

/// The text without its links: every word (a run of characters between
/// Unicode whitespace of any kind) that contains "http" is dropped, with the
/// one whitespace character after it or, when nothing follows it, the one
/// before it. Every other character stays as it was.
std::string removeLinks(std::string_view text);

/// Who says a post: the voice for its language, the voice for the language
/// of the post it quotes, and which other languages an installed voice
/// speaks, for the words that neither of the two reads.
struct Listening {
  /// The language of the voice that says the post (a tag such as "en").
  std::string_view PostVoice;
  /// The language of the voice that says its quote; the post's when empty.
  std::string_view QuoteVoice{};
  /// Whether an installed voice speaks a language (a tag). None: only the
  /// two voices above speak.
  std::function<bool(std::string_view language)> Voiced{};
};

/// What is said for `tweet`, as runs of one kind and one language each: who
/// posted it and how (a retweet, a reply, a quote), its words without
/// links, its emoji by name and its media, the program's words in the
/// language of the voice that says them (English where it has none of its
/// own), the quote's in the language of the quote's voice. Words that a
/// run's voice would spell letter by letter or leave out are a run of
/// their own for a voice that reads them, or named by their language
/// ("Japanese text") where no installed voice reads them; numbers in words
/// for a voice that reads no digits (`numbersInWords`). UTF-8, like the
/// post; no two runs in a row have the same kind and language.
Runs spokenRuns(const Tweet& tweet, const Listening& listening,
                EmojiNames& emojiNames = EmojiNames::installed());

/// A post's spoken form in two parts, for a speaker that gives a quote in
/// another language a voice of its own: the post, and the post it quotes.
struct SpokenParts {
  /// Who posted it and how, its words, links and media.
  Runs Outer{};
  /// "quoting carol: ..." with the quoted words; empty when it quotes none.
  Runs Quote{};
  /// The quoted post's language tag, as the service sent it.
  std::string QuoteLanguage{};
  /// Whether the post has nothing of its own, so that the quote follows the
  /// name ("alice quoting carol: ...") rather than a sentence.
  bool QuoteFollowsName = false;
};

/// `spokenRuns` of `tweet`, the post apart from its quote.
SpokenParts spokenParts(const Tweet& tweet, const Listening& listening,
                        EmojiNames& emojiNames = EmojiNames::installed());
