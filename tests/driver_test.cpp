#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "driver.hpp"
#include "speech_daemon.hpp"
#include "system/signals.hpp"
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
using testing_support::ScopedEnv;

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
        path_("PATH", (work_.path() / "bin").string() + ":/usr/bin:/bin"),
        stateHome_("XDG_STATE_HOME", (work_.path() / "state").string()) {
    std::filesystem::create_directory(work_.path() / "bin");
    testing_support::writeScript(work_.path() / "bin/festival", kLoggingFestival);
    testing_support::writeScript(work_.path() / "readCa.sh", kLoggingReadCa);
  }

  // Runs `showTimeline` against the loopback server answering `answer`.
  std::string show(const std::string& name, const json& answer, RunEnd& status,
                   const RunOptions& options = {}) {
    FakeTwitterApi& api = FakeTwitterApi::instance();
    api.setCase(name, answer);
    std::filesystem::remove(work_.path() / "speech.log");
    // Each a first run: none goes the way an earlier one found.
    std::filesystem::remove_all(work_.path() / "state");
    return captureStdout(
        [&] {
          status =
              showTimeline(TimelineClient(kCredentials, api.endpoint(name)), options);
        },
        work_.path() / "stdout");
  }

  const std::filesystem::path& dir() const { return work_.path(); }

  // The listener's mute list is `muted`, or there is none.
  void writeMuteList(const std::optional<std::string>& muted) const {
    std::filesystem::remove_all(dir() / "config");
    if (!muted) return;
    std::filesystem::create_directories(dir() / "config/tweetvox");
    std::ofstream(dir() / "config/tweetvox/muted") << *muted;
  }

  // A file that the stand-in voice makes when it starts, for the answer to
  // wait for.
  static std::string waitingForAVoice() {
    return std::filesystem::absolute("voice.started").string();
  }

  std::string speechLog() const {
    return testing_support::readFile(work_.path() / "speech.log");
  }

 private:
  TempDir work_;
  testing_support::ScopedChdir here_;
  testing_support::ScopedEnv path_;
  testing_support::ScopedEnv stateHome_;
};

TEST_F(ShowTimelineTest, PrintsAndSpeaksEachTweet) {
  struct Case {
    const char* name;
    json answer;
    std::string output;
    RunEnd status;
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
       RunEnd::Done},
      // Strangers' bytes cannot drive the terminal.
      {"controls",
       {{"status", 200},
        {"body", R"([{"text":"\u001b]0;title\u0007 \u009b2J\r","lang":"en",
                      "user":{"screen_name":"ev\u001b[8mil"}}])"}},
       cyanLine("ev" + kFffd + "[8mil: " + kFffd + "]0;title" + kFffd + " " + kFffd +
                "2J" + kFffd) +
           greenLine("en"),
       RunEnd::Done},
      // A screen name and a language tag are one line; the text may be more.
      {"line breaks",
       {{"status", 200}, {"body", R"([{"text":"a\r\nb","lang":"e\nn",
                      "user":{"screen_name":"ev\nerror: fake"}}])"}},
       cyanLine("ev" + kFffd + "error: fake: a" + kFffd + "\nb") +
           // The voice hears a pause for each control, and the name on one line.
           greenLine("e" + kFffd + "n") + "[spoken] ev error: fake: a \nb\n",
       RunEnd::Done},
      {"empty", {{"status", 200}, {"body", "[]"}}, "", RunEnd::Done},
      {"refused",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"Bad \u001b[31m token","code":89}]})"}},
       "error: twitter api answered 401: Bad " + kFffd + "[31m token (code 89)\n",
       RunEnd::Failed},
      {"refused with a line feed",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"line1\nerror: injected","code":89}]})"}},
       "error: twitter api answered 401: line1" + kFffd + "error: injected (code 89)\n",
       RunEnd::Failed},
      {"unreadable",
       {{"status", 200}, {"body", "{}"}},
       "error: twitter api sent an unreadable timeline\n",
       RunEnd::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunEnd status = RunEnd::Terminated;
    EXPECT_EQ(show(c.name, c.answer, status), c.output);
    EXPECT_EQ(status, c.status);
  }
}

