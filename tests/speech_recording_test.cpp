#include "audio/speech_recording.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "audio_check.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::readSavedAudio;
using testing_support::TempDir;
using testing_support::toneWave;

// Writes `bytes` into the recording as a voice's program would, in pieces
// the size a pipe gives.
SpeechRecording::Written writeAsAProgram(SpeechRecording& recording,
                                         const std::string& bytes) {
  SpeechRecording::Input input(recording);
  for (std::size_t at = 0; at < bytes.size(); at += 4093)
    input.take(std::string_view(bytes).substr(at, 4093));
  return input.end();
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(SpeechRecordingTest, SavesEachFormatWithAMarkPerPost) {
  // WAV's cue points and labels have no title beside them.
  struct Case {
    const char* file;
    bool titled;
  } cases[] = {
      {"run.opus", true}, {"run.ogg", true}, {"run.mp3", true},
      {"run.flac", true}, {"run.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    fs::path path = dir.path() / c.file;
    auto created = SpeechRecording::create(path, *audioFormatOf(path), "tweetvox, morning");
    ASSERT_TRUE(created) << created.error();
    SpeechRecording& recording = *created.value();
    // Festival's rate, espeak-ng's with no length on a pipe, and Festival
    // again, a stream a sentence.
    recording.markPost("alice: one");
    EXPECT_EQ(writeAsAProgram(recording, toneWave(16000, 1.0)),
              SpeechRecording::Written::Audio);
    recording.markPost("bernat: bon dia \u00e0");
    EXPECT_EQ(writeAsAProgram(recording, toneWave(22050, 0.5, false)),
              SpeechRecording::Written::Audio);
    recording.markPost("kenji: \u304a\u306f\u3088\u3046");
    EXPECT_EQ(writeAsAProgram(recording, toneWave(16000, 0.25) + toneWave(16000, 0.25)),
              SpeechRecording::Written::Audio);
    // Not yet there, nor anything of it but its hidden file.
    EXPECT_FALSE(fs::exists(path));
    auto finished = recording.finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{c.file});
    EXPECT_EQ(finished.value(), fs::file_size(path));

    auto saved = readSavedAudio(path);
    ASSERT_EQ(saved.Problem, "");
    EXPECT_EQ(saved.Rate, kAudioRate);
    EXPECT_NEAR(saved.Seconds, 2.0, 2.0 * 0.03);
    if (c.titled) {
      EXPECT_EQ(saved.Title, "tweetvox, morning");
    }
    ASSERT_EQ(saved.Chapters.size(), 3u);
    const double starts[] = {0, 1.0, 1.5};
    const char* names[] = {"alice: one", "bernat: bon dia \u00e0",
                           "kenji: \u304a\u306f\u3088\u3046"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(saved.Chapters[i].Start, starts[i], 0.01);
      EXPECT_EQ(saved.Chapters[i].Name, names[i]);
    }
  }
}

// More marks than an Ogg page or one ID3 table of contents holds.
TEST(SpeechRecordingTest, KeepsHundredsOfMarks) {
  for (const char* file : {"long.opus", "long.mp3", "long.flac", "long.wav"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    fs::path path = dir.path() / file;
    auto created = SpeechRecording::create(path, *audioFormatOf(path), "long");
    ASSERT_TRUE(created) << created.error();
    constexpr std::size_t kPosts = 800;
    std::string post = toneWave(16000, 0.02);
    for (std::size_t i = 0; i < kPosts; ++i) {
      created.value()->markPost("post " + std::to_string(i) + ": " + std::string(70, 'x'));
      writeAsAProgram(*created.value(), post);
    }
    ASSERT_TRUE(created.value()->finish());
    auto saved = readSavedAudio(path);
    ASSERT_EQ(saved.Problem, "");
    EXPECT_NEAR(saved.Seconds, kPosts * 0.02, kPosts * 0.02 * 0.03);
    ASSERT_EQ(saved.Chapters.size(), kPosts);
    EXPECT_EQ(saved.Chapters.back().Name, "post 799: " + std::string(70, 'x'));
    EXPECT_NEAR(saved.Chapters.back().Start, 799 * 0.02, 0.01);
  }
}

TEST(SpeechRecordingTest, TellsWhatAProgramWrote) {
  TempDir dir;
  fs::path path = dir.path() / "run.wav";
  auto recording = SpeechRecording::create(path, AudioFormat::Wav, "");
  ASSERT_TRUE(recording);
  EXPECT_EQ(writeAsAProgram(*recording.value(), ""), SpeechRecording::Written::Nothing);
  // A script that prints instead of writing.
  EXPECT_EQ(writeAsAProgram(*recording.value(), "espeak-ng: not installed\n"),
            SpeechRecording::Written::NotAudio);
  EXPECT_EQ(writeAsAProgram(*recording.value(), toneWave(16000, 0.1)),
            SpeechRecording::Written::Audio);
  EXPECT_NEAR(recording.value()->seconds(), 0.1, 0.01);
}

// A second try at a text leaves out what the first put into the file: a
// number of samples, whatever pieces and streams they came in.
TEST(SpeechRecordingTest, LeavesOutWhatAnEarlierTryRecorded) {
  struct Case {
    const char* name;
    double firstSeconds;  // what the first try wrote, at 16 kHz
    double seconds;       // the file, once the second has written 0.5 s and 0.25 s
  } cases[] = {
      {"nothing", 0, 0.75},
      {"part of the second's first stream", 0.2, 0.75},
      {"the second's first stream", 0.5, 0.75},
      {"into its second stream", 0.6, 0.75},
      {"more than the second writes", 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto recording = SpeechRecording::create(dir.path() / "run.wav", AudioFormat::Wav, "");
    ASSERT_TRUE(recording);
    std::uint64_t first = 0;
    if (c.firstSeconds > 0) {
      SpeechRecording::Input input(*recording.value());
      input.take(toneWave(16000, c.firstSeconds));
      EXPECT_EQ(input.end(), SpeechRecording::Written::Audio);
      first = input.samplesRecorded();
    }
    EXPECT_EQ(first, static_cast<std::uint64_t>(c.firstSeconds * 16000));
    SpeechRecording::Input again(*recording.value());
    again.skipSamples(first);
    const std::string bytes = toneWave(16000, 0.5) + toneWave(16000, 0.25);
    for (std::size_t at = 0; at < bytes.size(); at += 4093)
      again.take(std::string_view(bytes).substr(at, 4093));
    again.end();
    EXPECT_NEAR(recording.value()->seconds(), c.seconds, 0.01);
  }
}

TEST(SpeechRecordingTest, LeavesNothingBehindUnfinished) {
  TempDir dir;
  {
    auto recording = SpeechRecording::create(dir.path() / "run.opus", AudioFormat::OggOpus, "");
    ASSERT_TRUE(recording);
    writeAsAProgram(*recording.value(), toneWave(16000, 0.5));
  }
  EXPECT_TRUE(filesIn(dir.path()).empty());

  // A folder that is not there, or not to be written, says so at once.
  auto nowhere = SpeechRecording::create(dir.path() / "no/run.wav", AudioFormat::Wav, "");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), (dir.path() / "no/run.wav").string() +
                                 ": No such file or directory");
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(SpeechRecording::create(dir.path() / "run.wav", AudioFormat::Wav, ""));
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
}

}  // namespace
