#pragma once

#include <string>
#include <vector>

/// What a stretch of a post's spoken form is.
enum class RunKind {
  /// Who posted it, or whose post it retweets.
  Author,
  /// The post's own words.
  Text,
  /// The program's own words about the post ("replying to", "a photo").
  Phrase,
  /// The words of the post it quotes.
  Quote,
  /// A screen name or a hashtag in the words, said as words.
  Name,
  /// What its photos show, as their descriptions say.
  Media,
  /// Where its links lead.
  Links,
};

/// One stretch of what is said, in one language: a voice that speaks
/// `Language` says `Words`.
struct SpokenRun {
  RunKind Kind = RunKind::Text;
  /// The language tag of the voice that says it ("en", "ja", "pt-BR"); the
  /// post's own tag as the service sent it for the post's words, which
  /// need not be well formed.
  std::string Language{};
  /// UTF-8, with no markup: what a voice reads as it stands.
  std::string Words{};
  friend bool operator==(const SpokenRun&, const SpokenRun&) = default;
};

using Runs = std::vector<SpokenRun>;

/// The words of `runs`, one after another.
inline std::string wordsOf(const Runs& runs) {
  std::string words;
  for (const SpokenRun& run : runs) words += run.Words;
  return words;
}
