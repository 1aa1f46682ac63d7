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

  // Drives `voice` as the playback loop would, until `done` holds (or 20 s),
  // and `alongside` (a screen reader's connection) with it.
  static void driveUntil(Voice& voice, const std::function<bool()>& done,
                         SpeechDispatcher* alongside = nullptr) {
    auto deadline = SteadyClock::now() + 20s;
    while (!done() && SteadyClock::now() < deadline) {
      WaitSet set;
      voice.watch(set, SteadyClock::now());
      if (alongside) alongside->watch(set, SteadyClock::now());
      set.wakeBy(SteadyClock::now() + 20ms);
      ASSERT_TRUE(waitFor(set));
      voice.advance(set, SteadyClock::now());
      if (alongside) {
        alongside->advance(set, SteadyClock::now());
        (void)alongside->takeEvents();
      }
    }
    ASSERT_TRUE(done()) << "timed out";
  }
  void driveUntilSoundPlays(Voice& voice) {
    std::size_t before = played();
    driveUntil(voice, [&] { return played() > before + kPlayedBytesPerSecond / 2; });
  }

  // The bytes `text` makes, said to its end with nothing to stop it.
  std::size_t wholePost(SpeechDispatcher& connection, const std::string& text = kPost) {
    std::size_t before = playedOnceQuiet();
    auto voice = speechDispatcherVoice(connection, text, "en", 0);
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
  driveUntil(*voice, [&] { return voice->ended(); }, &screenReader);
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

// A post cut by the screen reader goes on from the sentence it was in: what
// was heard to its end is not said again.
TEST_F(DispatcherVoiceTest, APostCutByTheScreenReaderGoesOnFromItsSentence) {
  constexpr const char* kFirst =
      "alice: The ferry to the island leaves at nine in the morning, from the old "
      "pier.";
  const std::string post = std::string(kFirst) +
                           " So we meet at the harbour at half past eight, near the "
                           "cafe. Bring a coat!";
  SpeechDispatcher tweetvox = connect("tweetvox");
  SpeechDispatcher screenReader = connect("orca");
  const std::size_t first = wholePost(tweetvox, kFirst);
  const std::size_t whole = wholePost(tweetvox, post);
  std::size_t before = playedOnceQuiet();
  auto voice = speechDispatcherVoice(tweetvox, post, "en", 0);
  // Into the second sentence, half a second.
  driveUntil(*voice, [&] { return played() > before + first + kPlayedBytesPerSecond / 2; });
  ASSERT_TRUE(screenReader.say(SpeechPriority::Message, "Terminal"));
  driveUntil(*voice, [&] { return voice->ended(); }, &screenReader);
  EXPECT_FALSE(voice->report().Failed) << voice->report().Reason;
  // Beyond the whole post: half a second of the second sentence, and the
  // screen reader; said again from its start, the first sentence as well.
  std::size_t extra = playedOnceQuiet() - before - whole;
  EXPECT_LT(extra, first) << extra << " bytes more than the post; its first sentence "
                          << first;
}

// A new pace, given with the post paused, goes on from the sentence heard:
// the sentences before it are not said again, and the rest is faster.
TEST_F(DispatcherVoiceTest, ANewPaceGoesOnFromTheSentenceHeard) {
  constexpr const char* kFirst =
      "alice: The ferry to the island leaves at nine in the morning, from the old "
      "pier.";
  const std::string post = std::string(kFirst) +
                           " So we meet at the harbour at half past eight, near the "
                           "cafe. Bring a coat, and something to read on the way!";
  SpeechDispatcher connection = connect("tweetvox");
  const std::size_t first = wholePost(connection, kFirst);
  const std::size_t whole = wholePost(connection, post);
  std::size_t before = playedOnceQuiet();
  auto voice = speechDispatcherVoice(connection, post, "en", 0);
  // Into the second sentence, half a second.
  driveUntil(*voice, [&] { return played() > before + first + kPlayedBytesPerSecond / 2; });
  voice->pause();
  voice->setRate(100, SteadyClock::now());
  voice->resume();
  driveUntil(*voice, [&] { return voice->ended(); });
  EXPECT_FALSE(voice->report().Failed) << voice->report().Reason;
  std::size_t heard = playedOnceQuiet() - before;
  EXPECT_GT(heard, first + kPlayedBytesPerSecond / 2);
  // Its sentence said again at the old pace, or the first one, would make
  // it longer than the whole post; at two and a half times the pace, the
  // rest is short enough for the sentence said twice.
  EXPECT_LT(heard, whole) << heard << " of " << whole;
}

// However the daemon breaks its word, the post's voice ends, failed, with
// the reason, and the connection is given up on; stopped meanwhile (q, or
// a signal), it ends within the grace.
TEST(DispatcherVoiceHostileTest, EndsWhateverTheDaemonDoes) {
  struct Case {
    const char* name;
    const char* then;
    const char* reason;
  };
  const Case cases[] = {
      {"never answers", "silent", "did not answer within 3 s"},
      {"garbage", "garbage", "sent what is not its protocol"},
      {"dies mid-post", "die", "closed the connection"},
      // Answers, begins the post, and never ends it.
      {"never ends", "no-end", "did not end a post within 1 s"},
  };
  for (const Case& c : cases) {
    for (bool stopped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stopped ? ", stopped" : ""));
      testing_support::StandInSpeechDaemon daemon(c.then);
      ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
      auto opened = SpeechDispatcher::open("tweetvox", Autospawn::No);
      ASSERT_TRUE(opened) << opened.error();
      // The bound of a post is a minute and more; here, short.
      auto voice =
          speechDispatcherVoice(opened.value(), kPost, "en", 0, SpeechPriority::Text,
                                std::string_view(c.then) == "no-end"
                                    ? std::optional(1000ms)
                                    : std::nullopt);
      if (stopped) voice->stop(SteadyClock::now());
      auto started = SteadyClock::now();
      ASSERT_TRUE(PlaybackLoop(systemLoopHost()).run(voice.get()));
      EXPECT_TRUE(voice->ended());
      if (stopped) {
        EXPECT_FALSE(voice->report().Failed) << voice->report().Reason;
        EXPECT_LE(SteadyClock::now() - started, kEndingGrace + 200ms);
        continue;
      }
      EXPECT_TRUE(voice->report().Failed);
      EXPECT_NE(voice->report().Reason.find(c.reason), std::string::npos)
          << voice->report().Reason;
      ASSERT_TRUE(opened.value().lost());
    }
  }
}

