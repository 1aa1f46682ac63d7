#include "voices/speech_dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

#include "speech_daemon.hpp"
#include "test_support.hpp"

namespace {

using testing_support::kPlayedBytesPerSecond;
using testing_support::PrivateSpeechDaemon;
using testing_support::ScopedEnv;
using Kind = SpeechEvent::Kind;

// Some four seconds of speech: long enough to be still speaking when
// someone else speaks up.
constexpr const char* kPost =
    "alice: The ferry to the island leaves at nine, so we meet at the harbour at half "
    "past eight.";

class SpeechDispatcherTest : public testing::Test {
 protected:
  SpeechDispatcherTest() : address_("SPEECHD_ADDRESS", daemon_.address()) {}

  static SpeechDispatcher connect(const char* name = "tweetvox") {
    auto connection = SpeechDispatcher::open(name, Autospawn::No);
    if (!connection) throw std::runtime_error(connection.error());
    return std::move(connection.value());
  }

  // Waits, in one poll as the playback loop would, until `event` has come
  // on `connection`, and returns every event until then; `alongside` (a
  // screen reader's connection) is driven meanwhile, its events kept.
  static std::vector<SpeechEvent> waitFor(SpeechDispatcher& connection, SpeechEvent event,
                                          SpeechDispatcher* alongside = nullptr,
                                          int seconds = 30) {
    std::vector<SpeechEvent> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::find(seen.begin(), seen.end(), event) == seen.end()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "no event " << static_cast<int>(event.What) << " for message "
                      << event.MessageId;
        break;
      }
      WaitSet set;
      connection.watch(set, SteadyClock::now());
      if (alongside) alongside->watch(set, SteadyClock::now());
      set.wakeBy(deadline);
      EXPECT_TRUE(::waitFor(set));
      connection.advance(set, SteadyClock::now());
      if (alongside) alongside->advance(set, SteadyClock::now());
      if (connection.lost()) {
        ADD_FAILURE() << connection.lost()->Message;
        break;
      }
      for (const SpeechEvent& e : connection.takeEvents()) seen.push_back(e);
    }
    return seen;
  }

  // Says `text` and returns how many bytes of sound it made.
  std::size_t playedFor(SpeechDispatcher& connection, const std::string& text,
                        SpeechMarkup markup = SpeechMarkup::Text) {
    std::size_t before = daemon_.soundCard().playedBytesOnceQuiet();
    auto id = connection.say(SpeechPriority::Text, text, markup);
    EXPECT_TRUE(id) << id.error();
    if (id) waitFor(connection, {Kind::Ended, id.value()});
    return daemon_.soundCard().playedBytesOnceQuiet() - before;
  }

  PrivateSpeechDaemon daemon_;
  ScopedEnv address_;
};

TEST_F(SpeechDispatcherTest, ReportsThatAPostBeganAndEndedAfterItWasHeard) {
  SpeechDispatcher connection = connect();
  auto id = connection.say(SpeechPriority::Text, "alice: hello");
  ASSERT_TRUE(id) << id.error();
  auto events = waitFor(connection, {Kind::Ended, id.value()});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (SpeechEvent{Kind::Began, id.value()}));
  // About half a second of speech reached the sound card.
  EXPECT_GT(daemon_.soundCard().playedBytesOnceQuiet(), 0.3 * kPlayedBytesPerSecond);
}

TEST_F(SpeechDispatcherTest, AScreenReaderCutsAPostShortAndIsHeardItself) {
  SpeechDispatcher tweetvox = connect();
  SpeechDispatcher screenReader = connect("orca");
  auto post = tweetvox.say(SpeechPriority::Text, kPost);
  ASSERT_TRUE(post) << post.error();
  waitFor(tweetvox, {Kind::Began, post.value()});
  auto spoken = screenReader.say(SpeechPriority::Message, "Terminal, new line");
  ASSERT_TRUE(spoken) << spoken.error();
  auto events = waitFor(tweetvox, {Kind::Cancelled, post.value()}, &screenReader);
  EXPECT_EQ(
      std::count(events.begin(), events.end(), SpeechEvent{Kind::Ended, post.value()}),
      0);
  auto heard = waitFor(screenReader, {Kind::Ended, spoken.value()});
  EXPECT_NE(
      std::find(heard.begin(), heard.end(), SpeechEvent{Kind::Began, spoken.value()}),
      heard.end());
}

TEST_F(SpeechDispatcherTest, CancelStopsThePostAtOnce) {
  SpeechDispatcher connection = connect();
  auto post = connection.say(SpeechPriority::Text, kPost);
  ASSERT_TRUE(post) << post.error();
  std::size_t before = daemon_.soundCard().playedBytesOnceQuiet(0);
  waitFor(connection, {Kind::Began, post.value()});
  ASSERT_TRUE(connection.cancel());
  waitFor(connection, {Kind::Cancelled, post.value()});
  // Of some four seconds, what was played before the cancel took effect.
  EXPECT_LT(daemon_.soundCard().playedBytesOnceQuiet() - before,
            1.0 * kPlayedBytesPerSecond);
}

