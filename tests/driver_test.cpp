#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>

#include "driver.hpp"
#include "termination.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using testing_support::captureStdout;
using testing_support::FakeTwitterApi;
using testing_support::TempDir;

using testing_support::cyanLine;
using testing_support::greenLine;
using testing_support::kCredentials;
using testing_support::kFffd;

// Speech stand-ins that log what they were asked to say and how many tweet
// headers the program had printed by then, in the file that its standard
// output goes to.
const std::string kHeadersSoFar = "n=$(grep -o $'\\e\\[36;1m' stdout | wc -l)\n";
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
        [&] { status = showTimeline(TimelineClient(kCredentials, api.endpoint(name))); },
        work_.path() / "stdout");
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
       cyanLine("alice: hi https://t.co/x") + greenLine("en") +  //
           cyanLine("bob: two\nlines") + greenLine("") +         //
           "[spoken] bob: two\nlines\n" +                        //
           cyanLine(": no author") + greenLine("ca") + "[spoken] : no author\n",
       0},
      // Strangers' bytes cannot drive the terminal.
      {"controls",
       {{"status", 200},
        {"body", R"([{"text":"\u001b]0;title\u0007 \u009b2J\r","lang":"en",
                      "user":{"screen_name":"ev\u001b[8mil"}}])"}},
       cyanLine("ev" + kFffd + "[8mil: " + kFffd + "]0;title" + kFffd + " " + kFffd +
                "2J" + kFffd) +
           greenLine("en"),
       0},
      // A screen name and a language tag are one line; the text may be more.
      {"line breaks",
       {{"status", 200}, {"body", R"([{"text":"a\r\nb","lang":"e\nn",
                      "user":{"screen_name":"ev\nerror: fake"}}])"}},
       cyanLine("ev" + kFffd + "error: fake: a" + kFffd + "\nb") +
           greenLine("e" + kFffd + "n") + "[spoken] ev\nerror: fake: a" + kFffd + "\nb\n",
       0},
      {"empty", {{"status", 200}, {"body", "[]"}}, "", 0},
      {"refused",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"Bad \u001b[31m token","code":89}]})"}},
       "error: twitter api answered 401: Bad " + kFffd + "[31m token (code 89)\n",
       1},
      {"refused with a line feed",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"line1\nerror: injected","code":89}]})"}},
       "error: twitter api answered 401: line1" + kFffd + "error: injected (code 89)\n",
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

// The next English tweet's Festival starts while the current tweet is
// spoken, yet gets its text only after its own lines are shown.
TEST_F(ShowTimelineTest, StartsTheNextEnglishVoiceWhileOneSpeaks) {
  // Each voice speaks for half a second, long enough for the next to start
  // and note how many headers it saw.
  testing_support::writeScript(
      "bin/festival",
      "#!/bin/bash\n" + kHeadersSoFar + "echo \"start $n\" >> speech.log\n" +
          kLoggingFestival.substr(kLoggingFestival.find('\n') + 1) + "sleep 0.5\n");
  testing_support::writeScript("readCa.sh", kLoggingReadCa + "sleep 0.5\n");
  int status = -1;
  show("prestart", {{"status", 200}, {"body", R"([
          {"text":"A","lang":"en","user":{"screen_name":"a"}},
          {"text":"B","lang":"en","user":{"screen_name":"b"}},
          {"text":"C","lang":"ca","user":{"screen_name":"c"}},
          {"text":"D","lang":"en","user":{"screen_name":"d"}},
          {"text":"E","lang":"en-GB","user":{"screen_name":"e"}}])"}},
       status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> starts;
  std::vector<std::string> speech;
  std::istringstream log(speechLog());
  for (std::string line; std::getline(log, line);) {
    (line.starts_with("start ") ? starts : speech).push_back(line);
  }
  EXPECT_EQ(speech, (std::vector<std::string>{"festival 1 a: A", "festival 2 b: B",
                                              "readCa 3 c: C", "festival 4 d: D",
                                              "readCa 5 e: E"}));
  // A's voice and B's, both while A was shown; D's while C was.
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::string>{"start 1", "start 1", "start 3"}));
}

TEST_F(ShowTimelineTest, SaysWhenAWaitingVoiceHasDied) {
  // A voice that gets no text within a second dies; the first gets its
  // text at once and speaks for two, so the one started ahead dies waiting.
  testing_support::writeScript(
      "bin/festival",
      "#!/bin/bash\nIFS= read -r -t 1 line || [[ -n $line ]] || exit 1\n"
      "cat > /dev/null\nsleep 2\n");
  int status = -1;
  std::string out = show("died", {{"status", 200}, {"body", R"([
          {"text":"A","lang":"en","user":{"screen_name":"a"}},
          {"text":"B","lang":"en","user":{"screen_name":"b"}}])"}},
                         status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, cyanLine("a: A") + greenLine("en") + cyanLine("b: B") + greenLine("en") +
                     "error\n");
}

// Ended while a tweet is spoken, the run stops after that tweet: the voice
// speaking and the one started ahead are ended and reaped, and nothing more
// is said or printed, not even that the voice failed.
TEST_F(ShowTimelineTest, StopsAfterTheTweetBeingSpokenWhenEnded) {
  // Each voice notes its pid; the one given the first tweet ends the program,
  // once the next one has started, and speaks on.
  const std::string kEndingVoice =
      "if [[ $text == *first* ]]; then\n"
      "  while [[ $(wc -l < voice.pids) -lt 2 ]]; do sleep 0.05; done\n"
      "  kill -TERM $PPID; sleep 30\n"
      "fi\n";
  testing_support::writeScript(
      "bin/festival", "#!/bin/bash\necho $$ >> voice.pids\ntext=$(cat)\n" + kEndingVoice);
  testing_support::writeScript("readCa.sh",
                               "echo $$ >> voice.pids\ntext=$1\n" + kEndingVoice);
  struct Case {
    const char* name;
    const char* lang;
  };
  const Case cases[] = {{"Festival speaks", "en"}, {"readCa.sh speaks", "ca"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("voice.pids");
    std::string out;
    {
      TerminationForwarding forwarding;
      int status = -1;
      out = show(c.name,
                 {{"status", 200},
                  {"body", R"([
          {"text":"first","lang":")" +
                               std::string(c.lang) + R"(","user":{"screen_name":"a"}},
          {"text":"second","lang":"en","user":{"screen_name":"b"}},
          {"text":"third","lang":"en","user":{"screen_name":"c"}}])"}},
                 status);
      EXPECT_EQ(pendingTermination(), SIGTERM);
    }
    EXPECT_EQ(out, cyanLine("a: first") + greenLine(c.lang));
    std::vector<pid_t> voices = testing_support::readPids("voice.pids");
    // The voice speaking and the second tweet's, started ahead.
    EXPECT_EQ(voices.size(), 2u);
    for (pid_t pid : voices) {
      EXPECT_TRUE(testing_support::processGoneWithin(pid, 0)) << "pid " << pid;
    }
  }
}

}  // namespace
