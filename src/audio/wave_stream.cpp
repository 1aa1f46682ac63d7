#include "audio/wave_stream.hpp"

#include <algorithm>
#include <vector>

namespace {

// What a writer that cannot seek back puts for a length it does not know:
// espeak-ng and sox write 0x7ffff000 and more, others all ones.
constexpr std::uint32_t kUnknownLength = 0x7ffff000;

// A format chunk longer than this is not one.
constexpr std::uint32_t kLongestFormat = 64;

std::uint32_t little32(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

std::uint16_t little16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

Result<void> WaveStream::take(std::string_view bytes) {
  if (failed_) return Failure{"not a WAV stream"};
  while (!bytes.empty()) {
    if (part_ == Part::Data) {
      std::size_t n = toTheEnd_ ? bytes.size()
                                : static_cast<std::size_t>(std::min<std::uint64_t>(
                                      left_, bytes.size()));
      takeSamples(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (!toTheEnd_) left_ -= n;
      if (!toTheEnd_ && left_ == 0) {
        pending_.clear();
        // An odd length has a byte of padding, then the next chunk or stream.
        part_ = Part::Skip;
        left_ = dataPadding_;
      }
      continue;
    }
    if (part_ == Part::Skip) {
      std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
      bytes.remove_prefix(n);
      left_ -= n;
      if (left_ == 0) part_ = riffLeft_ > 0 ? Part::ChunkHeader : Part::Riff;
      continue;
    }
    std::size_t wanted = part_ == Part::Riff          ? 12
                         : part_ == Part::ChunkHeader ? 8
                                                      : static_cast<std::size_t>(left_);
    std::size_t n = std::min(wanted - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (pending_.size() < wanted) break;
    if (auto taken = takeHeaderBytes(); !taken) {
      failed_ = true;
      return taken;
    }
  }
  return {};
}

Result<void> WaveStream::end() const {
  if (failed_ || (part_ != Part::Data && !pending_.empty()))
    return Failure{"not a WAV stream"};
  return {};
}

Result<void> WaveStream::takeHeaderBytes() {
  std::string header;
  header.swap(pending_);
  auto chunk = [&](std::uint64_t length) {
    riffLeft_ -= std::min<std::uint64_t>(riffLeft_, 8 + length + (length & 1));
  };
  switch (part_) {
    case Part::Riff:
      if (header.compare(0, 4, "RIFF") != 0 || header.compare(8, 4, "WAVE") != 0)
        return Failure{"not a WAV stream"};
      riffLeft_ = little32(header, 4) >= kUnknownLength ? UINT64_MAX
                                                        : little32(header, 4) - 4;
      rate_ = 0;
      part_ = Part::ChunkHeader;
      return {};
    case Part::ChunkHeader: {
      std::uint32_t length = little32(header, 4);
      std::string_view id = std::string_view(header).substr(0, 4);
      chunk(length);
      if (id == "fmt ") {
        if (length < 16 || length > kLongestFormat) return Failure{"not a WAV stream"};
        part_ = Part::Format;
        left_ = length + (length & 1);
      } else if (id == "data") {
        if (rate_ == 0) return Failure{"a WAV stream with its samples before their format"};
        part_ = Part::Data;
        toTheEnd_ = length >= kUnknownLength;
        left_ = length;
        dataPadding_ = length & 1;
        if (!toTheEnd_ && left_ == 0) {
          part_ = Part::Skip;
          left_ = dataPadding_;
          if (left_ == 0) part_ = riffLeft_ > 0 ? Part::ChunkHeader : Part::Riff;
        }
      } else {
        part_ = Part::Skip;
        left_ = length + (length & 1);
        if (left_ == 0) part_ = riffLeft_ > 0 ? Part::ChunkHeader : Part::Riff;
      }
      return {};
    }
    case Part::Format: {
      std::uint16_t format = little16(header, 0);
      channels_ = little16(header, 2);
      std::uint32_t rate = little32(header, 4);
      std::uint16_t bits = little16(header, 14);
      // 1 is PCM; 0xfffe, the extensible form, says it again further on.
      bool pcm = format == 1 || (format == 0xfffe && header.size() >= 26 &&
                                 little16(header, 24) == 1);
      if (!pcm || bits != 16 || channels_ < 1 || channels_ > 8 || rate < 1000 ||
          rate > 384000) {
        return Failure{"a WAV stream of samples other than 16-bit PCM"};
      }
      rate_ = static_cast<int>(rate);
      part_ = riffLeft_ > 0 ? Part::ChunkHeader : Part::Riff;
      return {};
    }
    case Part::Skip:
    case Part::Data:
      break;
  }
  return {};
}

void WaveStream::takeSamples(std::string_view bytes) {
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels_);
  std::vector<std::int16_t> mono;
  auto takeFrames = [&](std::string_view frames) {
    std::size_t count = frames.size() / frameBytes;
    mono.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      int sum = 0;
      for (int c = 0; c < channels_; ++c) {
        sum += static_cast<std::int16_t>(little16(frames, i * frameBytes + 2 * c));
      }
      mono[i] = static_cast<std::int16_t>(sum / channels_);
    }
    if (count > 0) {
      heardAny_ = true;
      samples_(rate_, mono);
    }
  };
  // A frame split between two pieces waits for its rest.
  if (!pending_.empty()) {
    std::size_t n = std::min(frameBytes - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (pending_.size() < frameBytes) return;
    takeFrames(pending_);
    pending_.clear();
  }
  std::size_t whole = bytes.size() / frameBytes * frameBytes;
  takeFrames(bytes.substr(0, whole));
  pending_.assign(bytes.substr(whole));
}