TEST_F(SpeechDispatcherTest, SpeaksFasterAtAHigherRate) {
  SpeechDispatcher connection = connect();
  std::size_t atDefault = playedFor(connection, kPost);
  ASSERT_TRUE(connection.setRate(50));
  std::size_t atFifty = playedFor(connection, kPost);
  EXPECT_LE(atFifty, 0.6 * atDefault)
      << atFifty << " bytes at 50, " << atDefault << " at 0";
}

TEST_F(SpeechDispatcherTest, SpeaksEachPostInTheLanguageSetForIt) {
  SpeechDispatcher connection = connect();
  // Numbers are said in fewer syllables in Catalan than in English.
  const char* text = "17 17 17 17";
  ASSERT_TRUE(connection.setLanguage("en"));
  std::size_t english = playedFor(connection, text);
  ASSERT_TRUE(connection.setLanguage("ca"));
  std::size_t catalan = playedFor(connection, text);
  ASSERT_TRUE(connection.setLanguage("en"));
  // The same text in the same language takes as long each time, give or
  // take the sound card's last block; in another, it is another length.
  auto near = [](std::size_t a, std::size_t b) {
    return std::max(a, b) - std::min(a, b) < 4096;
  };
  EXPECT_TRUE(near(playedFor(connection, text), english));
  EXPECT_LT(catalan, 0.85 * english)
      << catalan << " bytes in Catalan, " << english << " in English";
}

// The daemon's espeak-ng switches voices inside one SSML document: the
// Japanese voice, which spells English words letter by letter, leaves them
// to the English voice, and the words take a fraction of the time.
TEST_F(SpeechDispatcherTest, SwitchesVoicesWithinAnSsmlDocument) {
  SpeechDispatcher connection = connect();
  ASSERT_TRUE(connection.setLanguage("ja"));
  const std::string words = "great deal";
  const std::string document = "<speak><voice name=\"en\">" + words + "</voice></speak>";
  std::size_t spelled = playedFor(connection, words);
  std::size_t switched = playedFor(connection, document, SpeechMarkup::Ssml);
  EXPECT_LT(switched, 0.5 * spelled)
      << switched << " bytes by the English voice, " << spelled << " spelled";
  // Markup given as text is read as text, never as markup.
  EXPECT_GT(playedFor(connection, document), spelled);
}

TEST_F(SpeechDispatcherTest, RefusesALanguageTagThatIsNoTag) {
  SpeechDispatcher connection = connect();
  for (const char* tag : {"", "en\r\nSPEAK", "en us", "x\xc3\xa9"}) {
    SCOPED_TRACE(tag);
    auto refused = connection.setLanguage(tag);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not a language tag"), std::string::npos);
  }
  // The connection still works: no stray command reached the daemon.
  auto id = connection.say(SpeechPriority::Text, "hi");
  ASSERT_TRUE(id) << id.error();
  waitFor(connection, {Kind::Ended, id.value()});
}

TEST(SpeechDispatcherOpenTest, SaysWhyThereIsNoDaemon) {
  testing_support::TempDir nowhere;
  ScopedEnv address("SPEECHD_ADDRESS",
                    "unix_socket:" + (nowhere.path() / "speechd.sock").string());
  auto connection = SpeechDispatcher::open("tweetvox", Autospawn::No);
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().find("cannot connect to speech-dispatcher at "),
            std::string::npos)
      << connection.error();
}

// Drives `connection` as the playback loop would until the events so far
// hold `event` (or until it is lost, or 20 s have passed), and returns them.
std::vector<SpeechEvent> driveUntil(SpeechDispatcher& connection,
                                    std::optional<SpeechEvent> event) {
  std::vector<SpeechEvent> seen;
  auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  while (!connection.lost() && SteadyClock::now() < deadline &&
         !(event && std::find(seen.begin(), seen.end(), *event) != seen.end())) {
    WaitSet set;
    connection.watch(set, SteadyClock::now());
    set.wakeBy(deadline);
    EXPECT_TRUE(waitFor(set));
    connection.advance(set, SteadyClock::now());
    for (const SpeechEvent& e : connection.takeEvents()) seen.push_back(e);
  }
  return seen;
}

void driveUntilLost(SpeechDispatcher& connection) {
  (void)driveUntil(connection, std::nullopt);
}

