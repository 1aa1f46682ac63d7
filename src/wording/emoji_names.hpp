#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

/// Emoji by their CLDR short names (the ones meant for speech), read from
/// CLDR's annotation files the first time a language is asked for. Without
/// the files there are no names. What was read from the XML is kept in a
/// cache, one compact file per language, so that a later run reads one
/// small file instead, until the CLDR files change.
class EmojiNames {
 public:
  /// Names from the CLDR data under `cldrCommon` (CLDR's "common" folder),
  /// kept in `cacheDir` when there is one.
  explicit EmojiNames(std::filesystem::path cldrCommon,
                      std::optional<std::filesystem::path> cacheDir = std::nullopt);
  /// Waits for a preload still reading.
  ~EmojiNames();
  EmojiNames(const EmojiNames&) = delete;
  EmojiNames& operator=(const EmojiNames&) = delete;

  /// The names of Debian's unicode-cldr-core, shared by the whole program,
  /// cached in `cacheDirFor`'s directory.
  static EmojiNames& installed();

  /// $XDG_CACHE_HOME/tweetvox, or ~/.cache/tweetvox, given the values of
  /// XDG_CACHE_HOME and HOME (null when unset); none when neither names an
  /// absolute directory.
  static std::optional<std::filesystem::path> cacheDirFor(const char* cacheHome,
                                                          const char* home);

  /// Whether an emoji may start with `byte`: one beyond ASCII, or a
  /// keycap's digit, "#" or "*"; `match` finds none at any other.
  static bool mayStartWith(char byte);

  struct Match {
    /// The emoji's bytes in the text.
    std::size_t Length;
    /// The emoji without its presentation selectors, the same for each way
    /// of writing it.
    std::string_view Sequence;
    std::string_view Name;
  };

  /// Starts reading the English names on a thread of their own, so that
  /// the first post with an emoji need not wait for them; the next `match`
  /// waits for it to end. Without a thread to spare, they are read when
  /// first needed.
  void preloadEnglish();

  /// The emoji (a single one, or a flag, skin-tone, keycap or ZWJ sequence)
  /// that starts at byte `at` of `text`, as long as CLDR names one, with its
  /// name in `language` (a tag such as "de" or "pt-BR") where CLDR has one
  /// and in English otherwise. None when no emoji starts there.
  std::optional<Match> match(std::string_view text, std::size_t at,
                             std::string_view language);

 private:
  // One language's names, packed: its sequences and names in one string,
  // and where each pair is in it, in the order of the sequences.
  class Names {
   public:
    void add(std::string_view sequence, std::string_view name);
    // Puts the pairs in order; the first one added for a sequence wins.
    void sort();
    // The pair of `sequence`, and whether it begins any sequence, itself
    // or a longer one.
    struct Found {
      std::optional<std::pair<std::string_view, std::string_view>> Pair;
      bool Begins = false;
    };
    Found find(std::string_view sequence) const;
    // The sorted pairs as bytes for the cache, and back from the bytes of
    // `file` after `at`, which the names then keep as their text; `decode`
    // takes only pairs that lie within the bytes.
    void encode(std::string& out) const;
    static std::optional<Names> decode(std::string&& file, std::size_t at);

   private:
    struct Entry {
      std::uint32_t SequenceAt;
      std::uint32_t NameAt;
      std::uint16_t SequenceLength;
      std::uint16_t NameLength;
    };
    std::string_view sequenceOf(const Entry& entry) const;

    std::string text_;
    std::vector<Entry> entries_;
  };

  // The names in one language, by its primary subtag; read when first
  // asked for, and empty when CLDR has none.
  const Names& namesIn(const std::string& language);
  // A language's names from CLDR's files, and the most characters one of
  // its sequences has.
  static std::pair<Names, std::size_t> readNames(
      const std::filesystem::path& cldrCommon,
      const std::optional<std::filesystem::path>& cacheDir, const std::string& language);
  // Takes the preloaded English names, once their thread has ended.
  void waitForPreload();
  std::optional<std::string> languageAlias(const std::string& language);
  // The language whose files hold the names for a tag.
  const std::string& fileLanguage(std::string_view tag);

  std::filesystem::path cldrCommon_;
  std::optional<std::filesystem::path> cacheDir_;
  std::map<std::string, Names> byLanguage_;
  std::map<std::string, std::string, std::less<>> fileLanguageOfTag_;
  std::optional<std::map<std::string, std::string>> aliases_;
  // The most characters a named sequence has.
  std::size_t longest_ = 0;
  // The thread that reads the English names ahead, and what it read; the
  // thread touches nothing else.
  std::thread preload_;
  std::optional<std::pair<Names, std::size_t>> preloaded_;
};