// Each tweet is spoken after its own two lines and before the next tweet's;
// the end of the timeline is said after the last.
TEST_F(ShowTimelineTest, SpeaksEachTweetBeforeShowingTheNext) {
  RunEnd status = RunEnd::Terminated;
  show("interleaving", {{"status", 200}, {"body", R"([
          {"text":"hi there https://t.co/x","lang":"en","user":{"screen_name":"alice"}},
          {"text":"bon dia","lang":"ca","user":{"screen_name":"bernat"}},
          {"text":"hola","lang":"es","user":{"screen_name":"carla"}}])"}},
       status);
  EXPECT_EQ(status, RunEnd::Done);
  EXPECT_EQ(speechLog(),
            "festival 1 alice: hi there\n"
            "readCa 2 bernat: bon dia\n"
            "readCa 3 carla: hola\n"
            "festival 3 That's all\n");
}

// The next English tweet's Festival starts while the current tweet is
// spoken, yet gets its text only after its own lines are shown.
TEST_F(ShowTimelineTest, StartsTheNextEnglishVoiceWhileOneSpeaks) {
  // Each voice speaks for half a second, long enough for the next to start
  // and note how many headers it saw.
  testing_support::writeScript(
      "bin/festival", "#!/bin/bash\n" + kHeadersSoFar +
                          "echo \"start $n\" >> speech.log\ntouch voice.started\n" +
                          kLoggingFestival.substr(kLoggingFestival.find('\n') + 1) +
                          "sleep 0.5\n");
  testing_support::writeScript("readCa.sh", kLoggingReadCa + "sleep 0.5\n");
  RunEnd status = RunEnd::Terminated;
  show("prestart", {{"status", 200}, {"wait_for", waitingForAVoice()}, {"body", R"([
          {"text":"A","lang":"en","user":{"screen_name":"a"}},
          {"text":"B","lang":"en","user":{"screen_name":"b"}},
          {"text":"C","lang":"ca","user":{"screen_name":"c"}},
          {"text":"D","lang":"en","user":{"screen_name":"d"}},
          {"text":"E","lang":"en-GB","user":{"screen_name":"e"}}])"}},
       status);
  EXPECT_EQ(status, RunEnd::Done);
  std::vector<std::string> starts;
  std::vector<std::string> speech;
  std::istringstream log(speechLog());
  for (std::string line; std::getline(log, line);) {
    (line.starts_with("start ") ? starts : speech).push_back(line);
  }
  EXPECT_EQ(speech, (std::vector<std::string>{"festival 1 a: A", "festival 2 b: B",
                                              "readCa 3 c: C", "festival 4 d: D",
                                              "readCa 5 e: E", "festival 5 That's all"}));
  // A's voice while the request was in flight, B's while A was shown, D's
  // while C was; the end's once E was spoken.
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts,
            (std::vector<std::string>{"start 0", "start 1", "start 3", "start 5"}));
}

