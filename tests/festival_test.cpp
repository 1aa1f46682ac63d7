#include "voices/festival.hpp"

#include "audio/speech_recording.hpp"
#include "playback/speaker.hpp"
#include "voices/sentences.hpp"
#include "wording/catalogue.hpp"
#include "wording/languages.hpp"
#include "wording/spoken_form.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "audio_check.hpp"
#include "speech_daemon.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::captureStdout;
using testing_support::kFffd;
using testing_support::readFile;
using testing_support::ScopedChdir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeScript;

// Stand-ins that record what the program gave them.
const std::string kRecordingFestival =
    "#!/bin/bash\nprintf '%s\\0' \"$@\" > festival.args\ncat > festival.stdin\n";
const std::string kRecordingReadCa =
    "printf '%s\\0' \"$0\" \"$@\" > readca.args\n"
    "printf '%s' \"${TWEETVOX_LANG-unset}\" > readca.lang\necho \"said it\"\n";

// espeak-ng itself, but speaking into WAV files in espeak-wav/, with the
// phonemes of every call in espeak.phonemes, and noting what it was asked to speak with;
// its quiet check for a voice is passed on as it is.
const std::string kEspeakWithPhonemes =
    "#!/bin/bash\n"
    "[[ $1 == -q ]] && exec /usr/bin/espeak-ng \"$@\"\n"
    "echo \"$*\" >> espeak.log\n"
    "/usr/bin/espeak-ng \"$@\" -x --phonout=espeak.sentence "
    "-w \"$(mktemp espeak-wav/XXXXXX.wav)\"\nstatus=$?\n"
    "cat espeak.sentence >> espeak.phonemes\nexit $status\n";

// A Festival that fails as `failure` says when given a heap, as the real one
// does when the heap is too small for the text, and records what it is given
// without one.
std::string festivalFailingWithAHeap(const std::string& failure) {
  return "#!/bin/bash\nif [[ $1 == --heap ]]; then\n  cat >/dev/null\n  " + failure +
         "\n  exit 0\nfi\n" +
         kRecordingFestival.substr(kRecordingFestival.find('\n') + 1);
}
// How each of the real Festival's failures with a small heap looks.
const std::string kHeapFailures[][2] = {
    {"exits 1", "exit 1"},
    // Festival's own words, and its status.
    {"runs out of storage, yet exits 0", "echo 'SIOD ERROR: ran out of storage ' >&2"},
    {"crashes", "kill -SEGV $$"},
};

std::vector<std::string> splitAtNul(const std::string& joined) {
  std::vector<std::string> parts;
  std::istringstream in(joined);
  for (std::string part; std::getline(in, part, '\0');) parts.push_back(part);
  return parts;
}

class SpeechTest : public testing::Test {
 protected:
  SpeechTest() : here_(work_.path()) { fs::create_directory(bin()); }

  fs::path bin() const { return work_.path() / "bin"; }
  const fs::path& work() const { return work_.path(); }

 private:
  TempDir work_;
  ScopedChdir here_;
};

