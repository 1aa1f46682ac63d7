#include "festival.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::captureStdout;
using testing_support::readFile;
using testing_support::ScopedChdir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeScript;

TEST(ToLatin1ForSpeechTest, TransliteratesAndLeavesOutWhatLatin1Lacks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string latin1;
  };
  const Case cases[] = {
      {"ASCII unchanged", "alice: hi? ok\n\t!", "alice: hi? ok\n\t!"},
      {"curly quotes become plain", "don\u2019t \u201cstop\u201d", "don't \"stop\""},
      {"Latin-1 letters become single bytes", "caf\u00e9 \u00e0 \u00df",
       "caf\xe9 \xe0 \xdf"},
      {"ellipsis and euro", "wait\u2026 5\u20ac", "wait... 5EUR"},
      {"emoji left out", "yay \U0001F600!", "yay !"},
      {"other scripts left out", "\u3042\u0627 ok", " ok"},
      {"invalid bytes left out",
       "a\xff"
       "b\xc3"
       "c\xed\xa0\x80"
       "d",
       "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toLatin1ForSpeech(c.utf8), c.latin1);
  }
}

// Stand-ins that record what the program gave them.
const std::string kRecordingFestival =
    "#!/bin/bash\nprintf '%s\\0' \"$@\" > festival.args\ncat > festival.stdin\n";
const std::string kRecordingReadCa =
    "printf '%s\\0' \"$0\" \"$@\" > readca.args\necho \"said it\"\n";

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
    std::string lang;
    std::string text;
    const char* festival;  // the stand-in on PATH; null for none
    const char* readCa;    // the script in the working folder; null for none
    std::string output;
    std::optional<std::string> festivalInput;  // null when Festival must not run
    std::optional<std::vector<std::string>> readCaArgs;
    bool bashOnPath = true;
  };
  const std::vector<std::string> scriptArgs = {"readCa.sh", "alice: hi"};
  const Case cases[] = {
      {"en goes to Festival, links removed, nothing added", "en", "hi https://t.co/x",
       kRecordingFestival.c_str(), kRecordingReadCa.c_str(), "", "alice: hi",
       std::nullopt},
      {"ca goes to the script", "ca", "hi https://t.co/x", kRecordingFestival.c_str(),
       kRecordingReadCa.c_str(), "said it\n\n", std::nullopt, scriptArgs},
      {"es", "es", "hi", kRecordingFestival.c_str(), kRecordingReadCa.c_str(),
       "said it\n\n", std::nullopt, scriptArgs},
      {"en with a region", "en-GB", "hi", kRecordingFestival.c_str(),
       kRecordingReadCa.c_str(), "said it\n\n", std::nullopt, scriptArgs},
      {"upper-case EN", "EN", "hi", kRecordingFestival.c_str(), kRecordingReadCa.c_str(),
       "said it\n\n", std::nullopt, scriptArgs},
      {"empty tag", "", "hi", kRecordingFestival.c_str(), kRecordingReadCa.c_str(),
       "said it\n\n", std::nullopt, scriptArgs},
      {"a text that is one link", "en", "https://t.co/x", kRecordingFestival.c_str(),
       nullptr, "", "alice: ", std::nullopt},
      // The text is one argument, byte for byte; no shell reads it.
      {"shell syntax reaches the script as text", "ca",
       "$(touch pwned) `x` \"q\" 'a'\nb;", nullptr, kRecordingReadCa.c_str(),
       "said it\n\n", std::nullopt,
       std::vector<std::string>{"readCa.sh", "alice: $(touch pwned) `x` \"q\" 'a'\nb;"}},
      {"UTF-8 reaches Festival as Latin-1", "en", "don\u2019t caf\u00e9 \U0001F600",
       kRecordingFestival.c_str(), nullptr, "", "alice: don't caf\xe9 ", std::nullopt},
      {"UTF-8 reaches the script unchanged", "ca", "caf\u00e9 \U0001F600", nullptr,
       kRecordingReadCa.c_str(), "said it\n\n", std::nullopt,
       std::vector<std::string>{"readCa.sh", "alice: caf\u00e9 \U0001F600"}},
      {"no Festival on PATH is silent", "en", "hi", nullptr, kRecordingReadCa.c_str(), "",
       std::nullopt, std::nullopt},
      {"Festival exits 1", "en", "hi", "#!/bin/bash\ncat >/dev/null\nexit 1\n", nullptr,
       "error\n", std::nullopt, std::nullopt},
      {"Festival killed by a signal", "en", "hi", "#!/bin/bash\nkill -KILL $$\n", nullptr,
       "error\n", std::nullopt, std::nullopt},
      {"Festival that cannot start", "en", "hi", "#!/no/such/interpreter\n", nullptr,
       "error\n", std::nullopt, std::nullopt},
      {"the script fails with output", "ca", "hi", nullptr, "echo 'no voice'\nexit 3\n",
       "error\nno voice\n\n", std::nullopt, std::nullopt},
      {"the script prints nothing", "ca", "hi", nullptr, "true\n", "\n", std::nullopt,
       std::nullopt},
      {"output without a final line feed", "ca", "hi", nullptr, "printf 'a\\nb'\n",
       "a\nb\n", std::nullopt, std::nullopt},
      {"no readCa.sh", "ca", "hi", nullptr, nullptr, "error\n\n", std::nullopt,
       std::nullopt},
      {"no bash on PATH", "ca", "hi", nullptr, kRecordingReadCa.c_str(), "error\n\n",
       std::nullopt, std::nullopt, false},
      // A megabyte on standard error must not fill a pipe and stall both sides.
      {"a script that floods standard error", "ca", "hi", nullptr,
       "head -c 1048576 /dev/zero >&2\necho done\n", "done\n\n", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file :
         {"festival.args", "festival.stdin", "readca.args", "readCa.sh"}) {
      fs::remove(work() / file);
    }
    fs::remove(bin() / "festival");
    if (c.festival != nullptr) writeScript(bin() / "festival", c.festival);
    if (c.readCa != nullptr) writeScript(work() / "readCa.sh", c.readCa);
    ScopedEnv path("PATH", bin().string() + (c.bashOnPath ? ":/usr/bin:/bin" : ""));

    Tweet tweet{c.text, c.lang, {"alice"}};
    EXPECT_EQ(captureStdout([&] { speakTweet(tweet); }), c.output);

    if (c.festivalInput) {
      EXPECT_EQ(readFile(work() / "festival.stdin"), *c.festivalInput);
      EXPECT_EQ(splitAtNul(readFile(work() / "festival.args")),
                std::vector<std::string>{"--tts"});
    } else if (c.festival == kRecordingFestival.c_str()) {
      EXPECT_FALSE(fs::exists(work() / "festival.args"));
    }
    if (c.readCaArgs) {
      EXPECT_EQ(splitAtNul(readFile(work() / "readca.args")), *c.readCaArgs);
    } else if (c.readCa == kRecordingReadCa.c_str()) {
      EXPECT_FALSE(fs::exists(work() / "readca.args"));
    }
    EXPECT_FALSE(fs::exists(work() / "pwned"));
  }
}