// The voice started while the request is in flight serves the first English
// tweet if it comes next (waiting through each sentence of the one before),
// or says why there is none; otherwise it is ended unused, before any other
// voice starts, and reaped.
TEST_F(ShowTimelineTest,
       EndsTheVoiceStartedDuringTheRequestUnusedWhenNoEnglishComesNext) {
  // The answer comes only once this voice has started; the script notes
  // whether it is still there when a tweet reaches the script.
  testing_support::writeScript(
      "bin/festival",
      "#!/bin/bash\necho \"start $$\" >> speech.log\necho $$ > voice.pid\n"
      "touch voice.started\n" +
          kLoggingFestival.substr(kLoggingFestival.find('\n') + 1));
  testing_support::writeScript("readCa.sh",
                               "kill -0 \"$(cat voice.pid)\" 2>/dev/null && echo "
                               "'waiting voice there' >> speech.log\n" +
                                   kLoggingReadCa);
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"the first tweets are not English",
       {{"status", 200}, {"body", R"([
          {"text":"C","lang":"ca","user":{"screen_name":"c"}},
          {"text":"E","lang":"es","user":{"screen_name":"e"}}])"}},
       {"readCa 1 c: C", "readCa 2 e: E", "start", "festival 2 That's all"}},
      {"an English tweet after a Catalan one",
       {{"status", 200}, {"body", R"([
          {"text":"C","lang":"ca","user":{"screen_name":"c"}},
          {"text":"D","lang":"en","user":{"screen_name":"d"}}])"}},
       {"waiting voice there", "readCa 1 c: C", "festival 2 d: D", "start",
        "festival 2 That's all"}},
      {"an English tweet after a Catalan one of two sentences",
       {{"status", 200}, {"body", R"([
          {"text":"C. Again.","lang":"ca","user":{"screen_name":"c"}},
          {"text":"D","lang":"en","user":{"screen_name":"d"}}])"}},
       {"waiting voice there", "readCa 1 c: C.", "waiting voice there", "readCa 1 Again.",
        "festival 2 d: D", "start", "festival 2 That's all"}},
      {"an empty timeline",
       {{"status", 200}, {"body", "[]"}},
       {"festival 0 The timeline is empty"}},
      {"no timeline",
       {{"status", 401}, {"body", "{}"}},
       {"festival 0 The service refused the credentials"}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("voice.started");
    c.answer["wait_for"] = waitingForAVoice();
    RunEnd status = RunEnd::Terminated;
    show(c.name, c.answer, status);
    std::istringstream log(speechLog());
    std::string first;
    std::getline(log, first);
    ASSERT_TRUE(first.starts_with("start ")) << first;
    EXPECT_TRUE(testing_support::processGoneWithin(std::stoi(first.substr(6)), 0));
    std::vector<std::string> rest;
    for (std::string line; std::getline(log, line);) {
      rest.push_back(line.starts_with("start ") ? "start" : line);
    }
    EXPECT_EQ(rest, c.log);
  }
}

TEST_F(ShowTimelineTest, SpeaksWithAFreshVoiceWhenTheWaitingOneHasDied) {
  // A voice that gets no text within a second dies; the first gets its
  // text at once and speaks for two, so the one started ahead dies waiting.
  testing_support::writeScript(
      "bin/festival",
      "#!/bin/bash\nIFS= read -r -t 1 line || [[ -n $line ]] || exit 1\n"
      "echo \"$line\" >> speech.log\nsleep 2\n");
  RunEnd status = RunEnd::Terminated;
  std::string out = show("died", {{"status", 200}, {"body", R"([
          {"text":"A","lang":"en","user":{"screen_name":"a"}},
          {"text":"B","lang":"en","user":{"screen_name":"b"}}])"}},
                         status);
  EXPECT_EQ(status, RunEnd::Done);
  EXPECT_EQ(out, cyanLine("a: A") + greenLine("en") + cyanLine("b: B") + greenLine("en"));
  EXPECT_EQ(speechLog(), "a: A\nb: B\nThat's all\n");
}

// The rate reaches each voice as its own setting.
TEST_F(ShowTimelineTest, GivesEveryVoiceTheRate) {
  testing_support::writeScript(
      "bin/festival",
      "#!/bin/bash\ncat >/dev/null\necho \"festival $*\" >> speech.log\n");
  testing_support::writeScript("readCa.sh",
                               "echo \"readCa $TWEETVOX_RATE\" >> speech.log\n");
  RunEnd status = RunEnd::Terminated;
  show("rate", {{"status", 200}, {"body", R"([
          {"text":"A","lang":"en","user":{"screen_name":"a"}},
          {"text":"C","lang":"ca","user":{"screen_name":"c"}}])"}},
       status, RunOptions{.Rate = 50});
  EXPECT_EQ(status, RunEnd::Done);
  const std::string festival =
      "festival --heap 1500000 -b (Parameter.set 'Duration_Stretch 0.571) (tts_file "
      "\"-\" "
      "nil)\n";
  EXPECT_EQ(speechLog(), festival + "readCa 50\n" + festival);
}