TEST_F(SpeechTest, ChoosesTheVoiceByLanguageAndReportsFailures) {
  struct Case {
    const char* name;
    std::string lang = "en";
    std::string text = "hi";
    // The Festival on PATH and the script in the working folder; none when
    // empty.
    std::optional<std::string> festival = kRecordingFestival;
    std::optional<std::string> readCa = kRecordingReadCa;
    bool bashOnPath = true;
    std::string output{};
    // What the recording stand-ins were given; none when they must not run.
    std::optional<std::string> festivalInput{};
    std::vector<std::string> festivalArgs = {"--heap", "1500000", "--tts"};
    std::optional<std::vector<std::string>> readCaArgs{};
  };
  const std::vector<std::string> scriptArgs = {"readCa.sh", "alice: hi"};
  std::vector<Case> cases = {
      {.name = "en goes to Festival, links removed, nothing added",
       .text = "hi https://t.co/x",
       .festivalInput = "alice: hi"},
      {.name = "ca goes to the script",
       .lang = "ca",
       .text = "hi https://t.co/x",
       .output = "said it\n\n",
       .readCaArgs = scriptArgs},
      {.name = "es", .lang = "es", .output = "said it\n\n", .readCaArgs = scriptArgs},
      {.name = "en with a region",
       .lang = "en-GB",
       .output = "said it\n\n",
       .readCaArgs = scriptArgs},
      {.name = "upper-case EN",
       .lang = "EN",
       .output = "said it\n\n",
       .readCaArgs = scriptArgs},
      {.name = "empty tag",
       .lang = "",
       .output = "said it\n\n",
       .readCaArgs = scriptArgs},
      {.name = "a text that is one link",
       .text = "https://t.co/x",
       .readCa = std::nullopt,
       .festivalInput = "alice posted a link"},
      // The text is one argument, byte for byte; no shell reads it.
      {.name = "shell syntax reaches the script as text",
       .lang = "ca",
       .text = "$(touch pwned) `x` \"q\" 'a'\nb;",
       .festival = std::nullopt,
       .output = "said it\n\n",
       .readCaArgs = std::vector<std::string>{"readCa.sh",
                                              "alice: $(touch pwned) `x` \"q\" 'a'\nb;"}},
      {.name = "UTF-8 reaches Festival as Latin-1",
       .text = "don\u2019t caf\u00e9 \U0001F600",
       .readCa = std::nullopt,
       .festivalInput = "alice: don't caf\xe9 grinning face"},
      {.name = "UTF-8 reaches the script, emoji named in its language",
       .lang = "ca",
       .text = "caf\u00e9 \U0001F600",
       .festival = std::nullopt,
       .output = "said it\n\n",
       .readCaArgs =
           std::vector<std::string>{"readCa.sh", "alice: caf\u00e9 cara molt somrient"}},
      {.name = "no Festival on PATH is silent", .festival = std::nullopt},
      {.name = "Festival exits 1",
       .festival = "#!/bin/bash\ncat >/dev/null\nexit 1\n",
       .output = "error\n"},
      {.name = "Festival killed by a signal",
       .festival = "#!/bin/bash\nkill -KILL $$\n",
       .output = "error\n"},
      // Why, on the line after "error".
      {.name = "Festival that cannot start",
       .festival = "#!/no/such/interpreter\n",
       .output =
           "error\n" + (bin() / "festival").string() + ": No such file or directory\n"},
      {.name = "the script fails with output",
       .lang = "ca",
       .readCa = "echo 'no voice'\nexit 3\n",
       .output = "error\nno voice\n\n"},
      {.name = "the script prints nothing",
       .lang = "ca",
       .readCa = "true\n",
       .output = "\n"},
      {.name = "output without a final line feed",
       .lang = "ca",
       .readCa = "printf 'a\\nb'\n",
       .output = "a\nb\n"},
      // Bytes an 8-bit terminal reads as CSI, and bytes no UTF-8 holds.
      {.name = "raw C1 and invalid UTF-8 in the output",
       .lang = "ca",
       .readCa = "printf '\\x9b31m\\xff\\xfe'\n",
       .output = kFffd + "31m" + kFffd + kFffd + "\n"},
      {.name = "no readCa.sh",
       .lang = "ca",
       .readCa = std::nullopt,
       .output = "error\n\n"},
      {.name = "no bash on PATH",
       .lang = "ca",
       .bashOnPath = false,
       .output = "error\nbash: not found on PATH\n"},
      // A megabyte on standard error must not fill a pipe and stall both sides.
      {.name = "a script that floods standard error",
       .lang = "ca",
       .readCa = "head -c 1048576 /dev/zero >&2\necho done\n",
       .output = "done\n\n"},
  };
  // The post is spoken again with Festival's default heap, not lost.
  for (const auto& [name, failure] : kHeapFailures) {
    cases.push_back({.name = name.c_str(),
                     .festival = festivalFailingWithAHeap(failure),
                     .festivalInput = "alice: hi",
                     .festivalArgs = {"--tts"}});
  }
  // The script is told the tweet's language, not one this process was given.
  ScopedEnv staleLanguage("TWEETVOX_LANG", "xx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file :
         {"festival.args", "festival.stdin", "readca.args", "readca.lang", "readCa.sh"}) {
      fs::remove(work() / file);
    }
    fs::remove(bin() / "festival");
    if (c.festival) writeScript(bin() / "festival", *c.festival);
    if (c.readCa) writeScript(work() / "readCa.sh", *c.readCa);
    ScopedEnv path("PATH", bin().string() + (c.bashOnPath ? ":/usr/bin:/bin" : ""));

    Tweet tweet{c.text, c.lang, {"alice"}};
    EXPECT_EQ(captureStdout([&] { Speaker().speak(tweet, nullptr); }), c.output);

    EXPECT_EQ(fs::exists(work() / "festival.args"), c.festivalInput.has_value());
    if (c.festivalInput) {
      EXPECT_EQ(readFile(work() / "festival.stdin"), *c.festivalInput);
      EXPECT_EQ(splitAtNul(readFile(work() / "festival.args")), c.festivalArgs);
    }
    EXPECT_EQ(fs::exists(work() / "readca.args"), c.readCaArgs.has_value());
    if (c.readCaArgs) {
      EXPECT_EQ(splitAtNul(readFile(work() / "readca.args")), *c.readCaArgs);
      EXPECT_EQ(readFile(work() / "readca.lang"), c.lang);
    }
    EXPECT_FALSE(fs::exists(work() / "pwned"));
  }
}

// Whether `text` is whole UTF-8 characters.
bool wholeUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (lead >= 0x80 && lead < 0xc0) return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

const std::string kJapaneseSentence =
    "\u4eca\u65e5\u306f\u3068\u3066\u3082\u3044\u3044\u5929\u6c17\u3067\u3059\u306d"
    "\u3002";
// In kana, which the Japanese voice reads.
const std::string kJapaneseTooLong = "のこりは ながすぎるので よみあげません。";

