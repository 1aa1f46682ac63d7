#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "system/result.hpp"

/// Reads what a voice writes instead of playing it: one WAV stream, or
/// several one after another (Festival writes one per sentence), as it
/// comes, in pieces of any size. Only 16-bit PCM is taken; several
/// channels are mixed down to one. A stream whose header gives no length
/// (espeak-ng's on a pipe says "as long as can be") lasts to the end.
class WaveStream {
 public:
  /// Where the samples go: their rate, and the samples themselves.
  using Samples = std::function<void(int rate, std::span<const std::int16_t>)>;

  explicit WaveStream(Samples samples) : samples_(std::move(samples)) {}

  /// Takes the next bytes. Fails, and takes no more, at bytes that are not
  /// a WAV stream of 16-bit PCM.
  Result<void> take(std::string_view bytes);

  /// Checks that the bytes ended where a stream may: not inside a header.
  Result<void> end() const;

  /// Whether a sample has come.
  bool heardAny() const { return heardAny_; }

 private:
  enum class Part { Riff, ChunkHeader, Format, Skip, Data };

  Result<void> takeHeaderBytes();
  void takeSamples(std::string_view bytes);

  Samples samples_;
  Part part_ = Part::Riff;
  // A header, or the odd byte of a sample split between two pieces.
  std::string pending_;
  std::uint64_t left_ = 0;
  // What is left of the RIFF chunk: other chunks may follow the samples.
  std::uint64_t riffLeft_ = 0;
  std::uint64_t dataPadding_ = 0;
  bool toTheEnd_ = false;
  int rate_ = 0;
  int channels_ = 0;
  bool heardAny_ = false;
  bool failed_ = false;
};
