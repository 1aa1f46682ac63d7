#pragma once

#include <string>
#include <string_view>

#include "service/tweet.hpp"
#include "wording/emoji_names.hpp"

/// The text without its links: every word (a run of characters between
/// Unicode whitespace of any kind) that contains "http" is dropped, with the
/// one whitespace character after it or, when nothing follows it, the one
/// before it. Every other character stays as it was.
std::string removeLinks(std::string_view text);

/// A post's spoken form in two parts, for a speaker that gives a quote in
/// another language a voice of its own: the post, and the post it quotes.
struct SpokenParts {
  /// Who posted it and how, its words, links and media.
  std::string Outer{};
  /// "quoting carol: ..." with the quoted words; empty when it quotes none.
  std::string Quote{};
  /// The quoted post's language tag, as the service sent it.
  std::string QuoteLanguage{};
  /// Whether the post has nothing of its own, so that the quote follows the
  /// name ("alice quoting carol: ...") rather than a sentence.
  bool QuoteFollowsName = false;
};

/// `spokenForm` of `tweet` with the post in the words of a voice that speaks
/// `voiceLanguage` and its quote in those of one that speaks
/// `quoteVoiceLanguage`, each with its emoji named in its voice's language.
SpokenParts spokenParts(const Tweet& tweet, std::string_view voiceLanguage,
                        std::string_view quoteVoiceLanguage,
                        EmojiNames& emojiNames = EmojiNames::installed());

/// What a voice that speaks `voiceLanguage` (a language tag such as "en")
/// is given for `tweet`: who posted it and how (a retweet, a reply, a
/// quote), its words without links, its emoji by name and its media, in
/// that language's words (English where it has none of its own). UTF-8,
/// like the post.
std::string spokenForm(const Tweet& tweet, std::string_view voiceLanguage,
                       EmojiNames& emojiNames = EmojiNames::installed());