// A speech program that goes away without reading a long text makes writing
// to it fail; that is its failure, not the end of this program.
TEST_F(SpeechTest, AChildThatStopsReadingIsAFailedChild) {
  writeScript(bin() / "festival", "#!/bin/bash\nexit 0\n");
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  std::string output = captureStdout([] { festivalEn(std::string(1 << 20, 'a')); });
  EXPECT_EQ(output, "error\n");
}

TEST_F(SpeechTest, ChildrenInheritOnlyTheStandardStreams) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 3);
  // bash itself holds the script open on descriptor 255. The listing is taken
  // before any pipeline, whose pipes the shell would hold for a moment.
  auto listFds = [](const std::string& file) {
    return "ls /proc/$$/fd > " + file + ".raw\nsort -n " + file +
           ".raw | tr '\\n' ' ' > " + file + "\n";
  };
  writeScript(bin() / "festival",
              "#!/bin/bash\n" + listFds("festival.fds") + "cat >/dev/null\n");
  writeScript(work() / "readCa.sh", listFds("readca.fds"));
  ScopedEnv path("PATH", bin().string() + ":/usr/bin:/bin");
  captureStdout([] {
    festivalEn("hi");
    festivalCa("hi");
  });
  ::close(leaked);
  EXPECT_EQ(readFile(work() / "festival.fds"), "0 1 2 255 ");
  EXPECT_EQ(readFile(work() / "readca.fds"), "0 1 2 255 ");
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
  double secondsOfSpeech() const {
    double total = 0;
    for (const auto& wav : fs::directory_iterator(work() / "wav")) {
      ProcessOutcome soxi = runProcess(ProcessSpec{.Program = "/usr/bin/soxi",
                                                   .Args = {"-D", wav.path().string()},
                                                   .Stdout = ChildStream::Capture});
      EXPECT_TRUE(soxi.succeeded()) << soxi.Err;
      total += std::stod(soxi.Out);
    }
    return total;
  }

 private:
  ScopedEnv home_;
};

TEST_F(RealSpeechTest, FestivalSpeaksAnEnglishTweet) {
  ASSERT_TRUE(findOnPath("festival")) << "festival is not installed";
  std::string output = captureStdout(
      [] { festivalEn("alice: the quick brown fox jumps over the lazy dog"); });
  EXPECT_EQ(output, "");
  // About three seconds for ten words; far less means nothing real was said.
  double seconds = secondsOfSpeech();
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 15.0);
}

TEST_F(RealSpeechTest, TheShippedScriptSpeaksACatalanTweet) {
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  std::string output = captureStdout(
      [] { festivalCa("bernat: bon dia a tothom, l\u2019\u00e0via \u00e9s aqu\u00ed"); });
  EXPECT_EQ(output, "\n");
  double seconds = secondsOfSpeech();
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 15.0);
}

TEST_F(RealSpeechTest, TheShippedScriptSaysWhatIsMissing) {
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work() / "readCa.sh");
  // bash, but no Festival, on PATH.
  fs::create_symlink("/bin/bash", bin() / "bash");
  ScopedEnv path("PATH", bin().string());
  EXPECT_EQ(
      captureStdout([] { festivalCa("bernat: hola"); }),
      "error\nreadCa.sh: festival is not installed; install the packages festival and "
      "festvox-ca-ona-hts\n\n");
}

}  // namespace
