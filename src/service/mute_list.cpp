#include "service/mute_list.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "system/ascii.hpp"
#include "system/small_file.hpp"
#include "system/unicode_text.hpp"

namespace {

// The form in which entries and texts are compared: case folded, then
// composed (NFC), so that "é" typed as one character or as e and its accent
// is the same, with every run of white space one space, so that a phrase
// matches across a line break. Invalid UTF-8 in a text stands for nothing a
// list can name.
std::u16string comparable(std::string_view text) {
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  folded.foldCase();
  UErrorCode status = U_ZERO_ERROR;
  if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
      U_SUCCESS(status)) {
    // Made by ICU's own constructor, as ICU is loaded late
    // (system/late_libraries).
    icu::UnicodeString composed(u"", 0);
    nfc->normalize(folded, composed, status);
    if (U_SUCCESS(status)) folded = std::move(composed);
  }
  std::u16string out;
  out.reserve(static_cast<std::size_t>(folded.length()));
  bool inSpace = false;
  for (std::int32_t i = 0; i < folded.length();) {
    UChar32 c = folded.char32At(i);
    std::int32_t next = folded.moveIndex32(i, 1);
    if (isWhitespace(c)) {
      if (!inSpace) out += u' ';
      inSpace = true;
    } else {
      out.append(folded.getBuffer() + i, folded.getBuffer() + next);
      inSpace = false;
    }
    i = next;
  }
  return out;
}

// Scripts written without spaces between words, in which a word break is a
// dictionary's guess that a listener's entry need not agree with.
bool writtenWithoutSpaces(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return false;
  switch (script) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_TIBETAN:
    case USCRIPT_YI:
      return true;
    default:
      return false;
  }
}

// A screen name as the service allows it: letters, digits and "_".
bool isScreenName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return isAsciiAlphanumeric(c) || c == '_';
  });
}

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\v\f";
  auto first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

std::unique_ptr<icu::BreakIterator> wordBreaks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return nullptr;
  breaks->setText(text);
  return breaks;
}

// "nothing muted: /home/u/.config/tweetvox/muted: not a regular file".
Failure unusable(std::string_view why) {
  return Failure{"nothing muted: " + std::string(why)};
}

