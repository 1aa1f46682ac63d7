#include "voices/sentences.hpp"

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

// Where the sentences of `text` end, in order: the offset just after each
// one's punctuation. Its end counts as a space after it.
std::vector<std::size_t> sentenceEnds(std::string_view text) {
  std::vector<std::size_t> ends;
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
    ends.push_back(end);
    i = end - 1;
  }
  return ends;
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
  for (std::size_t end : sentenceEnds(text)) {
    keep(text.substr(start, end - start));
    start = end;
  }
  keep(text.substr(start));
  return sentences;
}

std::vector<Runs> sentenceRunsOf(const Runs& runs) {
  std::vector<Runs> sentences;
  Runs sentence;
  auto end = [&] {
    // Without the whitespace at either end: runs of nothing else go.
    while (!sentence.empty()) {
      std::string& words = sentence.front().Words;
      words.erase(0, words.find_first_not_of(kWhitespace));
      if (!words.empty()) break;
      sentence.erase(sentence.begin());
    }
    while (!sentence.empty()) {
      std::string& words = sentence.back().Words;
      std::size_t last = words.find_last_not_of(kWhitespace);
      words.erase(last == std::string::npos ? 0 : last + 1);
      if (!words.empty()) break;
      sentence.pop_back();
    }
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
    sentence.clear();
  };
  for (const SpokenRun& run : runs) {
    std::string_view words = run.Words;
    std::size_t start = 0;
    for (std::size_t at : sentenceEnds(words)) {
      sentence.push_back({run.Kind, run.Language, std::string(words.substr(start, at - start))});
      end();
      start = at;
    }
    if (start < words.size()) {
      sentence.push_back({run.Kind, run.Language, std::string(words.substr(start))});
    }
  }
  end();
  return sentences;
}
