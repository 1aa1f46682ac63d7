#pragma once

#include <cstddef>
#include <memory>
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
/// phrase. Letter case does not count (Unicode case folding), nor how the
/// text is composed (NFC), nor the kind and number of spaces between the
/// words of a phrase. A post is looked through once for all the words and
/// phrases, however many they are.
class MuteList {
 public:
  /// The list a file holds; a line that is not UTF-8 or is too long fails
  /// the whole list, naming its number. An entry with no letter or digit
  /// (a no-break space, "."), which would mute nearly every post, is left
  /// out, and `ignored` names it.
  static Result<MuteList> parse(std::string_view content);

  /// Whether the post is muted: one of the accounts wrote it, or it retweets
  /// or quotes one of theirs; or a word or phrase stands in its text, the
  /// retweeted or quoted text or an alt text. A word or phrase matches whole
  /// words only, except one in a script written without spaces between
  /// words (Chinese, Japanese, Thai and the like), which matches anywhere.
  bool mutes(const Tweet& tweet) const;

  bool empty() const { return accounts_.empty() && !phrases_; }

  /// The numbers of the lines left out, in order.
  const std::vector<std::size_t>& ignored() const { return ignored_; }

  /// The words and phrases as one automaton (Aho-Corasick) over their
  /// folded forms.
  class Phrases;

  MuteList();
  MuteList(MuteList&&) noexcept;
  MuteList& operator=(MuteList&&) noexcept;
  ~MuteList();

 private:
  bool mentionedIn(std::string_view text) const;

  std::vector<std::string> accounts_;  // without the "@"
  std::unique_ptr<Phrases> phrases_;
  std::vector<std::size_t> ignored_;
};

/// One line that names the entries of `list` left out, in the file `path`:
/// "PATH: line 3 has no letter or digit and is ignored"; empty when none
/// was.
std::string ignoredEntriesLine(const MuteList& list, std::string_view path);

/// Where the mute list is: "tweetvox/muted" in the configuration home
/// ($XDG_CONFIG_HOME, else ~/.config); none when neither is an absolute path.
std::optional<std::string> muteListPath(const char* configHome, const char* home);

/// The mute list in the file `path`: empty when there is no such file. A
/// file that cannot be read, or is damaged, fails with one line that names
/// it and says why: "nothing muted: PATH: line 3 is not UTF-8 text". The
/// entries it leaves out are the list's `ignored`.
Result<MuteList> readMuteList(const std::string& path);