// Whether the entry holds a letter or a digit of any script: one that does
// not (spaces, punctuation) would match almost every post.
bool holdsALetterOrDigit(std::string_view entry) {
  for (std::size_t at = 0; at < entry.size();) {
    CodePoint c = codePointAt(entry, at);
    if ((U_GET_GC_MASK(c.Value) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
    at += c.Length;
  }
  return false;
}

constexpr std::uint32_t kNoNode = UINT32_MAX;

}  // namespace

// A trie of the folded phrases with Aho-Corasick's links, so that one pass
// over a text finds every phrase in it, however many there are. Nodes are
// numbered from the root, 0; each node's edges lie together, by character.
class MuteList::Phrases {
 public:
  // `folded` are (folded form, matches anywhere) pairs, none empty.
  explicit Phrases(std::vector<std::pair<std::u16string, bool>> folded);

  // Whether a phrase stands in `text` (in its comparable form): anywhere for
  // one written without spaces, else as whole words.
  bool foundIn(const std::u16string& text) const;

 private:
  std::uint32_t child(std::uint32_t node, char16_t c) const {
    auto first = edgeChars_.begin() + firstEdge_[node];
    auto last = edgeChars_.begin() + firstEdge_[node + 1];
    auto at = std::lower_bound(first, last, c);
    return at != last && *at == c ? edgeTargets_[static_cast<std::size_t>(at - edgeChars_.begin())]
                                  : kNoNode;
  }
  std::uint32_t step(std::uint32_t node, char16_t c) const {
    for (;;) {
      if (std::uint32_t next = child(node, c); next != kNoNode) return next;
      if (node == 0) return 0;
      node = fail_[node];
    }
  }

  std::vector<std::uint32_t> firstEdge_;  // a node's edges start here
  std::vector<char16_t> edgeChars_;
  std::vector<std::uint32_t> edgeTargets_;
  std::vector<std::uint32_t> fail_;
  // The nearest node down the failure links (itself excluded) that ends a
  // phrase.
  std::vector<std::uint32_t> nextEnding_;
  // A node's depth; whether it ends a phrase, and whether that phrase
  // matches anywhere.
  std::vector<std::uint16_t> length_;
  std::vector<bool> ends_;
  std::vector<bool> anywhere_;
};

MuteList::Phrases::Phrases(std::vector<std::pair<std::u16string, bool>> folded) {
  std::sort(folded.begin(), folded.end());
  folded.erase(std::unique(folded.begin(), folded.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               folded.end());
  // In sorted order each phrase shares its start with the one before; the
  // nodes of the rest are new, and each node's children come in order.
  struct Edge {
    std::uint32_t From;
    char16_t Char;
    std::uint32_t To;
  };
  std::vector<Edge> edges;
  std::vector<std::uint32_t> path{0};
  const std::u16string* previous = nullptr;
  length_.push_back(0);
  ends_.push_back(false);
  anywhere_.push_back(false);
  for (const auto& [phrase, anywhere] : folded) {
    std::size_t shared = 0;
    if (previous != nullptr) {
      while (shared < phrase.size() && shared < previous->size() &&
             phrase[shared] == (*previous)[shared])
        ++shared;
    }
    path.resize(shared + 1);
    for (std::size_t i = shared; i < phrase.size(); ++i) {
      auto node = static_cast<std::uint32_t>(length_.size());
      edges.push_back({path.back(), phrase[i], node});
      length_.push_back(static_cast<std::uint16_t>(i + 1));
      ends_.push_back(false);
      anywhere_.push_back(false);
      path.push_back(node);
    }
    ends_[path.back()] = true;
    anywhere_[path.back()] = anywhere;
    previous = &phrase;
  }
  const std::size_t nodes = length_.size();
  // The edges by the node they leave, kept in order within each.
  firstEdge_.assign(nodes + 1, 0);
  for (const Edge& edge : edges) ++firstEdge_[edge.From + 1];
  for (std::size_t i = 0; i < nodes; ++i) firstEdge_[i + 1] += firstEdge_[i];
  edgeChars_.resize(edges.size());
  edgeTargets_.resize(edges.size());
  std::vector<std::uint32_t> filled(firstEdge_.begin(), firstEdge_.end() - 1);
  for (const Edge& edge : edges) {
    std::uint32_t at = filled[edge.From]++;
    edgeChars_[at] = edge.Char;
    edgeTargets_[at] = edge.To;
  }
  // The failure links, breadth first: each node's is the longest proper end
  // of its text that is a node too.
  fail_.assign(nodes, 0);
  nextEnding_.assign(nodes, kNoNode);
  std::deque<std::uint32_t> queue{0};
  while (!queue.empty()) {
    std::uint32_t node = queue.front();
    queue.pop_front();
    if (node != 0) {
      std::uint32_t down = fail_[node];
      nextEnding_[node] = ends_[down] ? down : nextEnding_[down];
    }
    for (std::uint32_t e = firstEdge_[node]; e < firstEdge_[node + 1]; ++e) {
      std::uint32_t target = edgeTargets_[e];
      fail_[target] = node == 0 ? 0 : step(fail_[node], edgeChars_[e]);
      queue.push_back(target);
    }
  }
}

bool MuteList::Phrases::foundIn(const std::u16string& text) const {
  // Where words start and end, found once, when a phrase that must stand
  // as whole words is first met.
  std::vector<bool> boundaries;
  auto wholeWords = [&](std::size_t start, std::size_t end) {
    if (boundaries.empty()) {
      boundaries.assign(text.size() + 1, false);
      // Aliased, not copied: the iterator reads the same characters.
      const icu::UnicodeString unicode(false, text.data(),
                                       static_cast<std::int32_t>(text.size()));
      if (auto breaks = wordBreaks(unicode)) {
        for (std::int32_t at = breaks->first(); at != icu::BreakIterator::DONE;
             at = breaks->next()) {
          boundaries[static_cast<std::size_t>(at)] = true;
        }
      } else {
        // Without word breaks, nothing but the whole text is a whole word.
        boundaries.front() = boundaries.back() = true;
      }
    }
    return boundaries[start] && boundaries[end];
  };
  std::uint32_t node = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    node = step(node, text[i]);
    const std::size_t end = i + 1;
    for (std::uint32_t at = ends_[node] ? node : nextEnding_[node]; at != kNoNode;
         at = nextEnding_[at]) {
      if (anywhere_[at] || wholeWords(end - length_[at], end)) return true;
    }
  }
  return false;
}

MuteList::MuteList() = default;
MuteList::MuteList(MuteList&&) noexcept = default;
MuteList& MuteList::operator=(MuteList&&) noexcept = default;
MuteList::~MuteList() = default;

Result<MuteList> MuteList::parse(std::string_view content) {
  MuteList list;
  std::vector<std::pair<std::u16string, bool>> phrases;
  std::size_t number = 0;
  while (std::optional<std::string_view> next = nextLine(content)) {
    ++number;
    const std::string_view line = *next;
    const std::string where = "line " + std::to_string(number);
    if (line.size() > kMaxMuteLineBytes)
      return Failure{where + " is longer than " + std::to_string(kMaxMuteLineBytes) +
                     " bytes"};
    if (!isUtf8(line) || line.find('\0') != std::string_view::npos)
      return Failure{where + " is not UTF-8 text"};
    std::string_view entry = trimmed(line);
    if (entry.empty()) continue;
    if (entry.starts_with('@') && isScreenName(entry.substr(1))) {
      list.accounts_.emplace_back(entry.substr(1));
      continue;
    }
    if (!holdsALetterOrDigit(entry)) {
      list.ignored_.push_back(number);
      continue;
    }
    bool anywhere = false;
    for (std::size_t at = 0; at < entry.size() && !anywhere;) {
      CodePoint c = codePointAt(entry, at);
      anywhere = writtenWithoutSpaces(c.Value);
      at += c.Length;
    }
    std::u16string folded = comparable(entry);
    // The spaces around it (a no-break space, an ideographic one) are none
    // of the phrase.
    if (folded.starts_with(u' ')) folded.erase(0, 1);
    if (folded.ends_with(u' ')) folded.pop_back();
    phrases.emplace_back(std::move(folded), anywhere);
  }
  if (!phrases.empty()) list.phrases_ = std::make_unique<Phrases>(std::move(phrases));
  return list;
}

std::string ignoredEntriesLine(const MuteList& list, std::string_view path) {
  const std::vector<std::size_t>& lines = list.ignored();
  if (lines.empty()) return {};
  // A few by number; a list of thousands is not read out.
  constexpr std::size_t kNamed = 5;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lines.size() && i < kNamed; ++i)
    names.push_back(std::to_string(lines[i]));
  if (lines.size() > kNamed) names.push_back(std::to_string(lines.size() - kNamed) + " more");
  std::string named = names.front();
  for (std::size_t i = 1; i < names.size(); ++i)
    named += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return std::string(path) + (lines.size() == 1 ? ": line " : ": lines ") + named +
         (lines.size() == 1 ? " has no letter or digit and is ignored"
                            : " have no letter or digit and are ignored");
}

