#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "driver.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using testing_support::captureStdout;
using testing_support::environmentWith;
using testing_support::FakeTwitterApi;
using testing_support::TempDir;

const OAuthCredentials kCredentials{"ck-key", "cs-secret", "tk-key", "ts-secret"};
const std::string kCyan = "\x1b[36;1m";
const std::string kGreen = "\x1b[32;1m";
const std::string kReset = "\x1b[0m";
const std::string kFffd = "\xef\xbf\xbd";

// Speech stand-ins that log what they were asked to say and how many tweet
// headers the program had printed by then (its standard output is a file).
const std::string kHeadersSoFar =
    "n=$(grep -o $'\\e\\[36;1m' /proc/$PPID/fd/1 | wc -l)\n";
const std::string kLoggingFestival = "#!/bin/bash\ntext=$(cat)\n" + kHeadersSoFar +
                                     "echo \"festival $n $text\" >> speech.log\n";
const std::string kLoggingReadCa =
    kHeadersSoFar + "echo \"readCa $n $1\" >> speech.log\nprintf '[spoken] %s' \"$1\"\n";

class ShowTimelineTest : public testing::Test {
 protected:
  ShowTimelineTest()
      : here_(work_.path()),
        path_("PATH", (work_.path() / "bin").string() + ":/usr/bin:/bin") {
    std::filesystem::create_directory(work_.path() / "bin");
    testing_support::writeScript(work_.path() / "bin/festival", kLoggingFestival);
    testing_support::writeScript(work_.path() / "readCa.sh", kLoggingReadCa);
  }

  // Runs `showTimeline` against the loopback server answering `answer`.
  std::string show(const std::string& name, const json& answer, int& status) {
    FakeTwitterApi& api = FakeTwitterApi::instance();
    api.setCase(name, answer);
    std::filesystem::remove(work_.path() / "speech.log");
    return captureStdout(
        [&] { status = showTimeline(TimelineClient(kCredentials, api.endpoint(name))); });
  }

  std::string speechLog() const {
    return testing_support::readFile(work_.path() / "speech.log");
  }

 private:
  TempDir work_;
  testing_support::ScopedChdir here_;
  testing_support::ScopedEnv path_;
};

TEST_F(ShowTimelineTest, PrintsAndSpeaksEachTweet) {
  struct Case {
    const char* name;
    json answer;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"tweets",
       {{"status", 200}, {"body", R"([
          {"text":"hi https://t.co/x","lang":"en","user":{"screen_name":"alice"}},
          {"text":"two\nlines","lang":"","user":{"screen_name":"bob"}},
          {"text":"no author","lang":"ca","user":null}])"}},
       kCyan + "alice: hi https://t.co/x\n" + kReset + kGreen + "en\n" + kReset +  //
           kCyan + "bob: two\nlines\n" + kReset + kGreen + "\n" + kReset +         //
           "[spoken] bob: two\nlines\n" +                                          //
           kCyan + ": no author\n" + kReset + kGreen + "ca\n" + kReset +
           "[spoken] : no author\n",
       0},
      // Strangers' bytes cannot drive the terminal.
      {"controls",
       {{"status", 200},
        {"body", R"([{"text":"\u001b]0;title\u0007 \u009b2J\r","lang":"en",
                      "user":{"screen_name":"ev\u001b[8mil"}}])"}},
       kCyan + "ev" + kFffd + "[8mil: " + kFffd + "]0;title" + kFffd + " " + kFffd +
           "2J" + kFffd + "\n" + kReset + kGreen + "en\n" + kReset,
       0},
      {"empty", {{"status", 200}, {"body", "[]"}}, "", 0},
      {"refused",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"Bad \u001b[31m token","code":89}]})"}},
       "error: twitter api answered 401: Bad " + kFffd + "[31m token (code 89)\n",
       1},
      {"unreadable",
       {{"status", 200}, {"body", "{}"}},
       "error: twitter api sent an unreadable timeline\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    EXPECT_EQ(show(c.name, c.answer, status), c.output);
    EXPECT_EQ(status, c.status);
  }
}

// Each tweet is spoken after its own two lines and before the next tweet's.
TEST_F(ShowTimelineTest, SpeaksEachTweetBeforeShowingTheNext) {
  int status = -1;
  show("interleaving", {{"status", 200}, {"body", R"([
          {"text":"hi there https://t.co/x","lang":"en","user":{"screen_name":"alice"}},
          {"text":"bon dia","lang":"ca","user":{"screen_name":"bernat"}},
          {"text":"hola","lang":"es","user":{"screen_name":"carla"}}])"}},
       status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(speechLog(),
            "festival 1 alice: hi there\n"
            "readCa 2 bernat: bon dia\n"
            "readCa 3 carla: hola\n");
}

// The program as built, in a folder of its own. Its built-in host is out of
// reach here, so a proxy on a closed loopback port makes the fetch fail the
// same way everywhere.
TEST(ProgramTest, RunsInAnEmptyFolderAndReportsTheFailedFetch) {
  const std::string& banner = testing_support::kBannerLine;
  const std::string& progress = testing_support::kProgressLines;
  struct Case {
    const char* name;
    const char* config;  // null for no file
    std::string expectedStart;
  };
  const Case cases[] = {
      {"no credentials file", nullptr,
       banner + "error: twitterConfig.json: No such file or directory\n" + progress},
      {"with credentials", R"({"consumer_key":"a","consumer_secret":"b",
                               "access_token_key":"c","access_token_secret":"d"})",
       banner + progress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.config != nullptr) dir.write("twitterConfig.json", c.config);
    ProcessOutcome run = runProcess(
        ProcessSpec{.Program = testing_support::tweetvoxBinary().string(),
                    .Args = {"ignored", "--arguments"},
                    .Stdout = ChildStream::Capture,
                    .Stderr = ChildStream::Capture,
                    .WorkingDir = dir.path().string(),
                    .Environment = environmentWith({"HTTPS_PROXY=http://127.0.0.1:1"},
                                                   testing_support::kProxyVariables)});
    ASSERT_EQ(run.StartError, "");
    ASSERT_TRUE(WIFEXITED(run.WaitStatus));
    EXPECT_EQ(WEXITSTATUS(run.WaitStatus), 1);
    EXPECT_EQ(run.Err, "");
    ASSERT_EQ(run.Out.substr(0, c.expectedStart.size()), c.expectedStart);
    std::string last = run.Out.substr(c.expectedStart.size());
    EXPECT_TRUE(std::regex_match(
        last, std::regex("error: Failed to connect to 127\\.0\\.0\\.1 port 1 .*Couldn't "
                         "connect to server\n")))
        << last;
  }
}

}  // namespace
