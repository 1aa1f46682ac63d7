#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_file.hpp"
#include "audio/wave_stream.hpp"
#include "system/result.hpp"

/// A run's speech going into one file, as each voice's program writes it
/// instead of playing it: WAV on a pipe, taken as it comes, brought to the
/// file's rate and encoded at once, so that no more than a piece of it is
/// held at a time.
class SpeechRecording {
 public:
  /// What one program wrote.
  enum class Written {
    /// Speech.
    Audio,
    /// Nothing at all.
    Nothing,
    /// Bytes that are not a WAV stream the recording takes.
    NotAudio,
  };

  /// What one program writes, from its start to its end.
  class Input {
   public:
    explicit Input(SpeechRecording& recording);
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    /// Takes the next bytes; once the file has failed, or once they are not
    /// audio, drops them.
    void take(std::string_view bytes);
    /// Leaves out the first `count` samples the program writes: those that
    /// an earlier try at the same text put into the file before it failed.
    void skipSamples(std::uint64_t count) { toSkip_ = count; }
    /// How many of the program's samples (at the rate it wrote them) have
    /// gone into the file.
    std::uint64_t samplesRecorded() const { return recorded_; }
    /// What it was, all told; the resampler's last samples go to the file.
    Written end();
    /// Whether the file can take no more (see `SpeechRecording::failure`).
    bool recordingFailed() const { return recording_.failure_.has_value(); }

   private:
    struct Resampler;
    void takeSamples(int rate, std::span<const std::int16_t> samples);
    void flush();

    SpeechRecording& recording_;
    WaveStream wave_;
    std::unique_ptr<Resampler> resampler_;
    std::uint64_t toSkip_ = 0;
    std::uint64_t recorded_ = 0;
    bool notAudio_ = false;
    bool ended_ = false;
  };

  /// Starts the file (see `AudioFile::create`).
  static Result<std::unique_ptr<SpeechRecording>> create(const std::filesystem::path& path,
                                                         AudioFormat format,
                                                         std::string title);

  /// The next speech starts a post called `name`: a player can go to it.
  void markPost(std::string name) { file_.mark(std::move(name)); }
  /// The post marked last had nothing said: a player does not go to it.
  void unmarkSilentPost() { file_.dropEmptyMark(); }
  /// Why the file can take no more, once it cannot (a full disk); then
  /// nothing is kept of the run.
  const std::optional<Failure>& failure() const { return failure_; }
  /// How long the speech is so far.
  double seconds() const { return static_cast<double>(file_.frames()) / kAudioRate; }
  const std::filesystem::path& path() const { return path_; }

  /// Ends the file and puts it in place with its marks; returns its size.
  Result<std::uint64_t> finish();

 private:
  SpeechRecording(std::filesystem::path path, AudioFile file)
      : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;
  AudioFile file_;
  std::optional<Failure> failure_;
};
