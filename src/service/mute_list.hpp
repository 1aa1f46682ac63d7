#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/tweet.hpp"
#include "system/result.hpp"

/// The longest line a mute list may have, and the largest file.
inline constexpr std::size_t kMaxMuteLineBytes = 1024;
inline constexpr std::size_t kMaxMuteListBytes = std::size_t{1} << 20;

/// The words, phrases and accounts whose posts the listener does not want
/// to hear: one a line, "@name" for an account, anything else a word or a
/// phrase. Letter case does not count (Unicode case folding), nor the kind
/// and number of spaces between the words of a phrase.
class MuteList {
 public:
  /// The list a file holds; a line that is not UTF-8 or is too long fails
  /// the whole list, naming its number.
  static Result<MuteList> parse(std::string_view content);

  /// Whether the post is muted: one of the accounts wrote it, or it retweets
  /// or quotes one of theirs; or a word or phrase stands in its text, the
  /// retweeted or quoted text or an alt text. A word or phrase matches whole
  /// words only, except one in a script written without spaces between
  /// words (Chinese, Japanese, Thai and the like), which matches anywhere.
  bool mutes(const Tweet& tweet) const;

  bool empty() const { return accounts_.empty() && phrases_.empty(); }

 private:
  struct Phrase {
    std::u16string Folded;
    bool Anywhere;
  };
  bool mentionedIn(std::string_view text) const;

  std::vector<std::string> accounts_;  // without the "@"
  std::vector<Phrase> phrases_;
};

/// Where the mute list is: "tweetvox/muted" in the configuration home
/// ($XDG_CONFIG_HOME, else ~/.config); none when neither is an absolute path.
std::optional<std::string> muteListPath(const char* configHome, const char* home);

/// The mute list in the file `path`: empty when there is no such file. A
/// file that cannot be read, or is damaged, fails with one line that names
/// it and says why: "nothing muted: PATH: line 3 is not UTF-8 text".
Result<MuteList> readMuteList(const std::string& path);
