#include "voices/speech_dispatcher.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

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

  // Waits, through the event descriptor as a poll loop would, until `event`
  // has come on `connection`, and returns every event until then.
  static std::vector<SpeechEvent> waitFor(SpeechDispatcher& connection, SpeechEvent event,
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
      pollfd fd{connection.eventFd(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
        for (const SpeechEvent& e : connection.takeEvents()) seen.push_back(e);
      }
    }
    return seen;
  }

  // Says `text` and returns how many bytes of sound it made.
  std::size_t playedFor(SpeechDispatcher& connection, const char* text) {
    std::size_t before = daemon_.soundCard().playedBytesOnceQuiet();
    auto id = connection.say(SpeechPriority::Text, text);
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
  auto events = waitFor(tweetvox, {Kind::Cancelled, post.value()});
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
  EXPECT_NE(connection.error().find("cannot connect to speech-dispatcher: "),
            std::string::npos)
      << connection.error();
}

}  // namespace