// Through the daemon, the posts and the end are heard from it alone, and
// the posts' lines are not printed; without it, one line says so and the
// usual voices speak.
TEST_F(ShowTimelineTest, SpeaksThroughSpeechDispatcherWhenThereIsOne) {
  const json answer = {{"status", 200}, {"body", R"([
          {"text":"hi","lang":"en","user":{"screen_name":"alice"}},
          {"text":"bon dia","lang":"ca","user":{"screen_name":"bernat"}}])"}};
  {
    testing_support::PrivateSpeechDaemon daemon;
    ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
    RunEnd status = RunEnd::Terminated;
    EXPECT_EQ(show("beside", answer, status, RunOptions{.SpeechDispatcher = true}), "");
    EXPECT_EQ(status, RunEnd::Done);
    EXPECT_FALSE(std::filesystem::exists("speech.log"));
    // "alice: hi", "bernat: bon dia" and "That's all": some two seconds.
    EXPECT_GT(daemon.soundCard().playedBytesOnceQuiet(),
              1.5 * testing_support::kPlayedBytesPerSecond);
  }
  ScopedEnv nowhere(
      "SPEECHD_ADDRESS",
      "unix_socket:" + std::filesystem::absolute("no-daemon.sock").string());
  RunEnd status = RunEnd::Terminated;
  std::string out =
      show("no daemon", answer, status, RunOptions{.SpeechDispatcher = true});
  EXPECT_EQ(status, RunEnd::Done);
  std::string firstLine = out.substr(0, out.find('\n') + 1);
  EXPECT_TRUE(firstLine.starts_with("error: cannot connect to speech-dispatcher at "))
      << firstLine;
  EXPECT_TRUE(firstLine.ends_with(
      "; speaking with festival and readCa.sh instead (the daemon is in the package "
      "speech-dispatcher)\n"))
      << firstLine;
  EXPECT_EQ(out.substr(firstLine.size()),
            cyanLine("alice: hi") + greenLine("en") + cyanLine("bernat: bon dia") +
                greenLine("ca") + "[spoken] bernat: bon dia\n");
  EXPECT_EQ(speechLog(),
            "festival 1 alice: hi\nreadCa 2 bernat: bon dia\nfestival 2 That's all\n");
}