// A screen reader that speaks every few tenths of a second cuts the post
// each time: after the first cut it is said again at once, then it waits
// longer each time for the screen reader to be done, instead of starting
// again twenty times in ten seconds.
TEST(DispatcherVoiceHostileTest, WaitsLongerEachTimeItIsCutAgain) {
  testing_support::StandInSpeechDaemon daemon("cut", 0, 0.1);
  ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
  auto opened = SpeechDispatcher::open("tweetvox", Autospawn::No);
  ASSERT_TRUE(opened) << opened.error();
  auto voice = speechDispatcherVoice(opened.value(), kPost, "en", 0);
  auto until = SteadyClock::now() + 5s;
  while (SteadyClock::now() < until && !voice->ended()) {
    WaitSet set;
    voice->watch(set, SteadyClock::now());
    set.wakeBy(until);
    ASSERT_TRUE(waitFor(set));
    voice->advance(set, SteadyClock::now());
  }
  EXPECT_FALSE(voice->ended()) << voice->report().Reason;
  // Said at 0 and 0.1 s, then after 1 s and 2 s more of quiet: some 3.3 s.
  std::string received = daemon.received();
  std::size_t said = 0;
  for (std::size_t at = 0; (at = received.find("SPEAK\r\n", at)) != std::string::npos;
       ++at) {
    ++said;
  }
  EXPECT_GE(said, 3u);
  EXPECT_LE(said, 5u) << received;
}

TEST(SentencesTest, SaysAPostOneSentenceAMessage) {
  struct Case {
    const char* text;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"alice: hello", {"alice: hello"}},
      {"One. Two! Three? Four", {"One.", "Two!", "Three?", "Four"}},
      // A dot inside a number or a name ends nothing.
      {"It costs 3.50 at example.org. Yes.", {"It costs 3.50 at example.org.", "Yes."}},
      {"Wait\xe2\x80\xa6 there", {"Wait\xe2\x80\xa6", "there"}},
      {"\xe4\xbb\x8a\xe6\x97\xa5\xe3\x80\x82\xe6\x98\x8e\xe6\x97\xa5",
       {"\xe4\xbb\x8a\xe6\x97\xa5\xe3\x80\x82", "\xe6\x98\x8e\xe6\x97\xa5"}},
      {"  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sentencesOf(c.text), c.sentences);
  }
}

// The runs a sentence spans, their words as they stand: a run that ends
// with a sentence's punctuation ends it, and the whitespace around each
// sentence goes.
TEST(SentencesTest, CutsRunsAtTheirSentences) {
  const Runs runs = {{RunKind::Author, "en", "alice"},
                     {RunKind::Phrase, "en", ": "},
                     {RunKind::Text, "en", "Hi there.  Look "},
                     {RunKind::Text, "fr", "ici!"},
                     {RunKind::Phrase, "en", "quoting bob: "},
                     {RunKind::Quote, "en", "  "}};
  EXPECT_EQ(sentenceRunsOf(runs),
            (std::vector<Runs>{{{RunKind::Author, "en", "alice"},
                                {RunKind::Phrase, "en", ": "},
                                {RunKind::Text, "en", "Hi there."}},
                               {{RunKind::Text, "en", "Look "}, {RunKind::Text, "fr", "ici!"}},
                               {{RunKind::Phrase, "en", "quoting bob:"}}}));
  EXPECT_EQ(sentenceRunsOf({{RunKind::Text, "en", " \n "}}), std::vector<Runs>{});
}

// A post of several languages, one SSML document a sentence, each run in
// its voice.
TEST(SentencesTest, SaysRunsOneSsmlSentenceAMessage) {
  const Runs runs = {{RunKind::Author, "en", "kenji"},
                     {RunKind::Phrase, "ja", ": "},
                     {RunKind::Text, "ja", "\u30c8\u30a6\u30ad\u30e7\u30a6\u3002\u3042"},
                     {RunKind::Text, "en", "Great deal! <b>&"}};
  EXPECT_EQ(ssmlSentencesOf(runs),
            (std::vector<std::string>{
                "<speak><voice name=\"en\">kenji</voice><voice name=\"ja\">: "
                "\u30c8\u30a6\u30ad\u30e7\u30a6\u3002</voice></speak>",
                "<speak><voice name=\"ja\">\u3042</voice><voice name=\"en\">Great "
                "deal!</voice></speak>",
                "<speak><voice name=\"en\">&lt;b&gt;&amp;</voice></speak>"}));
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
