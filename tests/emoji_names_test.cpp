#include "wording/emoji_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// A CLDR folder of two names in English and one in Catalan, and a cache
// folder beside it.
class EmojiCacheTest : public ::testing::Test {
 protected:
  EmojiCacheTest() {
    annotations("annotations/en.xml",
                "<annotation cp=\"\U0001F602\" type=\"tts\">tears of joy</annotation>"
                "<annotation cp=\"\U0001F389\" type=\"tts\">popper</annotation>");
    annotations("annotations/ca.xml",
                "<annotation cp=\"\U0001F602\" type=\"tts\">llagrimes</annotation>");
    fs::create_directories(dir_.path() / "cldr" / "supplemental");
    dir_.write("cldr/supplemental/supplementalMetadata.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<supplementalData><metadata>"
               "<alias><languageAlias type=\"kat\" replacement=\"ca\" reason=\"x\"/>"
               "</alias></metadata></supplementalData>");
  }

  void annotations(const std::string& file, const std::string& body) {
    fs::create_directories((dir_.path() / "cldr" / file).parent_path());
    dir_.write("cldr/" + file,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<ldml><annotations>" + body +
                   "</annotations></ldml>");
  }

  fs::path cldr() const { return dir_.path() / "cldr"; }
  fs::path cache() const { return dir_.path() / "cache" / "tweetvox"; }
  fs::path englishCache() const { return cache() / "emoji-names-en"; }

  // The name a new reader of the names gives the emoji in `language`, or
  // "-" for none.
  std::string nameOf(const std::string& emoji, const std::string& language = "en") const {
    EmojiNames names(cldr(), cache());
    auto match = names.match(emoji, 0, language);
    return match ? std::string(match->Name) : "-";
  }

  static std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void replace(const fs::path& path, const std::string& content) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  testing_support::TempDir dir_;
};

// A later reader takes the names from the cache, not from the XML, until
// a CLDR file changes.
TEST_F(EmojiCacheTest, ReadsTheCacheUntilCldrChanges) {
  EXPECT_EQ(nameOf("\U0001F389"), "popper");
  ASSERT_TRUE(fs::is_regular_file(englishCache()));
  EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A name changed in the cache alone is what a new reader says.
  std::string cached = contentOf(englishCache());
  auto at = cached.find("popper");
  ASSERT_NE(at, std::string::npos);
  replace(englishCache(), cached.replace(at, 6, "POPPER"));
  EXPECT_EQ(nameOf("\U0001F389"), "POPPER");
  EXPECT_EQ(nameOf("\U0001F602", "ca"), "llagrimes");

  // CLDR's file changes: the cache is stale and made again.
  annotations("annotations/en.xml",
              "<annotation cp=\"\U0001F389\" type=\"tts\">party popper</annotation>");
  EXPECT_EQ(nameOf("\U0001F389"), "party popper");
  EXPECT_EQ(nameOf("\U0001F389"), "party popper");
  EXPECT_NE(contentOf(englishCache()).find("party popper"), std::string::npos);

  // Retired tags are looked up once and kept as well.
  EXPECT_EQ(nameOf("\U0001F602", "kat"), "llagrimes");
  EXPECT_TRUE(fs::is_regular_file(cache() / "language-aliases"));
  EXPECT_EQ(nameOf("\U0001F602", "kat"), "llagrimes");
}

// A cache cut short or damaged anywhere is never read past its bounds (the
// suite runs under the address sanitizer too): what is said is one of the
// names, or none, and a reader after it finds the cache whole again.
TEST_F(EmojiCacheTest, NeverTrustsADamagedCache) {
  ASSERT_EQ(nameOf("\U0001F389"), "popper");
  const std::string whole = contentOf(englishCache());
  for (std::size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE(at);
    replace(englishCache(), whole.substr(0, at));
    EXPECT_EQ(nameOf("\U0001F389"), "popper");
    for (char byte : {'\xff', '\x00', '\x7f'}) {
      std::string damaged = whole;
      damaged[at] = byte;
      replace(englishCache(), damaged);
      std::string name = nameOf("\U0001F389");
      EXPECT_TRUE(name.size() <= whole.size()) << name;
    }
  }
  replace(englishCache(), whole + "more");
  EXPECT_EQ(nameOf("\U0001F389"), "popper");
  EXPECT_EQ(contentOf(englishCache()), whole);
}

// Only the user's own cache is read: a cache that others may write to, or
// in a folder that others may write to, may have been planted.
TEST_F(EmojiCacheTest, ReadsNoCacheOthersMayWrite) {
  ASSERT_EQ(nameOf("\U0001F389"), "popper");
  std::string cached = contentOf(englishCache());
  const std::string planted = cached.replace(cached.find("popper"), 6, "PLANTD");

  replace(englishCache(), planted);
  fs::permissions(englishCache(), fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(nameOf("\U0001F389"), "popper");

  replace(englishCache(), planted);
  fs::permissions(cache(), fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(nameOf("\U0001F389"), "popper");
  // Nor is it written there.
  EXPECT_EQ(contentOf(englishCache()), planted);
  fs::permissions(cache(), fs::perms::group_write, fs::perm_options::remove);

  // A link to a file elsewhere is not followed.
  dir_.write("elsewhere", planted);
  fs::remove(englishCache());
  fs::create_symlink(dir_.path() / "elsewhere", englishCache());
  EXPECT_EQ(nameOf("\U0001F389"), "popper");
}

// Without a cache folder to use, the names are read from the XML as before.
TEST_F(EmojiCacheTest, NamesWithoutACache) {
  dir_.write("cache", "not a folder");
  EXPECT_EQ(nameOf("\U0001F389"), "popper");
  EmojiNames uncached(cldr());
  auto match = uncached.match("\U0001F602", 0, "ca");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->Name, "llagrimes");
}

TEST(EmojiCacheDirTest, FollowsTheEnvironment) {
  struct Case {
    const char* cacheHome;
    const char* home;
    std::optional<fs::path> dir;
  };
  const Case cases[] = {
      {"/c", "/h", fs::path("/c/tweetvox")},
      {nullptr, "/h", fs::path("/h/.cache/tweetvox")},
      {"relative", "/h", fs::path("/h/.cache/tweetvox")},
      {nullptr, nullptr, std::nullopt},
      {"", "relative", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmojiNames::cacheDirFor(c.cacheHome, c.home), c.dir);
  }
}

}  // namespace
