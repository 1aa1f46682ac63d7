#include "voices/sentences.hpp"

#include <algorithm>

namespace {

// The ideographic full stop, exclamation and question marks.
constexpr std::string_view kIdeographicEnds[] = {"\xe3\x80\x82", "\xef\xbc\x81",
                                                 "\xef\xbc\x9f"};

constexpr std::string_view kWhitespace = " \t\r\n";

// Where the next byte from `at` on is that a sentence's punctuation ends
// with, or an ideographic mark begins with; npos when there is none.
std::size_t nextMarkByte(std::string_view text, std::size_t at) {
  for (; at < text.size(); ++at) {
    switch (text[at]) {
      case '.': case '!': case '?': case '\xa6': case '\xe3': case '\xef': return at;
      default: break;
    }
  }
  return std::string_view::npos;
}

// Calls `f` with where each sentence of `text` ends, in order: the offset
// just after its punctuation. Its end counts as a space after it.
template <typename F>
void forEachSentenceEnd(std::string_view text, F&& f) {
  for (std::size_t i = nextMarkByte(text, 0); i != std::string_view::npos;
       i = nextMarkByte(text, i + 1)) {
    std::size_t end = 0;
    for (std::string_view mark : kIdeographicEnds) {
      if (text.substr(i).starts_with(mark)) end = i + mark.size();
    }
    bool spaceAfter = i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n';
    if (end == 0 && spaceAfter &&
        (text[i] == '.' || text[i] == '!' || text[i] == '?' ||
         (i >= 2 && text.substr(i - 2, 3) == "\xe2\x80\xa6"))) {
      end = i + 1;
    }
    if (end == 0) continue;
    f(end);
    i = end - 1;
  }
}

}  // namespace

std::vector<std::string> sentencesOf(std::string_view text) {
  std::vector<std::string> sentences;
  auto keep = [&sentences](std::string_view piece) {
    std::size_t first = piece.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return;
    std::size_t last = piece.find_last_not_of(kWhitespace);
    sentences.emplace_back(piece.substr(first, last - first + 1));
  };
  std::size_t start = 0;
  forEachSentenceEnd(text, [&](std::size_t end) {
    keep(text.substr(start, end - start));
    start = end;
  });
  keep(text.substr(start));
  return sentences;
}

std::vector<Runs> sentenceRunsOf(const Runs& runs) {
  std::vector<Runs> sentences;
  // The pieces of runs the sentence being cut holds so far; their words are
  // copied once it ends.
  struct Piece {
    const SpokenRun* Run;
    std::string_view Words;
  };
  std::vector<Piece> pieces;
  auto end = [&] {
    // Without the whitespace at either end: pieces of nothing else go.
    std::size_t first = 0;
    std::size_t last = pieces.size();
    for (; first < last; ++first) {
      std::string_view& words = pieces[first].Words;
      words.remove_prefix(std::min(words.find_first_not_of(kWhitespace), words.size()));
      if (!words.empty()) break;
    }
    for (; last > first; --last) {
      std::string_view& words = pieces[last - 1].Words;
      std::size_t kept = words.find_last_not_of(kWhitespace);
      words = words.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
      if (!words.empty()) break;
    }
    if (first < last) {
      Runs& sentence = sentences.emplace_back();
      sentence.reserve(last - first);
      for (std::size_t i = first; i < last; ++i) {
        const Piece& piece = pieces[i];
        sentence.push_back({piece.Run->Kind, piece.Run->Language, std::string(piece.Words)});
      }
    }
    pieces.clear();
  };
  for (const SpokenRun& run : runs) {
    std::string_view words = run.Words;
    std::size_t start = 0;
    forEachSentenceEnd(words, [&](std::size_t at) {
      pieces.push_back({&run, words.substr(start, at - start)});
      end();
      start = at;
    });
    if (start < words.size()) pieces.push_back({&run, words.substr(start)});
  }
  end();
  return sentences;
}
