#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

/// `samples` (16-bit, `channels` interleaved) as a WAV stream at `rate`;
/// with `lengthKnown` false, its header says "to the end", as espeak-ng's
/// and sox's do on a pipe.
std::string waveBytes(int rate, const std::vector<std::int16_t>& samples,
                      int channels = 1, bool lengthKnown = true);

/// `seconds` of a tone at `rate`, as `waveBytes` writes it.
std::string toneWave(int rate, double seconds, bool lengthKnown = true);

/// What a saved file holds, as others read it: libsndfile decodes it, and
/// mutagen (python3-mutagen) reads its chapters.
struct SavedAudio {
  /// Empty when it could be read; otherwise why not.
  std::string Problem;
  double Seconds = 0;
  int Rate = 0;
  struct Chapter {
    double Start = 0;
    std::string Name;
  };
  std::vector<Chapter> Chapters;
  std::string Title;
};
SavedAudio readSavedAudio(const std::filesystem::path& file);

}  // namespace testing_support
