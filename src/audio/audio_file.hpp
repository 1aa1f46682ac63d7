#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/replacing_file.hpp"
#include "system/result.hpp"

/// The kinds of file a run can be saved to.
enum class AudioFormat { OggOpus, Mp3, Flac, Wav };

/// The format that the extension of `path` names (".opus" and ".ogg",
/// ".mp3", ".flac", ".wav", in either case); none for any other.
std::optional<AudioFormat> audioFormatOf(const std::filesystem::path& path);

/// The MIME type of a format ("audio/ogg").
std::string_view audioMimeType(AudioFormat format);

/// The extension a format's files are given (".opus").
std::string_view audioExtension(AudioFormat format);

/// A place in the speech where a player can go: where a post begins.
struct AudioMark {
  /// Samples from the start of the file.
  std::int64_t Frame = 0;
  std::string Name;
};

/// Every file is written at this rate, in one channel: one of the few that
/// Opus takes, and more than the voices' own (16 kHz for Festival's,
/// 22,050 Hz for espeak-ng's).
inline constexpr int kAudioRate = 24000;

/// One run's speech as it is encoded into a file: written beside `path`,
/// which it becomes whole, with its marks, on `finish`. One never finished
/// leaves nothing behind.
class AudioFile {
 public:
  /// Starts the file; fails when the folder of `path` cannot hold it.
  static Result<AudioFile> create(const std::filesystem::path& path, AudioFormat format,
                                  std::string title);

  AudioFile(AudioFile&&) noexcept;
  AudioFile& operator=(AudioFile&&) = delete;
  ~AudioFile();

  /// Appends samples at `kAudioRate`, from -1 to 1.
  Result<void> write(std::span<const float> samples);
  /// Marks the present end of the speech as the start of `name`.
  void mark(std::string name);
  /// Takes back the last mark when no speech has come after it.
  void dropEmptyMark() {
    if (!marks_.empty() && marks_.back().Frame == frames_) marks_.pop_back();
  }
  /// Samples written so far.
  std::int64_t frames() const { return frames_; }
  const std::vector<AudioMark>& marks() const { return marks_; }

  /// Ends the encoding and puts the file in place. Returns its size.
  Result<std::uint64_t> finish();

 private:
  struct Encoder;
  AudioFile(std::filesystem::path path, AudioFormat format, std::string title,
            ReplacingFile encoded, std::unique_ptr<Encoder> encoder);

  std::filesystem::path path_;
  AudioFormat format_;
  std::string title_;
  // What the encoder writes; once the file is in place, nothing.
  std::optional<ReplacingFile> encoded_;
  std::unique_ptr<Encoder> encoder_;
  std::int64_t frames_ = 0;
  std::vector<AudioMark> marks_;
};
