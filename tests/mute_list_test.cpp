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
      // Compared composed: one character or a letter and its accent.
      {"a composed entry, a decomposed post", "caf\u00e9",
       post("bob", "the cafe\u0301 is open"), true},
      {"a decomposed entry, a composed post", "CAFE\u0301",
       post("bob", "the caf\u00e9 is open"), true},
      {"no-break spaces around an entry", "\u00a0crypto\u00a0", post("bob", "crypto!"),
       true},
      // Entries of one space or punctuation alone would mute every post.
      {"a no-break space alone", "\u00a0\n", post("bob", "a quiet day"), false},
      {"an ideographic space alone", "\u3000\n", post("bob", "a quiet day"), false},
      {"a full stop alone", ".\n", post("bob", "a quiet day."), false},
      {"punctuation and symbols alone", "...!?\n#\n@\n\u2014\n",
       post("bob", "wait... what?! #\u2014 @"), false},
      {"a digit is enough", "2\n", post("bob", "part 2 of 3"), true},
      {"a letter of any script is enough", "\u05d0\n", post("bob", "\u05d0 \u05d1"),
       true},
      // One pass finds any of many entries, the shorter inside the longer.
      {"the last of many entries", "alpha\nbeta\ngamma\ndelta\nepsilon\n",
       post("bob", "on the epsilon line"), true},
      {"a short entry within a longer one that does not match", "he\nhers\n",
       post("bob", "she said hi to her and him; he left"), true},
      {"an entry that ends inside another's end", "ushers\nshe\nhe\n",
       post("bob", "the ushe rs"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MuteList::parse(c.list);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list.value().mutes(c.tweet), c.muted);
  }
}

// An entry with no letter or digit is left out, and one line says which.
TEST(MuteListTest, NamesTheEntriesItLeavesOut) {
  struct Case {
    const char* name;
    std::string list;
    std::string line;  // for the file "muted"
  };
  std::string many;
  for (int i = 0; i < 1000; ++i) many += ".\n";
  const Case cases[] = {
      {"none", "crypto\n\n  \n", ""},
      {"one", "crypto\n\u00a0\n", "muted: line 2 has no letter or digit and is ignored"},
      {"three", ".\ncrypto\n\u3000\n!!\n",
       "muted: lines 1, 3 and 4 have no letter or digit and are ignored"},
      {"a thousand", many,
       "muted: lines 1, 2, 3, 4, 5 and 995 more have no letter or digit and are "
       "ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MuteList::parse(c.list);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(ignoredEntriesLine(list.value(), "muted"), c.line);
  }
}

// However many the entries, each is found, and nothing else: the folded
// entries of a large list against posts that hold some of them.
TEST(MuteListTest, FindsAnyOfAHundredThousandEntries) {
  std::string entries;
  for (int i = 0; i < 100'000; ++i) entries += "word" + std::to_string(i) + "x\n";
  auto list = MuteList::parse(entries);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list.value().mutes(post("bob", "a WORD99999X at the end")));
  EXPECT_TRUE(list.value().mutes(post("bob", "word0x")));
  EXPECT_FALSE(list.value().mutes(post("bob", "word100000x word5 word77xx")));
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
