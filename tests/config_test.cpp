#include "service/config.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using testing_support::captureStdout;
using testing_support::ScopedChdir;
using testing_support::TempDir;

TEST(ConfigTest, DecodesWhatItCanAndLeavesTheRestEmpty) {
  const std::string notAnObject = "not a JSON object";
  struct Case {
    const char* name;
    std::string content;
    Config expected;
    std::string problem;
  };
  const Case cases[] = {
      {"all four",
       R"({"consumer_key":"a","consumer_secret":"b",
                       "access_token_key":"c","access_token_secret":"d"})",
       {"a", "b", "c", "d"},
       ""},
      {"upper-case names and an extra member",
       R"({"CONSUMER_KEY":"a","CONSUMER_SECRET":"b","ACCESS_TOKEN_KEY":"c",
           "ACCESS_TOKEN_SECRET":"d","comment":"ignored"})",
       {"a", "b", "c", "d"},
       ""},
      {"empty strings are strings",
       R"({"consumer_key":"","consumer_secret":"","access_token_key":"",
           "access_token_secret":""})",
       {"", "", "", ""},
       ""},
      {"the exact name wins over another case",
       R"({"Consumer_Key":"wrong","consumer_key":"right"})",
       {"right", "", "", ""},
       "no string for consumer_secret, access_token_key, access_token_secret"},
      {"a number in consumer_key",
       R"({"consumer_key":42,"consumer_secret":"b",
                                        "access_token_key":"c","access_token_secret":"d"})",
       {"", "b", "c", "d"},
       "no string for consumer_key"},
      {"null and object values",
       R"({"consumer_key":null,"consumer_secret":{"x":"y"},
                                     "access_token_key":["c"],"access_token_secret":"d"})",
       {"", "", "", "d"},
       "no string for consumer_key, consumer_secret, access_token_key"},
      {"UTF-8 and escapes kept",
       R"({"consumer_key":"k\u00e9y\n"})",
       {"k\xc3\xa9y\n", "", "", ""},
       "no string for consumer_secret, access_token_key, access_token_secret"},
      {"empty file", "", {}, notAnObject},
      {"not JSON", "consumer_key=a", {}, notAnObject},
      {"truncated object", R"({"consumer_key":"a")", {}, notAnObject},
      {"cut after a member", R"({"consumer_key": "x",)", {}, notAnObject},
      {"top-level array", R"([{"consumer_key":"a"}])", {}, notAnObject},
      {"top-level string", R"("consumer_key")", {}, notAnObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedConfig decoded = decodeConfigReportingProblems(c.content);
    const Config& config = decoded.Credentials;
    EXPECT_EQ(config.ConsumerKey, c.expected.ConsumerKey);
    EXPECT_EQ(config.ConsumerSecret, c.expected.ConsumerSecret);
    EXPECT_EQ(config.AccessTokenKey, c.expected.AccessTokenKey);
    EXPECT_EQ(config.AccessTokenSecret, c.expected.AccessTokenSecret);
    EXPECT_EQ(decoded.Problem, c.problem);
  }
}

TEST(ConfigTest, TheShippedExampleHasFourPlaceholders) {
  DecodedConfig decoded = decodeConfigReportingProblems(testing_support::readFile(
      testing_support::sourceDir() / "examples/twitterConfig.json"));
  EXPECT_EQ(decoded.Problem, "");
  const Config& config = decoded.Credentials;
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

TEST(ConfigTest, SaysWhyTheFileGaveNoCredentials) {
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
       "error: twitterConfig.json: not a regular file\n"},
      // Read, but no credentials in it: said in the same place.
      {"cut short",
       [](const TempDir& d) {
         d.write("twitterConfig.json", R"({"consumer_key": "x",)");
       },
       "error: twitterConfig.json: not a JSON object\n"},
      {"members missing",
       [](const TempDir& d) {
         d.write("twitterConfig.json", R"({"consumer_secret":"s"})");
       },
       "error: twitterConfig.json: no string for consumer_key, access_token_key, "
       "access_token_secret\n"},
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

// A file larger than any credentials is refused, not read into memory.
TEST(ConfigTest, ReadsAFileOfUpTo1MiB) {
  const std::string credentials = R"({"consumer_key":"a","consumer_secret":"b",
                                      "access_token_key":"c","access_token_secret":"d"})";
  struct Case {
    const char* name;
    std::size_t size;
    std::string errorLine;
    std::string consumerKey;
  };
  const Case cases[] = {
      {"1 MiB", std::size_t{1} << 20, "", "a"},
      {"a byte more", (std::size_t{1} << 20) + 1,
       "error: twitterConfig.json: too large\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // White space after the object pads the file to its size.
    dir.write("twitterConfig.json",
              credentials + std::string(c.size - credentials.size(), ' '));
    ScopedChdir here(dir.path());
    std::optional<TimelineClient> client;
    EXPECT_EQ(captureStdout([&] { client = readConfigTokensAndConnect(); }),
              c.errorLine + kProgress);
    EXPECT_EQ(client->credentials().ConsumerKey, c.consumerKey);
  }
}

}  // namespace