bool MuteList::mentionedIn(std::string_view text) const {
  return phrases_ && !text.empty() && phrases_->foundIn(comparable(text));
}

bool MuteList::mutes(const Tweet& tweet) const {
  auto byAccount = [&](std::string_view screenName) {
    return std::any_of(accounts_.begin(), accounts_.end(), [&](const std::string& name) {
      return equalsIgnoringCase(name, screenName);
    });
  };
  if (byAccount(tweet.User.ScreenName)) return true;
  for (const auto* post : {&tweet.Retweeted, &tweet.Quoted}) {
    if (*post && (byAccount((*post)->ScreenName) || mentionedIn((*post)->Text)))
      return true;
  }
  if (mentionedIn(tweet.Text)) return true;
  return std::any_of(tweet.Media.begin(), tweet.Media.end(),
                     [&](const Medium& medium) { return mentionedIn(medium.AltText); });
}

std::optional<std::string> muteListPath(const char* configHome, const char* home) {
  if (configHome != nullptr && configHome[0] == '/')
    return std::string(configHome) + "/tweetvox/muted";
  if (home != nullptr && home[0] == '/')
    return std::string(home) + "/.config/tweetvox/muted";
  return std::nullopt;
}

Result<MuteList> readMuteList(const std::string& path) {
  SmallFile file = readSmallFile(path, kMaxMuteListBytes);
  if (const auto* failure = std::get_if<FileFailure>(&file)) {
    if (failure->Cause == FileCause::Missing) return MuteList{};
    return unusable(failure->Message);
  }
  auto list = MuteList::parse(std::get<std::string>(file));
  if (!list) return unusable(path + ": " + list.error());
  return list;
}
