#include "voices/speaking_rate.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "speech_daemon.hpp"
#include "system/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::NullSoundCard;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeScript;

TEST(SpeakingRateTest, GivesEachEngineTheSameSpeed) {
  struct Case {
    const char* name;
    int rate;
    int speed;  // in hundredths of the voices' own pace
    // Festival's duration stretch; none for its plain --tts.
    const char* stretch;
  };
  const Case cases[] = {
      {"the voices' own pace", 0, 100, nullptr},
      {"faster", 50, 175, "0.571"},
      {"fastest", 100, 250, "0.400"},
      {"slowest", -100, 50, "2.000"},
      // Held to the range, not wrapped or refused.
      {"beyond the fastest", 1000, 250, "0.400"},
      // Too small a step to change the speed: Festival is run as always.
      {"one step slower", -1, 100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(speedHundredths(c.rate), c.speed);
    std::vector<std::string> festival = {"--tts"};
    if (c.stretch) {
      festival = {"-b",
                  std::string("(Parameter.set 'Duration_Stretch ") + c.stretch + ")",
                  "(tts_file \"-\" nil)"};
    }
    EXPECT_EQ(festivalSpeakingArgs(c.rate), festival);
  }
}

// readCa.sh works the speed out from TWEETVOX_RATE by itself; stand-ins for
// espeak-ng and Festival note what it gave them.
TEST(SpeakingRateTest, TheShippedScriptSpeaksAtTheSameSpeed) {
  TempDir work;
  fs::create_directory(work.path() / "bin");
  writeScript(work.path() / "bin" / "espeak-ng",
              "#!/bin/bash\n[[ $1 == -q ]] && exit 0\ncat >/dev/null\n"
              "echo \"$*\" > " +
                  (work.path() / "espeak.args").string() + "\n");
  writeScript(work.path() / "bin" / "festival",
              "#!/bin/bash\ncat >/dev/null\nprintf '%s\\n' \"$@\" > " +
                  (work.path() / "festival.args").string() + "\n");
  struct Case {
    const char* name;
    const char* variable;  // TWEETVOX_RATE; none when unset
    int rate;              // the rate the script must take it for
    // espeak-ng's words a minute (its -s), 175 being its own pace.
    int wordsPerMinute;
  };
  const Case cases[] = {
      {"unset", nullptr, 0, 175},
      {"faster", "50", 50, 306},
      {"slower", "-30", -30, 148},
      {"slowest", "-100", -100, 87},
      {"beyond the fastest", "250", 100, 437},
      // Not a number the program would give: the voices' own pace.
      {"a word", "fast", 0, 175},
      // Read as decimal, not as octal.
      {"leading zero", "050", 0, 175},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* lang : {"fr", "ca"}) {
      std::vector<std::string> environment = testing_support::environmentWith(
          {"PATH=" + (work.path() / "bin").string() + ":/usr/bin:/bin",
           std::string("TWEETVOX_LANG=") + lang},
          {"TWEETVOX_RATE"});
      if (c.variable) environment.push_back(std::string("TWEETVOX_RATE=") + c.variable);
      auto run = testing_support::runProcess(ProcessSpec{
          .Program = "/bin/bash",
          .Args = {(testing_support::sourceDir() / "readCa.sh").string(), "bon dia"},
          .Stdout = ChildStream::Pipe,
          .Environment = environment});
      ASSERT_TRUE(run && run.value().succeeded())
          << (run ? run.value().Out : run.error());
    }
    int speed = speedHundredths(c.rate);
    // At the voices' own pace, they are run as they always were.
    std::string espeak = readFile(work.path() / "espeak.args");
    std::string pace =
        speed == 100
            ? "-v fr -b 1"
            : "-v fr -s " + std::to_string(c.wordsPerMinute) + " -b 1";
    EXPECT_EQ(espeak.substr(0, espeak.find(" --stdin")), pace);
    std::string festival = readFile(work.path() / "festival.args");
    if (speed == 100) {
      EXPECT_NE(festival.find("--tts\n"), std::string::npos) << festival;
    } else {
      std::ostringstream factor;
      factor << speed / 100 << '.' << (speed % 100 < 10 ? "0" : "") << speed % 100;
      EXPECT_NE(festival.find("(list \"-r\" " + factor.str() + ")"), std::string::npos)
          << festival;
    }
  }
}

// The real voices, playing to a sound card that records: at rate 50 a post
// takes at most 0.6 of its time at 0.
class RealSpeakingRateTest : public testing::Test {
 protected:
  // The bytes played by `spec`, run with the sound card's home.
  std::size_t playedBy(ProcessSpec spec, std::string_view input = {}) {
    std::size_t before = card_.playedBytesOnceQuiet(0);
    std::vector<std::string> environment = testing_support::environmentWith(
        {"HOME=" + card_.home().string()}, {"TWEETVOX_RATE", "TWEETVOX_LANG"});
    if (spec.Environment) {
      environment.insert(environment.end(), spec.Environment->begin(),
                         spec.Environment->end());
    }
    spec.Environment = environment;
    auto run = testing_support::runProcess(spec, input);
    EXPECT_TRUE(run && run.value().succeeded()) << (run ? run.value().Err : run.error());
    return card_.playedBytesOnceQuiet() - before;
  }

  NullSoundCard card_{NullSoundCard::Pace::Instant};
};

TEST_F(RealSpeakingRateTest, EachVoiceSpeaksFasterAtRateFifty) {
  struct Case {
    const char* name;
    const char* lang;  // for readCa.sh; none for Festival's English voice
    const char* text;
  };
  const Case cases[] = {
      {"Festival in English", nullptr,
       "alice: The ferry to the island leaves at nine, so we meet at the harbour."},
      {"espeak-ng through the script", "fr",
       "alice: Le bateau pour l'île part à neuf heures, rendez-vous au port."},
      {"Festival's Catalan voice through the script", "ca",
       "bernat: El vaixell cap a l'illa surt a les nou, ens veiem al port."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t played[2];
    for (int i = 0; i < 2; ++i) {
      int rate = i == 0 ? 0 : 50;
      if (c.lang == nullptr) {
        std::vector<std::string> args = {"--heap", "1500000"};
        for (std::string& arg : festivalSpeakingArgs(rate))
          args.push_back(std::move(arg));
        played[i] = playedBy(
            ProcessSpec{
                .Program = "/usr/bin/festival", .Args = args, .Stdin = ChildStream::Pipe},
            c.text);
      } else {
        played[i] = playedBy(ProcessSpec{
            .Program = "/bin/bash",
            .Args = {(testing_support::sourceDir() / "readCa.sh").string(), c.text},
            .Stdout = ChildStream::Pipe,
            .Environment =
                std::vector<std::string>{std::string("TWEETVOX_LANG=") + c.lang,
                                         "TWEETVOX_RATE=" + std::to_string(rate)}});
      }
    }
    EXPECT_GT(played[0], 1.5 * testing_support::kPlayedBytesPerSecond);
    EXPECT_LE(played[1], 0.6 * played[0])
        << played[1] << " bytes at 50, " << played[0] << " at 0";
  }
}

}  // namespace
