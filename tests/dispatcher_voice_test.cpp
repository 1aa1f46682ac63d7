#include "voices/dispatcher_voice.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "playback/playback_loop.hpp"
#include "speech_daemon.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::kPlayedBytesPerSecond;
using testing_support::PrivateSpeechDaemon;
using testing_support::ScopedEnv;

// Some four seconds of speech.
constexpr const char* kPost =
    "alice: The ferry to the island leaves at nine, so we meet at the harbour at half "
    "past eight.";

class DispatcherVoiceTest : public testing::Test {
 protected:
  DispatcherVoiceTest() : address_("SPEECHD_ADDRESS", daemon_.address()) {}

  SpeechDispatcher connect(const char* name) {
    auto connection = SpeechDispatcher::open(name, Autospawn::No);
    if (!connection) throw std::runtime_error(connection.error());
    return std::move(connection.value());
  }

  std::size_t played() const { return daemon_.soundCard().playedBytesOnceQuiet(0); }
  std::size_t playedOnceQuiet() const {
    return daemon_.soundCard().playedBytesOnceQuiet();
  }

  // Drives `voice` as the playback loop would, until `done` holds (or 20 s).
  static void driveUntil(Voice& voice, const std::function<bool()>& done) {
    auto deadline = SteadyClock::now() + 20s;
    while (!done() && SteadyClock::now() < deadline) {
      WaitSet set;
      voice.watch(set, SteadyClock::now());
      set.wakeBy(SteadyClock::now() + 20ms);
      ASSERT_TRUE(waitFor(set));
      voice.advance(set, SteadyClock::now());
    }
    ASSERT_TRUE(done()) << "timed out";
  }
  void driveUntilSoundPlays(Voice& voice) {
    std::size_t before = played();
    driveUntil(voice, [&] { return played() > before + kPlayedBytesPerSecond / 2; });
  }

  // The bytes the post makes when nothing stops it.
  std::size_t wholePost(SpeechDispatcher& connection) {
    std::size_t before = playedOnceQuiet();
    auto voice = speechDispatcherVoice(connection, kPost, "en", 0);
    EXPECT_TRUE(PlaybackLoop(systemLoopHost()).run(voice.get()));
    EXPECT_FALSE(voice->report().Failed) << voice->report().Reason;
    return playedOnceQuiet() - before;
  }

  PrivateSpeechDaemon daemon_;
  ScopedEnv address_;
};

TEST_F(DispatcherVoiceTest, SpeaksThePostWholeInThePlaybackLoop) {
  SpeechDispatcher connection = connect("tweetvox");
  EXPECT_GT(wholePost(connection), 2 * kPlayedBytesPerSecond);
}

TEST_F(DispatcherVoiceTest, APostCutByTheScreenReaderIsHeardAgainAfterIt) {
  SpeechDispatcher tweetvox = connect("tweetvox");
  SpeechDispatcher screenReader = connect("orca");
  std::size_t whole = wholePost(tweetvox);
  std::size_t before = playedOnceQuiet();
  auto voice = speechDispatcherVoice(tweetvox, kPost, "en", 0);
  driveUntilSoundPlays(*voice);
  ASSERT_TRUE(screenReader.say(SpeechPriority::Message, "Terminal, new line"));
  driveUntil(*voice, [&] { return voice->ended(); });
  EXPECT_FALSE(voice->report().Failed) << voice->report().Reason;
  // Half a second and more of the post, the screen reader, then the whole
  // post again, one after another.
  std::size_t heard = playedOnceQuiet() - before;
  EXPECT_GT(heard, whole + kPlayedBytesPerSecond / 2 + kPlayedBytesPerSecond / 2)
      << heard << " bytes, the post alone " << whole;
}

TEST_F(DispatcherVoiceTest, PauseWaitsAndResumeSaysThePostFromItsStart) {
  SpeechDispatcher connection = connect("tweetvox");
  std::size_t whole = wholePost(connection);
  std::size_t before = playedOnceQuiet();
  auto voice = speechDispatcherVoice(connection, kPost, "en", 0);
  driveUntilSoundPlays(*voice);
  voice->pause();
  // Paused, it waits for the listener, its own cancel no reason to say the
  // post again.
  auto until = SteadyClock::now() + 1s;
  driveUntil(*voice, [&] { return SteadyClock::now() >= until; });
  EXPECT_FALSE(voice->ended());
  voice->resume();
  driveUntil(*voice, [&] { return voice->ended(); });
  EXPECT_GE(playedOnceQuiet() - before, whole + kPlayedBytesPerSecond / 2);
}

TEST_F(DispatcherVoiceTest, StopEndsTheVoiceWithinTheGrace) {
  SpeechDispatcher connection = connect("tweetvox");
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "speaking");
    auto voice = speechDispatcherVoice(connection, kPost, "en", 0);
    driveUntilSoundPlays(*voice);
    if (paused) voice->pause();
    auto stopped = SteadyClock::now();
    voice->stop(stopped);
    driveUntil(*voice, [&] { return voice->ended(); });
    EXPECT_LE(SteadyClock::now() - stopped, kEndingGrace + 100ms);
    EXPECT_FALSE(voice->report().Failed);
  }
}

TEST_F(DispatcherVoiceTest, ALanguageThatCannotBeSetIsTheVoicesFailure) {
  SpeechDispatcher connection = connect("tweetvox");
  auto voice = speechDispatcherVoice(connection, kPost, "en\r\nSPEAK", 0);
  EXPECT_TRUE(voice->ended());
  EXPECT_TRUE(voice->report().Failed);
  EXPECT_NE(voice->report().Reason.find("not a language tag"), std::string::npos)
      << voice->report().Reason;
}

TEST(DispatcherLanguageTest, SaysEachPostInTheLanguageTheShippedScriptWould) {
  struct Case {
    const char* tag;
    const char* language;
  };
  const Case cases[] = {
      {"en", "en"},
      {"ca", "ca"},
      {"pt-BR", "pt-BR"},
      // No language at all: the Catalan voice, as readCa.sh does.
      {"", "ca"},
      {"und", "ca"},
      {"zxx", "ca"},
      // The service's old tags, by the names the voices know.
      {"in", "id"},
      {"iw", "he"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(dispatcherLanguage(c.tag), c.language);
  }
}

}  // namespace
