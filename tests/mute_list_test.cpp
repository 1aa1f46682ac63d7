#include "service/mute_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace {

using testing_support::TempDir;

Tweet post(std::string author, std::string text) {
  return Tweet{.Text = std::move(text), .Lang = "en", .User = {std::move(author)}};
}

TEST(MuteListTest, MutesWordsPhrasesAndAccounts) {
  Tweet retweet = post("carol", "RT @dave: the match tonight");
  retweet.Retweeted = ReferencedPost{"dave", "the match tonight, live"};
  Tweet quote = post("carol", "look at this");
  quote.Quoted = ReferencedPost{"erin", "Spoilers for the finale"};
  Tweet photo = post("carol", "my lunch");
  photo.Media = {{MediaType::Photo, ""}, {MediaType::Photo, "A bowl of RAMEN"}};
  struct Case {
    const char* name;
    std::string list;
    Tweet tweet;
    bool muted;
  };
  const Case cases[] = {
      {"a word", "crypto\n", post("bob", "all in on crypto today"), true},
      {"letter case does not count", "Crypto", post("bob", "CRYPTO!"), true},
      {"a word is no part of another", "cat", post("bob", "concatenate the cats"), false},
      {"nor is a word's start", "cat", post("bob", "catalogue"), false},
      {"full case folding: ß is ss", "strasse", post("bob", "Die Straße ist zu"), true},
      {"Greek final sigma folds as sigma", "ΟΔΟΣ", post("bob", "μια οδος"), true},
      {"a phrase across a line break", "good  morning", post("bob", "Good\nmorning all"),
       true},
      {"a phrase whose words are apart", "good morning", post("bob", "good day, morning"),
       false},
      {"a hashtag with its sign", "#WorldCup", post("bob", "watching #worldcup"), true},
      {"the hashtag does not mute the word", "#worldcup", post("bob", "the worldcup"),
       false},
      {"a later occurrence on word boundaries", "art", post("bob", "the start of art"),
       true},
      {"Japanese matches inside a run of kana and kanji", "東京",
       post("bob", "東京都に行きます"), true},
      {"Thai, written without spaces", "แมว", post("bob", "ฉันรักแมวมาก"), true},
      {"an account by its screen name", "@Bob", post("bob", "hello"), true},
      {"an account's name is not a word in the text", "@bob", post("carol", "hello bob"),
       false},
      {"the retweeted author", "@dave", retweet, true},
      {"the retweeted text", "live", retweet, true},
      {"the quoted author", "@erin", quote, true},
      {"the quoted text", "spoilers", quote, true},
      {"an alt text", "ramen", photo, true},
      {"blank lines, spaces and CRLF around entries", "\n  \r\n\t lunch \r\n", photo,
       true},
      {"an @ that is no screen name is a phrase", "@ home", post("bob", "work @ home"),
       true},
      {"nothing in the list", "", post("bob", "anything"), false},
      {"no entry matches", "crypto\n@alice\n", post("bob", "a quiet day"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MuteList::parse(c.list);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list.value().mutes(c.tweet), c.muted);
  }
}

TEST(MuteListTest, LivesInTheConfigurationHome) {
  struct Case {
    const char* name;
    const char* configHome;
    const char* home;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME first", "/c", "/h", "/c/tweetvox/muted"},
      {"~/.config without it", nullptr, "/h", "/h/.config/tweetvox/muted"},
      {"an empty XDG_CONFIG_HOME is unset", "", "/h", "/h/.config/tweetvox/muted"},
      {"a relative XDG_CONFIG_HOME is ignored", "c", "/h", "/h/.config/tweetvox/muted"},
      {"neither", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(muteListPath(c.configHome, c.home), c.path);
  }
}

// Whatever is at the path, reading it ends with a list or one line, and
// never blocks.
TEST(MuteListTest, RefusesADamagedOrUnreadableFileWithOneLine) {
  TempDir dir;
  const std::string path = (dir.path() / "muted").string();
  const std::string refused = "nothing muted: " + path + ": ";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;  // empty for a list that mutes "crypto"
  };
  const Case cases[] = {
      {"a list", [&] { dir.write("muted", "crypto\n"); }, ""},
      {"no file is an empty list", [] {}, "none"},
      {"invalid UTF-8", [&] { dir.write("muted", "ok\ncaf\xe9\n"); },
       refused + "line 2 is not UTF-8 text"},
      {"a NUL byte", [&] { dir.write("muted", std::string("a\0b", 3)); },
       refused + "line 1 is not UTF-8 text"},
      {"a 1 MB line",
       [&] { dir.write("muted", "crypto\n" + std::string(1'000'000, 'x')); },
       refused + "line 2 is longer than 1024 bytes"},
      {"a file over 1 MiB of short lines",
       [&] {
         std::string lines;
         while (lines.size() <= kMaxMuteListBytes) lines += "word\n";
         dir.write("muted", lines);
       },
       refused + "too large"},
      {"a directory", [&] { std::filesystem::create_directory(path); },
       refused + "not a regular file"},
      {"a FIFO with no writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       refused + "not a regular file"},
      {"a file that cannot be read",
       [&] { dir.write("muted", "crypto\n", std::filesystem::perms::none); },
       ::geteuid() == 0 ? "" : refused + "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    auto list = readMuteList(path);
    if (c.error.empty() || c.error == "none") {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(list.value().empty(), c.error == "none");
      EXPECT_EQ(list.value().mutes(post("bob", "crypto")), c.error.empty());
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(), c.error);
    }
  }
}

}  // namespace
