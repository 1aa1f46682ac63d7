#include "service/mute_list.hpp"

#include <unicode/brkiter.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "system/ascii.hpp"
#include "system/small_file.hpp"
#include "system/unicode_text.hpp"

namespace {

// The form in which entries and texts are compared: case folded, with every
// run of white space one space, so that a phrase matches across a line
// break. Invalid UTF-8 in a text stands for nothing a list can name.
std::u16string comparable(std::string_view text) {
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  folded.foldCase();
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

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    if (c.Value < 0) return false;
    at += c.Length;
  }
  return true;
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

}  // namespace

Result<MuteList> MuteList::parse(std::string_view content) {
  MuteList list;
  std::size_t number = 0;
  while (!content.empty()) {
    ++number;
    std::size_t end = std::min(content.find('\n'), content.size());
    std::string_view line = content.substr(0, end);
    content.remove_prefix(std::min(end + 1, content.size()));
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
    bool anywhere = false;
    for (std::size_t at = 0; at < entry.size() && !anywhere;) {
      CodePoint c = codePointAt(entry, at);
      anywhere = writtenWithoutSpaces(c.Value);
      at += c.Length;
    }
    list.phrases_.push_back({comparable(entry), anywhere});
  }
  return list;
}

bool MuteList::mentionedIn(std::string_view text) const {
  if (phrases_.empty() || text.empty()) return false;
  const std::u16string haystack = comparable(text);
  // Aliased, not copied: the iterator reads the same characters.
  const icu::UnicodeString unicode(false, haystack.data(),
                                   static_cast<std::int32_t>(haystack.size()));
  std::unique_ptr<icu::BreakIterator> breaks;
  for (const Phrase& phrase : phrases_) {
    for (std::size_t at = haystack.find(phrase.Folded); at != std::u16string::npos;
         at = haystack.find(phrase.Folded, at + 1)) {
      if (phrase.Anywhere) return true;
      if (!breaks) breaks = wordBreaks(unicode);
      // Without word breaks, nothing but the whole text is a whole word.
      auto start = static_cast<std::int32_t>(at);
      auto end = static_cast<std::int32_t>(at + phrase.Folded.size());
      bool whole = breaks ? breaks->isBoundary(start) && breaks->isBoundary(end)
                          : start == 0 && end == unicode.length();
      if (whole) return true;
    }
  }
  return false;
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
