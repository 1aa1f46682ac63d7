#include "config.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using testing_support::captureStdout;
using testing_support::ScopedChdir;
using testing_support::TempDir;

TEST(ConfigTest, DecodesWhatItCanAndLeavesTheRestEmpty) {
  struct Case {
    const char* name;
    std::string content;
    Config expected;
  };
  const Case cases[] = {
      {"all four",
       R"({"consumer_key":"a","consumer_secret":"b",
                       "access_token_key":"c","access_token_secret":"d"})",
       {"a", "b", "c", "d"}},
      {"upper-case names and an extra member",
       R"({"CONSUMER_KEY":"a","CONSUMER_SECRET":"b","ACCESS_TOKEN_KEY":"c",
           "ACCESS_TOKEN_SECRET":"d","comment":"ignored"})",
       {"a", "b", "c", "d"}},
      {"the exact name wins over another case",
       R"({"Consumer_Key":"wrong","consumer_key":"right"})",
       {"right", "", "", ""}},
      {"a number in consumer_key",
       R"({"consumer_key":42,"consumer_secret":"b",
                                        "access_token_key":"c","access_token_secret":"d"})",
       {"", "b", "c", "d"}},
      {"null and object values",
       R"({"consumer_key":null,"consumer_secret":{"x":"y"},
                                     "access_token_key":["c"],"access_token_secret":"d"})",
       {"", "", "", "d"}},
      {"UTF-8 and escapes kept",
       R"({"consumer_key":"k\u00e9y\n"})",
       {"k\xc3\xa9y\n", "", "", ""}},
      {"empty file", "", {}},
      {"not JSON", "consumer_key=a", {}},
      {"truncated object", R"({"consumer_key":"a")", {}},
      {"top-level array", R"([{"consumer_key":"a"}])", {}},
      {"top-level string", R"("consumer_key")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = decodeConfig(c.content);
    EXPECT_EQ(config.ConsumerKey, c.expected.ConsumerKey);
    EXPECT_EQ(config.ConsumerSecret, c.expected.ConsumerSecret);
    EXPECT_EQ(config.AccessTokenKey, c.expected.AccessTokenKey);
    EXPECT_EQ(config.AccessTokenSecret, c.expected.AccessTokenSecret);
  }
}

TEST(ConfigTest, TheShippedExampleHasFourPlaceholders) {
  Config config = decodeConfig(testing_support::readFile(testing_support::sourceDir() /
                                                         "examples/twitterConfig.json"));
  EXPECT_EQ(config.ConsumerKey, "YOUR-API-KEY");
  EXPECT_EQ(config.ConsumerSecret, "YOUR-API-KEY-SECRET");
  EXPECT_EQ(config.AccessTokenKey, "YOUR-ACCESS-TOKEN");
  EXPECT_EQ(config.AccessTokenSecret, "YOUR-ACCESS-TOKEN-SECRET");
}

const std::string& kProgress = testing_support::kProgressLines;

TEST(ConfigTest, ReadsTheFileInTheWorkingDirectoryAndReportsProgress) {
  TempDir dir;
  dir.write("twitterConfig.json", R"({"consumer_key":"a","consumer_secret":"b",
                                      "access_token_key":"c","access_token_secret":"d"})");
  ScopedChdir here(dir.path());
  std::optional<TimelineClient> client;
  EXPECT_EQ(captureStdout([&] { client = readConfigTokensAndConnect(); }), kProgress);
  EXPECT_EQ(client->credentials().ConsumerKey, "a");
  EXPECT_EQ(client->credentials().ConsumerSecret, "b");
  EXPECT_EQ(client->credentials().AccessTokenKey, "c");
  EXPECT_EQ(client->credentials().AccessTokenSecret, "d");
  EXPECT_EQ(client->endpoint().BaseUrl, "https://api.twitter.com/");
  EXPECT_EQ(client->endpoint().Connection.CaFile, "");
}

TEST(ConfigTest, AnUnreadableFileIsReportedAndLeavesEmptyCredentials) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string errorLine;
  };
  const Case cases[] = {
      {"no file", [](const TempDir&) {},
       "error: twitterConfig.json: No such file or directory\n"},
      {"a directory in its place",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.path() / "twitterConfig.json");
       },
       "error: twitterConfig.json: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    ScopedChdir here(dir.path());
    std::optional<TimelineClient> client;
    EXPECT_EQ(captureStdout([&] { client = readConfigTokensAndConnect(); }),
              c.errorLine + kProgress);
    EXPECT_EQ(client->credentials().ConsumerKey, "");
    EXPECT_EQ(client->credentials().AccessTokenSecret, "");
  }
}

}  // namespace