// Whatever the daemon does, the connection ends with one reason, and the
// process goes on.
TEST(SpeechDispatcherHostileTest, LosesTheConnectionToADaemonThatBreaksItsWord) {
  struct Case {
    const char* name;
    const char* then;
    int after;
    const char* reason;
  };
  const Case cases[] = {
      // Accepts, and never answers: libspeechd waited for ever.
      {"never answers", "silent", 0, "did not answer within 3 s"},
      // Freezes after the first message.
      {"freezes", "silent", 1, "did not answer within 3 s"},
      // libspeechd called exit(1) on this.
      {"garbage", "garbage", 0, "sent what is not its protocol"},
      {"dies mid-post", "die", 0, "closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::StandInSpeechDaemon daemon(c.then, c.after);
    ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
    auto opened = SpeechDispatcher::open("tweetvox", Autospawn::No);
    ASSERT_TRUE(opened) << opened.error();
    SpeechDispatcher& connection = opened.value();
    for (const char* text : {"one", "two"}) {
      ASSERT_TRUE(connection.say(SpeechPriority::Text, text));
    }
    driveUntilLost(connection);
    ASSERT_TRUE(connection.lost());
    EXPECT_NE(connection.lost()->Message.find(c.reason), std::string::npos)
        << connection.lost()->Message;
    EXPECT_FALSE(connection.say(SpeechPriority::Text, "three"));
  }
}

// Nothing in a text reaches the daemon as a command: each line that starts
// with a dot is given another, so that only the program ends the text.
TEST(SpeechDispatcherHostileTest, SendsATextWithLinesOfDotsAndCommandsAsText) {
  testing_support::StandInSpeechDaemon daemon;
  ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
  auto opened = SpeechDispatcher::open("tweetvox", Autospawn::No);
  ASSERT_TRUE(opened) << opened.error();
  SpeechDispatcher& connection = opened.value();
  auto id = connection.say(SpeechPriority::Text,
                           std::string("a\r\n.\r\nQUIT\n.hidden\0\nb", 21));
  ASSERT_TRUE(id) << id.error();
  (void)driveUntil(connection, SpeechEvent{Kind::Ended, id.value()});
  EXPECT_FALSE(connection.lost()) << connection.lost()->Message;
  std::string received = daemon.received();
  EXPECT_NE(received.find("SPEAK\r\na\r\n..\r\nQUIT\r\n..hidden\r\nb\r\n.\r\n"),
            std::string::npos)
      << received;
}

// A socket where the user's daemon would be, held by someone else, is not
// spoken to: they would hear every post, and answer as they like.
TEST(SpeechDispatcherHostileTest, RefusesASocketThatAnotherUserHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a daemon as another user";
  testing_support::StandInSpeechDaemon daemon("none", 0, 0.05, "nobody");
  ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
  auto opened = SpeechDispatcher::open("tweetvox", Autospawn::No);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("is held by another user (uid 65534)"),
            std::string::npos)
      << opened.error();
  EXPECT_EQ(daemon.received(), "");
}

TEST(SpeechDispatcherOpenTest, SpeaksOnlyThroughAUnixSocket) {
  ScopedEnv address("SPEECHD_ADDRESS", "inet_socket:127.0.0.1:6560");
  auto connection = SpeechDispatcher::open("tweetvox", Autospawn::No);
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().find("is not unix_socket:PATH"), std::string::npos)
      << connection.error();
}

// With no daemon at the user's own socket, one is started (its spawner
// awaited in the wait, as any child is), and spoken to once it listens. It
// is the user's, for every client, and outlives the program.
TEST(SpeechDispatcherOpenTest, StartsTheUsersOwnDaemonWhenNoneListens) {
  testing_support::NullSoundCard card(testing_support::NullSoundCard::Pace::Instant);
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "config/speech-dispatcher/modules");
  dir.write("config/speech-dispatcher/speechd.conf",
            "AudioOutputMethod \"alsa\"\n"
            "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
            "DefaultModule espeak-ng\n"
            "DefaultLanguage \"en\"\n");
  dir.write("config/speech-dispatcher/modules/espeak-ng.conf", "");
  std::filesystem::create_directory(dir.path() / "run");
  ScopedEnv noAddress("SPEECHD_ADDRESS", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv home("HOME", card.home().string());
  auto opened = SpeechDispatcher::open("tweetvox", Autospawn::Yes);
  ASSERT_TRUE(opened) << opened.error();
  auto id = opened.value().say(SpeechPriority::Text, "hello");
  ASSERT_TRUE(id);
  (void)driveUntil(opened.value(), SpeechEvent{Kind::Ended, id.value()});
  EXPECT_FALSE(opened.value().lost()) << opened.value().lost()->Message;
  std::filesystem::path pid =
      dir.path() / "run" / "speech-dispatcher" / "pid" / "speech-dispatcher.pid";
  ASSERT_TRUE(std::filesystem::exists(pid));
  ::kill(std::stoi(testing_support::readFile(pid)), SIGTERM);
}

}  // namespace