// A daemon that breaks its word, from the start or in the middle of the
// run, is one line; the post it was saying and everything after it are
// heard from the program's own voices, and the run ends as usual.
TEST_F(ShowTimelineTest, GoesOnWithItsOwnVoicesWhenTheDaemonFails) {
  const json answer = {{"status", 200}, {"body", R"([
          {"text":"hi","lang":"en","user":{"screen_name":"alice"}},
          {"text":"bon dia","lang":"ca","user":{"screen_name":"bernat"}}])"}};
  struct Case {
    const char* name;
    const char* then;
    int after;
    const char* reason;
    const char* heard;
  };
  const Case cases[] = {
      {"never answers", "silent", 0, "speech-dispatcher did not answer within 3 s",
       "festival 0 alice: hi\nreadCa 0 bernat: bon dia\nfestival 0 That's all\n"},
      {"garbage", "garbage", 0, "speech-dispatcher sent what is not its protocol",
       "festival 0 alice: hi\nreadCa 0 bernat: bon dia\nfestival 0 That's all\n"},
      // The first post heard through the daemon, which dies in the second.
      {"dies mid-post", "die", 1, "speech-dispatcher closed the connection",
       "readCa 0 bernat: bon dia\nfestival 0 That's all\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::StandInSpeechDaemon daemon(c.then, c.after);
    ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
    RunEnd status = RunEnd::Terminated;
    std::string out = show(c.name, answer, status, RunOptions{.SpeechDispatcher = true});
    EXPECT_EQ(status, RunEnd::Done);
    EXPECT_EQ(out, "error: " + std::string(c.reason) +
                       "; speaking with festival and readCa.sh instead\n"
                       "[spoken] bernat: bon dia\n");
    EXPECT_EQ(speechLog(), c.heard);
  }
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
      auto forwarding = TerminationForwarding::install();
      ASSERT_TRUE(forwarding) << forwarding.error();
      RunEnd status = RunEnd::Terminated;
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

// A post as both APIs send it, and the header it gets: a retweet shows its
// original whole, the three escapes are decoded, and nothing else changes.
TEST_F(ShowTimelineTest, ShowsTheWholePostOnBothApis) {
  struct Post {
    std::string Author;
    std::string Text;    // "text", cut at 140 characters by API v1.1
    std::string Note{};  // API v2's "note_tweet", when the post is long
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<Post> retweeted;
    std::optional<Post> quoted;
    std::string altText;  // a photo with this description, when not empty
    std::string header;
    std::string headerV1{};  // when API v1.1 cannot show what API v2 does
  };
  const std::string whole(250, 'w');
  const Case cases[] = {
      {"a retweet",
       "RT @orig: the original, cut \xe2\x80\xa6",
       Post{"orig", "the original, whole &amp; true"},
       {},
       "",
       "fan: RT @orig: the original, whole & true"},
      {"a long retweeted post",
       "RT @orig: " + whole.substr(0, 120) + "\xe2\x80\xa6",
       Post{"orig", whole.substr(0, 114) + "\xe2\x80\xa6 https://t.co/l", whole},
       {},
       "",
       "fan: RT @orig: " + whole,
       "fan: RT @orig: " + whole.substr(0, 114) + "\xe2\x80\xa6 https://t.co/l"},
      {"a quote",
       "so true https://t.co/q",
       {},
       Post{"wise", "the quoted post"},
       "",
       "fan: so true https://t.co/q"},
      {"a photo with alt text",
       "look https://t.co/p",
       {},
       {},
       "a cat on a mat",
       "fan: look https://t.co/p"},
      {"a retweet whose original was not sent",
       "RT @gone: cut \xe2\x80\xa6",
       {},
       {},
       "",
       "fan: RT @gone: cut \xe2\x80\xa6"},
      {"the three escapes, decoded once",
       "Tom &amp; Jerry &lt;3 &amp;lt;b&amp;gt; a&gt;b",
       {},
       {},
       "",
       "fan: Tom & Jerry <3 &lt;b&gt; a>b"},
      {"controls in the original are neutralised after decoding, its author on one line",
       "RT @orig: x",
       Post{"or\nig", "a\x1b[31m &lt;\x07\nnext"},
       {},
       "",
       "fan: RT @or" + kFffd + "ig: a" + kFffd + "[31m <" + kFffd + "\nnext"},
  };
  const json me = {{"status", 200},
                   {"body", json{{"data", {{"id", testing_support::kV2UserId}}}}.dump()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json v1 = {{"id_str", "1"},
               {"text", c.text},
               {"lang", "en"},
               {"user", {{"screen_name", "fan"}}}};
    json v2 = {{"id", "1"},
               {"text", c.text},
               {"lang", "en"},
               {"author_id", "7"},
               {"referenced_tweets", json::array()}};
    json users = json::array({{{"id", "7"}, {"username", "fan"}}});
    json posts = json::array();
    auto refer = [&](const char* type, const char* key, const Post& post,
                     const char* id) {
      v1[key] = {{"text", post.Text}, {"user", {{"screen_name", post.Author}}}};
      v2["referenced_tweets"].push_back({{"type", type}, {"id", id}});
      json included = {{"id", id}, {"text", post.Text}, {"author_id", post.Author}};
      if (!post.Note.empty()) included["note_tweet"] = {{"text", post.Note}};
      posts.push_back(included);
      users.push_back({{"id", post.Author}, {"username", post.Author}});
    };
    if (c.retweeted) refer("retweeted", "retweeted_status", *c.retweeted, "10");
    if (c.quoted) refer("quoted", "quoted_status", *c.quoted, "11");
    if (c.text.starts_with("RT @gone")) {
      v2["referenced_tweets"].push_back({{"type", "retweeted"}, {"id", "404"}});
    }
    json media = json::array();
    if (!c.altText.empty()) {
      v1["extended_entities"] = {
          {"media", {{{"type", "photo"}, {"ext_alt_text", c.altText}}}}};
      v2["attachments"] = {{"media_keys", {"3_1"}}};
      media.push_back({{"media_key", "3_1"}, {"type", "photo"}, {"alt_text", c.altText}});
    }
    const json v2Answer = {
        {"data", json::array({v2})},
        {"includes", {{"users", users}, {"tweets", posts}, {"media", media}}}};

    const std::string lines =
        cyanLine(c.headerV1.empty() ? c.header : c.headerV1) + greenLine("en");
    RunEnd status = RunEnd::Terminated;
    EXPECT_EQ(show(std::string(c.name) + " v1",
                   {{"status", 200}, {"body", json::array({v1}).dump()}}, status),
              lines);
    EXPECT_EQ(status, RunEnd::Done);
    EXPECT_EQ(show(std::string(c.name) + " v2",
                   testing_support::fallBackCase(
                       me, {{"status", 200}, {"body", v2Answer.dump()}}),
                   status),
              std::string(kFallBackNotice) + "\n" + cyanLine(c.header) + greenLine("en"));
    EXPECT_EQ(status, RunEnd::Done);
  }
}

// What the listener leaves out is neither shown nor spoken, and the end of
// the run says how many posts were muted.
TEST_F(ShowTimelineTest, LeavesOutWhatTheListenerDoesNotWant) {
  // YouTube's post, and Android's retweet of Google Play's.
  const std::string recorded = testing_support::readFile(
      std::filesystem::path(TWEETVOX_TEST_DATA) / "v1-home-timeline-tweepy.json");
  const json withReplies = {
      {"timeline",
       {{"posts",
         {{{"id", "1"}, {"text", "a post"}, {"author", "ann"}},
          {{"id", "2"}, {"text", "an answer"}, {"author", "ben"}, {"reply", true}}}}}}};
  struct Case {
    const char* name;
    json answer;
    RunOptions options;
    std::optional<std::string> muted;  // the mute file, when there is one
    std::vector<std::string> shown;    // the authors, in order
    std::string firstLine{};           // before the posts
    std::string lastLine{};            // after them
  };
  const Case cases[] = {
      {"everything", {{"body", recorded}}, {}, {}, {"YouTube", "Android"}},
      {"no retweets", {{"body", recorded}}, {.NoRetweets = true}, {}, {"YouTube"}},
      {"a muted word",
       {{"body", recorded}},
       {},
       "napping\n",
       {"Android"},
       "",
       "1 muted post\n"},
      {"the retweeted author muted",
       {{"body", recorded}},
       {},
       "@googleplay\n",
       {"YouTube"},
       "",
       "1 muted post\n"},
      {"both muted",
       {{"body", recorded}},
       {},
       "@YouTube\nwearables\n",
       {},
       "",
       "2 muted posts\n"},
      {"a damaged mute file mutes nothing",
       {{"body", recorded}},
       {},
       "caf\xe9\n",
       {"YouTube", "Android"},
       "error: nothing muted: " + (dir() / "config/tweetvox/muted").string() +
           ": line 1 is not UTF-8 text\n"},
      {"an entry of one no-break space mutes nothing, and is named",
       {{"body", recorded}},
       {},
       "wearables\n\u00a0\n",
       {"YouTube"},
       "error: " + (dir() / "config/tweetvox/muted").string() +
           ": line 2 has no letter or digit and is ignored\n",
       "1 muted post\n"},
      {"no replies", withReplies, {.NoReplies = true}, {}, {"ann"}},
      {"replies", withReplies, {}, {}, {"ben", "ann"}},
  };
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", (dir() / "config").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeMuteList(c.muted);
    RunEnd status = RunEnd::Terminated;
    std::string output =
        show(std::string("leaving out ") + c.name, c.answer, status, c.options);
    EXPECT_EQ(status, RunEnd::Done);
    std::vector<std::string> shown;
    const std::string header = "\x1b[36;1m";
    for (std::size_t at = output.find(header); at != std::string::npos;
         at = output.find(header, at + 1)) {
      std::size_t start = at + header.size();
      shown.push_back(output.substr(start, output.find(':', start) - start));
    }
    EXPECT_EQ(shown, c.shown) << output;
    EXPECT_EQ(output.rfind(c.firstLine, 0), 0u) << output;
    EXPECT_TRUE(output.ends_with(c.lastLine)) << output;
    // Every post shown is spoken, a sentence a line, each line after the
    // count of posts shown so far, and then the phrase that ends the run.
    std::string spoken = speechLog();
    std::vector<std::string> lines;
    std::istringstream log(spoken);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    std::set<std::string> posts;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      std::istringstream fields(lines[i]);
      std::string voice, shownSoFar;
      fields >> voice >> shownSoFar;
      posts.insert(shownSoFar);
    }
    EXPECT_EQ(posts.size(), c.shown.size()) << spoken;
    // Each author by a word of their post, as the voice says it.
    const std::pair<const char*, const char*> said[] = {{"YouTube", "napping"},
                                                        {"Android", "wearables"},
                                                        {"ann", "a post"},
                                                        {"ben", "an answer"}};
    for (const auto& [author, words] : said) {
      bool isShown = std::find(c.shown.begin(), c.shown.end(), author) != c.shown.end();
      EXPECT_EQ(spoken.find(words) != std::string::npos, isShown) << author << spoken;
    }
  }
}

// Beside a screen reader, which reads every line aloud, only error lines
// are printed: what else the run has to tell is said once, through the
// daemon, and not printed as well.
TEST_F(ShowTimelineTest, BesideAScreenReaderSaysWhatItWouldOtherwisePrint) {
  const std::string recorded = testing_support::readFile(
      std::filesystem::path(TWEETVOX_TEST_DATA) / "v1-home-timeline-tweepy.json");
  struct Case {
    const char* name;
    json answer;
    RunOptions options;
    std::optional<std::string> muted;  // the mute file, when there is one
    std::string shown;
    std::vector<std::string> said;  // through the daemon, in this order
  };
  const Case cases[] = {
      {"muted posts",
       {{"body", recorded}},
       {.SpeechDispatcher = true},
       "@YouTube\nwearables\n",
       "",
       {"2 muted posts", "That's all"}},
      {"nothing new",
       {{"body", "[]"}},
       {.OnlyNew = true, .SpeechDispatcher = true},
       {},
       "",
       {"No new tweets"}},
      {"a damaged mute file",
       {{"body", "[]"}},
       {.SpeechDispatcher = true},
       "caf\xe9\n",
       "error: nothing muted: " + (dir() / "config/tweetvox/muted").string() +
           ": line 1 is not UTF-8 text\n",
       {"The timeline is empty"}},
  };
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", (dir() / "config").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeMuteList(c.muted);
    testing_support::StandInSpeechDaemon daemon;
    ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
    RunEnd status = RunEnd::Terminated;
    EXPECT_EQ(show(std::string("beside ") + c.name, c.answer, status, c.options), c.shown);
    EXPECT_EQ(status, RunEnd::Done);
    std::string received = daemon.received();
    std::size_t at = 0;
    for (const std::string& sentence : c.said) {
      at = received.find("SPEAK\r\n" + sentence + "\r\n.\r\n", at);
      EXPECT_NE(at, std::string::npos) << sentence << " in " << received;
    }
  }
}

}  // namespace