TEST(ScriptTextTest, CutsATextTooLongForTheRoomAtAWordWithAPhrase) {
  struct Case {
    const char* name;
    std::string text;
    std::string lang;
    std::size_t room;
    std::string fitted;
  };
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  const Case cases[] = {
      {"a text that fits stays whole", "alpha beta", "en", 60, "alpha beta"},
      {"one that fills the room exactly too", words, "en", words.size(), words},
      {"cut after the last word that leaves room", words, "en", 50,
       "alpha beta gamma The rest is too long to read."},
      {"the phrase in the voice's language", words, "de", 50,
       "alpha beta Der Rest ist zu lang zum Vorlesen."},
      {"a region is the language's", words, "es-MX", 55,
       "alpha beta El resto es demasiado largo para leerlo."},
      {"a language without a phrase of its own says it in English", words, "xx", 50,
       "alpha beta gamma The rest is too long to read."},
      // Japanese puts no spaces between words: the cut is where a word ends.
      {"Japanese", kJapaneseSentence + kJapaneseSentence, "ja",
       kJapaneseTooLong.size() + 1 + 10, "\u4eca\u65e5 " + kJapaneseTooLong},
      {"a word longer than the room is cut between characters",
       std::string(20, 'x') +
           [] {
             std::string accents;
             for (int i = 0; i < 20; ++i) accents += "\u00e9";
             return accents;
           }(),
       "en", 29 + 1 + 21, std::string(20, 'x') + " The rest is too long to read."},
      {"no room for the phrase: nothing", words, "en", 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fitted =
        fitScriptText(c.text, phraseText("restTooLong", scriptVoiceLanguage(c.lang)), c.room);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(fitted.size(), c.room);
  }
}

// A post too long for one argument reaches the script cut short, with its
// phrase, and not as a bare "error"; the screen is the driver's, and shows
// it whole.
TEST_F(SpeechTest, GivesTheScriptAPostTooLongForAnArgumentCutShort) {
  struct Case {
    const char* name;
    std::string lang;
    std::string text;
    std::string phrase;
    bool spaced;
  };
  // In kana, which espeak-ng reads (kanji it does not, and they are named).
  std::string japanese;
  while (japanese.size() < 150'000) {
    japanese +=
        "\u304d\u3087\u3046\u306f\u3068\u3066\u3082\u3044\u3044\u3066\u3093\u304d"
        "\u3067\u3059\u306d";
  }
  std::string german;
  while (german.size() < 300'000) german += "Guten Morgen, liebe Leute, ";
  const Case cases[] = {
      {"Japanese, 150 KB", "ja", japanese, kJapaneseTooLong, false},
      {"German, 300 KB", "de", german, "Der Rest ist zu lang zum Vorlesen.", true},
  };
  writeScript(work() / "readCa.sh", kRecordingReadCa);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tweet tweet{c.text, c.lang, {"alice"}};
    EXPECT_EQ(captureStdout([&] { Speaker().speak(tweet, nullptr); }), "said it\n\n");
    std::vector<std::string> args = splitAtNul(readFile(work() / "readca.args"));
    ASSERT_EQ(args.size(), 2u);
    const std::string& said = args[1];
    EXPECT_LT(said.size(), 128u * 1024);
    EXPECT_GT(said.size(), 100u * 1024);
    ASSERT_TRUE(said.ends_with(" " + c.phrase));
    std::string kept = said.substr(0, said.size() - c.phrase.size() - 1);
    // The Japanese voice spells Latin letters: the name is the English voice's.
    const std::string spoken = (c.lang == "ja" ? ": " : "alice: ") + c.text;
    EXPECT_TRUE(spoken.starts_with(kept));
    EXPECT_TRUE(wholeUtf8(kept));
    // Where words are spaced, the cut is at a space.
    if (c.spaced) {
      EXPECT_EQ(spoken[kept.size()], ' ') << kept.substr(kept.size() - 40);
    }
  }
}

// A quote in a language another voice speaks is said by that voice after
// the post, as a second call; one in the post's own voice, or with no
// language, is said with the post.
TEST_F(SpeechTest, SpeaksAQuoteInItsOwnVoice) {
  writeScript(bin() / "festival",
              "#!/bin/bash\ntext=$(cat)\necho \"festival $text\" >> speech.log\n");
  writeScript(work() / "readCa.sh",
              "echo \"readCa $TWEETVOX_LANG $1\" >> speech.log\nprintf 'said %s' "
              "\"$TWEETVOX_LANG\"\n");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  struct Case {
    const char* name;
    std::string lang;
    std::string quoteLang;
    // Who says the post and the quote, each in which language; one entry
    // when the quote is said with the post.
    std::vector<std::pair<std::string, std::string>> calls;
    std::string output;
  };
  const Case cases[] = {
      {"English quoting Spanish",
       "en",
       "es",
       {{"festival", "en"}, {"readCa es", "es"}},
       "said es\n"},
      {"Spanish quoting English",
       "es",
       "en",
       {{"readCa es", "es"}, {"festival", "en"}},
       "said es\n"},
      {"Spanish quoting French",
       "es",
       "fr",
       {{"readCa es", "es"}, {"readCa fr", "fr"}},
       "said es\nsaid fr\n"},
      {"English quoting English", "en", "en", {{"festival", "en"}}, ""},
      {"Spanish quoting Mexican Spanish",
       "es",
       "es-MX",
       {{"readCa es", "es"}},
       "said es\nsaid es\n"},
      {"Catalan quoting a post of no language",
       "ca",
       "und",
       {{"readCa ca", "ca"}},
       "said ca\nsaid ca\n"},
      {"English quoting a post of no language", "en", "", {{"festival", "en"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work() / "speech.log");
    Tweet tweet{"so true", c.lang, {"alice"}};
    tweet.Quoted =
        ReferencedPost{.ScreenName = "carol", .Text = "the words", .Lang = c.quoteLang};
    EXPECT_EQ(captureStdout([&] { Speaker().speak(tweet, nullptr); }), c.output);
    std::vector<std::string> expected;
    if (c.calls.size() == 1) {
      // A sentence a call.
      for (const std::string& sentence : sentencesOf(spokenForm(tweet, c.calls[0].second)))
        expected.push_back(c.calls[0].first + " " + sentence);
    } else {
      SpokenParts parts =
          spokenParts(tweet, Listening{c.calls[0].second, c.calls[1].second});
      // The full stop between them is the post's.
      expected.push_back(c.calls[0].first + " " + wordsOf(parts.Outer) + ".");
      expected.push_back(c.calls[1].first + " " + wordsOf(parts.Quote));
    }
    std::vector<std::string> log;
    std::istringstream lines(readFile(work() / "speech.log"));
    for (std::string line; std::getline(lines, line);) log.push_back(line);
    EXPECT_EQ(log, expected);
  }
}

// A clock that runs two seconds on with every wait, for real voices, so that
// a bound of minutes passes in a moment; a listener that presses space on
// its first look and again on a chosen wait.
class HurriedHost final : public LoopHost, public Listener {
 public:
  explicit HurriedHost(int resumeOnWait = 0) : resumeOnWait_(resumeOnWait) {}

  SteadyClock::time_point now() const override {
    return SteadyClock::now() + waits_ * kStep;
  }
  Result<void> wait(WaitSet& set) override {
    if (++waits_ > 1000) return Failure{"the voice was never given up on"};
    for (pollfd& watched : set.fds()) watched.revents = 0;
    if (::poll(set.fds().data(), set.fds().size(), 20) < 0 && errno != EINTR) {
      return Failure{"poll failed"};
    }
    return {};
  }
  int termination() const override { return 0; }

  void watch(WaitSet&, SteadyClock::time_point) override {}
  ListenerInput take(const WaitSet&) override {
    ++looks_;
    if (resumeOnWait_ > 0 && (looks_ == 1 || waits_ == resumeOnWait_)) {
      return {.Keys = {Key::PauseOrResume}};
    }
    return {};
  }
  void suspend() override {}

 private:
  static constexpr std::chrono::seconds kStep{2};
  int resumeOnWait_;
  int waits_ = 0;
  int looks_ = 0;
};

TEST_F(SpeechTest, StopsAVoiceThatOutlastsItsBound) {
  struct Case {
    const char* name;
    std::string lang;
    std::size_t bytes;
    std::string voice;  // Festival's stand-in for "en", else readCa.sh
    bool failed;
    int resumeOnWait = 0;  // paused until then
  };
  const std::string never = "exec sleep 600\n";
  const std::string aSecond = "sleep 1\n";
  const Case cases[] = {
      {"readCa.sh that never ends, a short post: a minute", "ca", 2, never, true},
      {"Festival that never ends", "en", 2, "#!/bin/bash\ncat >/dev/null\n" + never,
       true},
      {"a long post is given longer", "ca", 200, aSecond, false},
      {"paused time does not count", "ca", 2, "sleep 0.3\n", false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lang == "en") {
      writeScript(bin() / "festival", c.voice);
    } else {
      writeScript(work() / "readCa.sh", c.voice);
    }
    ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
    const std::string text(c.bytes, 'a');
    std::unique_ptr<Voice> voice =
        c.lang == "en" ? festivalEn(text) : festivalCa(text, c.lang);
    HurriedHost host(c.resumeOnWait);
    auto played = PlaybackLoop(host, &host).run(voice.get());
    ASSERT_TRUE(played) << played.error();
    EXPECT_EQ(played.value().End, PlaybackEnd::VoiceFinished);
    VoiceReport report = voice->report();
    EXPECT_EQ(report.Failed, c.failed);
    EXPECT_EQ(report.Reason,
              c.failed ? "the voice had not ended after 60 s, and was stopped" : "");
  }
}

// The real Festival, with a home whose .festivalrc sends the audio to WAV
// files instead of a sound card, and the shipped readCa.sh.
class RealSpeechTest : public SpeechTest {
 protected:
  RealSpeechTest() : home_("HOME", work().string()) {
    fs::create_directory(work() / "wav");
    std::ofstream(work() / ".festivalrc")
        << "(Parameter.set 'Audio_Method 'Audio_Command)\n"
           "(Parameter.set 'Audio_Required_Format 'riff)\n"
           "(Parameter.set 'Audio_Command \"cp $FILE $(mktemp "
        << (work() / "wav").string() << "/XXXXXX.wav)\")\n";
  }

  // Seconds of speech rendered, as sox measures the WAV files.
  double secondsOfSpeech() const { return secondsOfSpeech(work() / "wav"); }
  double secondsOfSpeech(const fs::path& folder) const {
    double total = 0;
    for (const auto& wav : fs::directory_iterator(folder)) {
      auto soxi =
          testing_support::runProcess(ProcessSpec{.Program = "/usr/bin/soxi",
                                                  .Args = {"-D", wav.path().string()},
                                                  .Stdout = ChildStream::Pipe,
                                                  .Stderr = ChildStream::Pipe});
      EXPECT_TRUE(soxi && soxi.value().succeeded());
      if (soxi) total += std::stod(soxi.value().Out);
    }
    return total;
  }

 private:
  ScopedEnv home_;
};

TEST_F(RealSpeechTest, FestivalSpeaksAnEnglishTweet) {
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  std::string output = captureStdout([] {
    Speaker().speak(Tweet{"the quick brown fox jumps over the lazy dog", "en", {"alice"}},
                    nullptr);
  });
  EXPECT_EQ(output, "");
  // About three seconds for ten words; far less means nothing real was said.
  double seconds = secondsOfSpeech();
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 15.0);
}

TEST_F(RealSpeechTest, FestivalSaysAnEmojiByItsName) {
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  auto secondsFor = [&](const std::string& text) {
    fs::remove_all(work() / "wav");
    fs::create_directory(work() / "wav");
    EXPECT_EQ(captureStdout([&] {
                Speaker().speak(Tweet{text, "en", {"alice"}}, nullptr);
              }),
              "");
    return secondsOfSpeech();
  };
  double plain = secondsFor("well done");
  // "clapping hands" is two words more: about half a second.
  double named = secondsFor("well done \U0001F44F");
  EXPECT_GT(named, plain + 0.3)
      << plain << " s without the emoji, " << named << " s with it";
}

TEST_F(RealSpeechTest, AVoiceStartedAheadSpeaksItsTweetWhole) {
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  const Tweet first{.Text = "the quick brown fox jumps over the lazy dog",
                    .Lang = "en",
                    .User = {"alice"}};
  const Tweet second{
      .Text = "pack my box with five dozen liquor jugs", .Lang = "en", .User = {"bob"}};
  std::string output = captureStdout([&] {
    Speaker speaker;
    speaker.speak(first, &second);
    speaker.speak(second, nullptr);
  });
  EXPECT_EQ(output, "");
  // About four seconds each; one alone would be far short of the two.
  double seconds = secondsOfSpeech();
  EXPECT_GT(seconds, 6.0) << seconds;
  EXPECT_LT(seconds, 30.0);
}

// A post too long for the small heap: one sentence, no full stop in it,
// of which the real Festival says its first two clauses, each an utterance
// of its own, and runs out of storage in the long one after them.
std::string aPostTooLongForASmallHeap() {
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                         "hotel", "india", "juliet", "kilo", "lima", "mike", "november",
                         "oscar", "papa", "quebec", "romeo", "sierra", "tango", "uniform",
                         "victor", "whiskey", "xray", "yankee", "zulu"};
  std::string text = "The first clause is short; the second one is short too;";
  for (std::size_t i = 0; i < 300; ++i) text += " " + std::string(words[i * 7 % 26]);
  return text + ". Last sentence here.";
}

// The real Festival, and for a Catalan post the shipped readCa.sh, save a
// post whose first try runs out of storage once: as long as it is said
// with a heap that suffices. The Catalan voice takes minutes with a small
// heap; the English one says the Catalan post in its stead.
TEST_F(RealSpeechTest, ASecondTryWithTheDefaultHeapPutsThePostInTheFileOnce) {
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  // With SMALL_HEAP, that heap in place of the post's, and what the first
  // try writes kept aside in first-try as well.
  writeScript(bin() / "festival",
              "#!/bin/bash\nargs=()\nsmall=\nwhile (($# > 0)); do\n"
              "  case $1 in\n"
              "    --language) shift ;;\n"
              "    --heap) [[ -n ${SMALL_HEAP-} ]] && small=1\n"
              "      args+=(--heap \"${SMALL_HEAP:-$2}\"); shift ;;\n"
              "    *) args+=(\"$1\") ;;\n"
              "  esac\n  shift\ndone\n"
              "[[ -z $small ]] && exec /usr/bin/festival \"${args[@]}\"\n"
              "/usr/bin/festival \"${args[@]}\" | tee first-try\nexit \"${PIPESTATUS[0]}\"\n");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  for (const char* lang : {"en", "ca"}) {
    SCOPED_TRACE(lang);
    const Tweet post{aPostTooLongForASmallHeap(), lang, {"alice"}};
    auto secondsSaved = [&](const std::string& name) {
      const fs::path path = work() / name;
      auto recording = SpeechRecording::create(path, AudioFormat::Wav, "");
      EXPECT_TRUE(recording) << recording.error();
      if (!recording) return 0.0;
      // Nothing but the line after each sentence readCa.sh says.
      const std::string shown = captureStdout([&] {
        Speaker speaker;
        speaker.recordTo(recording.value().get());
        speaker.speak(post, nullptr);
      });
      EXPECT_EQ(shown.find_first_not_of('\n'), std::string::npos) << shown;
      EXPECT_TRUE(recording.value()->finish());
      return testing_support::readSavedAudio(path).Seconds;
    };
    const double once = secondsSaved("once.wav");
    fs::remove(work() / "first-try");
    ScopedEnv small("SMALL_HEAP", "100000");
    const double retried = secondsSaved("retried.wav");
    ASSERT_TRUE(fs::exists(work() / "first-try")) << "no first try with a heap";
    ASSERT_GT(fs::file_size(work() / "first-try"), 1000u) << "the first try said nothing";
    EXPECT_GT(once, 10.0);
    EXPECT_NEAR(retried, once, 0.05);
  }
}

TEST_F(RealSpeechTest, TheShippedScriptChoosesTheVoiceByLanguage) {
  ASSERT_TRUE(findOnPath("espeak-ng")) << "espeak-ng is not installed";
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  // espeak-ng itself, but speaking into WAV files and noting what it was
  // asked to speak with; its quiet check for a voice is passed on as it is.
  const fs::path espeakWav = work() / "espeak-wav";
  writeScript(bin() / "espeak-ng",
              "#!/bin/bash\n"
              "[[ $1 == -q ]] && exec /usr/bin/espeak-ng \"$@\"\n"
              "echo \"$*\" >> espeak.log\n"
              "exec /usr/bin/espeak-ng \"$@\" -w \"$(mktemp espeak-wav/XXXXXX.wav)\"\n");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  struct Case {
    const char* name;
    const char* lang;
    const char* text;
    // What espeak-ng was asked to speak with; none when Festival's Catalan
    // voice must speak.
    const char* espeakCall;
  };
  const Case cases[] = {
      {"German by espeak-ng's German voice", "de",
       "Guten Morgen, heute sind es 27 Grad in Berlin", "-v de -b 1 --stdin"},
      {"the service's old tag for Indonesian", "in", "Selamat pagi semuanya, apa kabar",
       "-v id -b 1 --stdin"},
      {"Catalan by Festival", "ca",
       "bon dia a tothom, l\u2019\u00e0via \u00e9s aqu\u00ed", nullptr},
      {"no language", "und", "bon dia a tothom, l\u2019\u00e0via \u00e9s aqu\u00ed",
       nullptr},
      {"a language espeak-ng has no voice for", "tl", "magandang umaga sa inyong lahat",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& dir : {work() / "wav", espeakWav}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    fs::remove(work() / "espeak.log");
    EXPECT_EQ(captureStdout([&] {
                Speaker().speak(Tweet{c.text, c.lang, {"bernat"}}, nullptr);
              }),
              "\n");
    EXPECT_EQ(fs::exists(work() / "espeak.log"), c.espeakCall != nullptr);
    if (c.espeakCall) {
      EXPECT_EQ(readFile(work() / "espeak.log"), c.espeakCall + "\n"s);
    }
    // Some seconds of speech, by the one voice chosen.
    double seconds = secondsOfSpeech(c.espeakCall ? espeakWav : work() / "wav");
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(secondsOfSpeech(c.espeakCall ? work() / "wav" : espeakWav), 0.0);
  }
}

// A post of two languages, by the real voices: the shipped script's
// espeak-ng gets an SSML document whose English words its English voice
// says, and Festival the English words of a post whose Russian ones
// espeak-ng says; espeak-ng's phonemes name no letter.
TEST_F(RealSpeechTest, EachVoiceSaysTheWordsItReads) {
  ASSERT_TRUE(findOnPath("espeak-ng")) << "espeak-ng is not installed";
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  const fs::path espeakWav = work() / "espeak-wav";
  writeScript(bin() / "espeak-ng", kEspeakWithPhonemes);
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  struct Case {
    const char* name;
    Tweet tweet;
    // Once a sentence.
    std::string espeakCalls;
    // What espeak-ng says, in its phonemes, and what Festival was given.
    std::vector<std::string> phonemes;
    double festivalSeconds;
  };
  const Case cases[] = {
      {"Hebrew with an English name",
       {"\u05e9\u05dc\u05d5\u05dd from Tel Aviv", "iw", {"dana"}},
       "-v he -m -b 1 --stdin\n",
       {"Sal'om", "fr0m t,El a#v'i:v", "d'eIn@"},
       0},
      // Its kanji in kana, as MeCab reads them.
      {"Japanese with kanji and English words",
       {"\u6771\u4eac\u3067\u65b0\u3057\u3044GPU\u3092\u8cb7\u3044\u307e\u3057"
        "\u305f\u3002Great deal!",
        "ja",
        {"kenji"}},
       "-v ja -m -b 1 --stdin\n-v ja -m -b 1 --stdin\n",
       {"gr'eIt d'i:l", "dZ,i:p,i:j'u:", "atar`'as\\i:", "k'EndZi"},
       0},
      {"English with Russian words",
       {"so true \u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", "en",
        {"kenji"}},
       "-v ru -b 1 --stdin\n",
       {"p@-r;iv;'et"},
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& dir : {work() / "wav", espeakWav}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    fs::remove(work() / "espeak.log");
    fs::remove(work() / "espeak.phonemes");
    std::string output = captureStdout([&] { Speaker().speak(c.tweet, nullptr); });
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    EXPECT_EQ(readFile(work() / "espeak.log"), c.espeakCalls);
    std::string phonemes = readFile(work() / "espeak.phonemes");
    for (const std::string& said : c.phonemes) {
      EXPECT_NE(phonemes.find(said), std::string::npos) << said << " in " << phonemes;
    }
    // "letter" as the voices say it after naming a script.
    for (const char* letter : {"l'et@", "l,Et3", "b'u:xStA:b@", "@ks.@r"}) {
      EXPECT_EQ(phonemes.find(letter), std::string::npos) << phonemes;
    }
    EXPECT_GT(secondsOfSpeech(espeakWav), 0.5);
    if (c.festivalSeconds > 0) {
      EXPECT_GT(secondsOfSpeech(), c.festivalSeconds);
    }
  }
}

// espeak-ng's Hebrew voice says no digits: every path a Hebrew post or
// phrase takes to it gives it the numbers in words, with the shipped
// script's SSML and without it, and what it says holds them.
TEST_F(RealSpeechTest, HebrewNumbersAreHeardInWords) {
  ASSERT_TRUE(findOnPath("espeak-ng")) << "espeak-ng is not installed";
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  const std::string shipped = readFile(testing_support::sourceDir() / "readCa.sh");
  const fs::path espeakWav = work() / "espeak-wav";
  writeScript(bin() / "espeak-ng", kEspeakWithPhonemes);
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  // The same script, but one that does not say it takes SSML.
  std::string plain = shipped;
  plain.erase(plain.find("# Takes SSML"), plain.find('\n', plain.find("# Takes SSML")) -
                                               plain.find("# Takes SSML") + 1);
  ASSERT_NE(plain, shipped);
  const Tweet withNumbers{"יש 3 פוסטים ו-1,234 צפיות", "he", {"dana"}};
  const Tweet without{"יש פוסטים וצפיות", "he", {"dana"}};
  // "shalosh" (3) and "elef" (1000), as the voice's phonemes write them.
  const std::vector<std::string> numbers = {"Sal'oS", "?lf"};
  struct Case {
    const char* name;
    const std::string& script;
    const char* espeakCall;
  };
  const Case cases[] = {
      {"in SSML", shipped, "-v he -m -b 1 --stdin"},
      {"as text", plain, "-v he -b 1 --stdin"},
  };
  auto heard = [&](const std::function<void()>& say) {
    for (const fs::path& dir : {work() / "wav", espeakWav}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    fs::remove(work() / "espeak.log");
    fs::remove(work() / "espeak.phonemes");
    std::string output = captureStdout(say);
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    return readFile(work() / "espeak.phonemes");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(work() / "readCa.sh", c.script);
    heard([&] { Speaker().speak(without, nullptr); });
    double silent = secondsOfSpeech(espeakWav);
    std::string phonemes = heard([&] { Speaker().speak(withNumbers, nullptr); });
    EXPECT_EQ(readFile(work() / "espeak.log"), c.espeakCall + "\n"s);
    for (const std::string& said : numbers) {
      EXPECT_NE(phonemes.find(said), std::string::npos) << said << " in " << phonemes;
    }
    // The numbers take a second and more to say.
    EXPECT_GT(secondsOfSpeech(espeakWav), silent + 1.0);
  }
  // The program's own phrases, their counts in the gender of their nouns:
  // "five minutes ago", "khamesh", and "five days ago", "khamisha".
  struct Phrase {
    const char* key;
    const char* five;
  };
  for (const Phrase& p : {Phrase{"minutesAgo", "Xam'eS"}, Phrase{"daysAgo", "X,amiS'a"}}) {
    SCOPED_TRACE(p.key);
    std::string phonemes =
        heard([&] { Speaker().sayPhrase(sayPhrase(p.key, "he", {{"count", 5}})); });
    EXPECT_NE(phonemes.find(p.five), std::string::npos) << phonemes;
  }
}

// Through the daemon, whose espeak-ng module has the same Hebrew voice.
TEST(SpeechDispatcherNumbersTest, HebrewNumbersAreHeardInWords) {
  testing_support::PrivateSpeechDaemon daemon;
  ScopedEnv address("SPEECHD_ADDRESS", daemon.address());
  auto connection = SpeechDispatcher::open("tweetvox", Autospawn::No);
  ASSERT_TRUE(connection) << connection.error();
  Speaker speaker;
  speaker.speakThrough(&connection.value());
  const testing_support::NullSoundCard& card = daemon.soundCard();
  auto played = [&](const std::function<void()>& say) {
    std::size_t before = card.playedBytesOnceQuiet();
    say();
    return static_cast<double>(card.playedBytesOnceQuiet() - before) /
           testing_support::kPlayedBytesPerSecond;
  };
  const std::string name = "\u05d3\u05e0\u05d4";
  double silent = played([&] { speaker.speak(Tweet{"יש פוסטים", "he", {name}}, nullptr); });
  double counted =
      played([&] { speaker.speak(Tweet{"יש 1,234 פוסטים", "he", {name}}, nullptr); });
  EXPECT_GT(counted, silent + 1.0) << counted << " s with the number, " << silent << " without";
  double phrase = played([&] { speaker.sayPhrase("לפני 45 דקות", "he"); });
  double bare = played([&] { speaker.sayPhrase("לפני דקות", "he"); });
  EXPECT_GT(phrase, bare + 0.5) << phrase << " s with the number, " << bare << " without";
}

TEST_F(SpeechTest, TheShippedScriptSpeaksAgainWithTheDefaultHeapWhenItMust) {
  ASSERT_TRUE(fs::is_directory("/usr/share/festival/voices/catalan/upc_ca_ona_hts"))
      << "the Catalan voice is not installed";
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  struct Case {
    std::string name;
    std::string festival;
    std::vector<std::string> args;
    std::string output = "\n";
  };
  std::vector<Case> cases = {
      {"a heap that suffices",
       kRecordingFestival,
       {"--heap", "1500000", "--tts", "--language", "catalan"}},
      {"fails with either heap",
       "#!/bin/bash\ncat > festival.stdin\nexit 2\n",
       {},
       "error\nreadCa.sh: festival failed with status 2\n\n"},
  };
  for (const auto& [name, failure] : kHeapFailures) {
    cases.push_back(
        {name, festivalFailingWithAHeap(failure), {"--tts", "--language", "catalan"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work() / "festival.args");
    writeScript(bin() / "festival", c.festival);
    EXPECT_EQ(captureStdout([] {
                Speaker().speak(Tweet{"bon dia, caf\u00e9", "ca", {"bernat"}}, nullptr);
              }),
              c.output);
    EXPECT_EQ(readFile(work() / "festival.stdin"), "bernat: bon dia, caf\xe9");
    if (!c.args.empty()) {
      EXPECT_EQ(splitAtNul(readFile(work() / "festival.args")), c.args);
    }
  }
}

// What is missing is said once: at the start, and by the script for the
// first post it cannot speak, not for every one.
TEST_F(RealSpeechTest, TheShippedScriptSaysWhatIsMissing) {
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  // bash, but neither Festival nor espeak-ng, on PATH.
  fs::create_symlink("/bin/bash", bin() / "bash");
  ScopedEnv path("PATH", bin().string());
  const std::vector<std::string> festivalMissing = {
      "no voice for English posts: install the package festival"};
  EXPECT_EQ(missingVoicePackages(false), festivalMissing);
  std::vector<std::string> missing = missingVoicePackages(true);
  ASSERT_GE(missing.size(), 2u);
  EXPECT_EQ(missing[0], festivalMissing[0]);
  EXPECT_EQ(missing[1],
            "no voice for posts in most other languages: install the package espeak-ng");

  Speaker speaker;
  auto said = [&](const Tweet& tweet) {
    return captureStdout([&] { speaker.speak(tweet, nullptr); });
  };
  EXPECT_EQ(said(Tweet{"hola", "ca", {"bernat"}}),
            "error\nreadCa.sh: festival is not installed; install the packages festival "
            "and festvox-ca-ona-hts\n\n");
  EXPECT_EQ(said(Tweet{"hallo", "de", {"bernd"}}),
            "error\nreadCa.sh: espeak-ng is not installed; install the package "
            "espeak-ng\n\n");
  EXPECT_EQ(said(Tweet{"adeu", "ca", {"bernat"}}), "");
  EXPECT_EQ(said(Tweet{"tschüss", "de", {"bernd"}}), "");
}

// readCa.sh is a shell script, so it states again what the program knows:
// which tags mean no language, and how its Festival is started and fails.
TEST(ShippedScriptTest, AgreesWithTheProgram) {
  const std::string script = readFile(testing_support::sourceDir() / "readCa.sh");
  // The case pattern that gives the Catalan voice: Catalan and the tags.
  const std::string patternLine = [&] {
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("| ca-* |") != std::string::npos) return line;
    }
    return std::string();
  }();
  ASSERT_FALSE(patternLine.empty()) << "no case line for Catalan in readCa.sh";
  std::set<std::string> scriptTags;
  std::istringstream alternatives(patternLine.substr(0, patternLine.find(')')));
  for (std::string tag; std::getline(alternatives, tag, '|');) {
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    if (tag == "ca" || tag == "ca-*") continue;
    scriptTags.insert(tag == "\"\"" ? "" : tag);
  }
  EXPECT_EQ(scriptTags, std::set<std::string>(std::begin(kNoLanguageTags),
                                              std::end(kNoLanguageTags)));
  EXPECT_NE(script.find("--heap " + std::string(kFestivalPostHeap)), std::string::npos);
  EXPECT_NE(script.find("*\"" + std::string(kFestivalOutOfStorage) + "\"*"),
            std::string::npos);
}

// The program's own sentences go to the voice of their language: Festival
// for English, readCa.sh in the language for the others; nothing is shown.
TEST_F(SpeechTest, SaysAPhraseByTheVoiceOfItsLanguage) {
  writeScript(bin() / "festival",
              "#!/bin/bash\ntext=$(cat)\necho \"festival $text\" >> speech.log\n");
  writeScript(work() / "readCa.sh", "echo \"readCa $TWEETVOX_LANG $1\" >> speech.log\n");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  struct Case {
    SaidPhrase phrase;
    std::string heard;
  };
  const Case cases[] = {
      {sayPhrase("endOfTimeline", "en"), "festival That's all\n"},
      {sayPhrase("endOfTimeline", "ca_ES"), "readCa ca Això és tot\n"},
      {sayPhrase("noNewTweets", "de"), "readCa de Keine neuen Tweets\n"},
      {sayPhrase("newPosts", "ja", {{"count", 3}}), "readCa ja あたらしい とうこう 3けん\n"},
      // A language the catalogue lacks: English, by the English voice.
      {sayPhrase("endOfTimeline", "sw"), "festival That's all\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heard);
    fs::remove(work() / "speech.log");
    EXPECT_EQ(captureStdout([&] { Speaker().sayPhrase(c.phrase.Text, c.phrase.Language); }),
              "");
    EXPECT_EQ(readFile(work() / "speech.log"), c.heard);
  }
}

// readCa.sh starts the espeak-ng voice that the language table names for
// each language, by its tag in either case and by the service's older tags,
// and Festival's Catalan voice for Catalan and the tags of no language.
TEST_F(SpeechTest, TheShippedScriptStartsTheVoicesOfTheLanguageTable) {
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  // An espeak-ng with every voice, and a Festival, that note what they were
  // asked for.
  writeScript(bin() / "espeak-ng",
              "#!/bin/bash\n[[ $1 == -q ]] && exit 0\ncat >/dev/null\n"
              "printf 'espeak-ng %s' \"$2\" > voice.log\n");
  writeScript(bin() / "festival", "#!/bin/bash\ncat >/dev/null\nprintf festival > voice.log\n");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  std::vector<std::pair<std::string, std::string>> cases;
  for (const LanguageFacts& language : knownLanguages()) {
    std::string tag(language.Tag);
    std::string expected = engineFor(tag) == Engine::FestivalCatalan
                               ? "festival"
                               : "espeak-ng " + std::string(language.EspeakVoice);
    cases.emplace_back(tag, expected);
    std::string upper = tag;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    cases.emplace_back(upper, expected);
  }
  for (const char* old : {"in", "iw", "nb"}) {
    cases.emplace_back(old, "espeak-ng " + std::string(languageFacts(old)->EspeakVoice));
  }
  for (std::string_view none : kNoLanguageTags) cases.emplace_back(none, "festival");
  for (const auto& [tag, expected] : cases) {
    SCOPED_TRACE(tag);
    fs::remove(work() / "voice.log");
    ScopedEnv lang("TWEETVOX_LANG", tag);
    auto run = testing_support::runProcess(
        ProcessSpec{.Program = "/bin/bash", .Args = {"readCa.sh", "hi"}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run.value().succeeded());
    EXPECT_EQ(readFile(work() / "voice.log"), expected);
  }
}

}  // namespace
