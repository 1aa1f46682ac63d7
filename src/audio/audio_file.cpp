#include "audio/audio_file.hpp"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "audio/chapter_marks.hpp"
#include "system/ascii.hpp"
#include "system/small_file.hpp"

struct AudioFile::Encoder {
  SNDFILE* File = nullptr;
  ~Encoder() {
    if (File != nullptr) sf_close(File);
  }
};

namespace {

struct FormatFacts {
  AudioFormat Format;
  std::string_view Extension;
  std::string_view MimeType;
  int SndfileFormat;
};

constexpr FormatFacts kFormats[] = {
    {AudioFormat::OggOpus, ".opus", "audio/ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {AudioFormat::Mp3, ".mp3", "audio/mpeg", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {AudioFormat::Flac, ".flac", "audio/flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {AudioFormat::Wav, ".wav", "audio/wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
};

const FormatFacts& factsOf(AudioFormat format) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats),
                       [&](const FormatFacts& f) { return f.Format == format; });
}

// What libsndfile says went wrong, or the system's reason when it was the
// system's.
Failure encoderFailure(const std::filesystem::path& path, SNDFILE* file, int error) {
  if (error != 0) return systemFailure(path, error);
  return Failure{path.string() + ": " + sf_strerror(file)};
}

}  // namespace

std::optional<AudioFormat> audioFormatOf(const std::filesystem::path& path) {
  std::string extension = asciiLower(path.extension().string());
  if (extension == ".ogg") return AudioFormat::OggOpus;
  for (const FormatFacts& facts : kFormats) {
    if (extension == facts.Extension) return facts.Format;
  }
  return std::nullopt;
}

std::string_view audioMimeType(AudioFormat format) {
  return factsOf(format).MimeType;
}

std::string_view audioExtension(AudioFormat format) {
  return factsOf(format).Extension;
}

Result<AudioFile> AudioFile::create(const std::filesystem::path& path, AudioFormat format,
                                    std::string title) {
  ReplacingFile encoded = TRY(ReplacingFile::create(path));
  SF_INFO info{};
  info.samplerate = kAudioRate;
  info.channels = 1;
  info.format = factsOf(format).SndfileFormat;
  auto encoder = std::make_unique<Encoder>();
  errno = 0;
  encoder->File = sf_open_fd(encoded.fd(), SFM_WRITE, &info, SF_FALSE);
  if (encoder->File == nullptr) return encoderFailure(path, nullptr, errno);
  if (format == AudioFormat::OggOpus || format == AudioFormat::Mp3) {
    // Speech, not music: a low rate of bits, about 24 kbit/s in Opus and
    // 36 kbit/s in MP3 for the voices' speech at this sample rate
    // (bench/save-run).
    double level = format == AudioFormat::OggOpus ? 0.93 : 0.7;
    sf_command(encoder->File, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  return AudioFile(path, format, std::move(title), std::move(encoded), std::move(encoder));
}

AudioFile::AudioFile(std::filesystem::path path, AudioFormat format, std::string title,
                     ReplacingFile encoded, std::unique_ptr<Encoder> encoder)
    : path_(std::move(path)),
      format_(format),
      title_(std::move(title)),
      encoded_(std::move(encoded)),
      encoder_(std::move(encoder)) {}

AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

Result<void> AudioFile::write(std::span<const float> samples) {
  if (!encoder_) return Failure{path_.string() + ": already finished"};
  errno = 0;
  sf_count_t written = sf_writef_float(encoder_->File, samples.data(),
                                       static_cast<sf_count_t>(samples.size()));
  if (written != static_cast<sf_count_t>(samples.size())) {
    return encoderFailure(path_, encoder_->File, errno);
  }
  frames_ += written;
  return {};
}

void AudioFile::mark(std::string name) {
  // A mark with no speech after it gives way to the next.
  dropEmptyMark();
  marks_.push_back({frames_, std::move(name)});
}

Result<std::uint64_t> AudioFile::finish() {
  if (!encoder_) return Failure{path_.string() + ": already finished"};
  SNDFILE* file = std::exchange(encoder_->File, nullptr);
  encoder_.reset();
  if (int closed = sf_close(file); closed != 0) {
    return Failure{path_.string() + ": " + sf_error_number(closed)};
  }
  dropEmptyMark();
  // Marks go in the header, which the encoder wrote first: the file is
  // copied with them.
  std::optional<ReplacingFile> marked;
  switch (format_) {
    case AudioFormat::OggOpus:
      marked.emplace(TRY(ReplacingFile::create(path_)));
      TRY(copyOggOpusWithComments(encoded_->fd(), *marked,
                                  chapterComments(title_, marks_, kAudioRate)));
      break;
    case AudioFormat::Flac:
      marked.emplace(TRY(ReplacingFile::create(path_)));
      TRY(copyFlacWithComments(encoded_->fd(), *marked,
                               chapterComments(title_, marks_, kAudioRate)));
      break;
    case AudioFormat::Mp3:
      marked.emplace(TRY(ReplacingFile::create(path_)));
      TRY(marked->write(id3ChapterTag(title_, marks_, frames_, kAudioRate)));
      if (::lseek(encoded_->fd(), 0, SEEK_SET) != 0) return systemFailure(path_, errno);
      TRY(copyRest(encoded_->fd(), *marked));
      break;
    case AudioFormat::Wav:
      TRY(appendWaveCues(*encoded_, marks_));
      break;
  }
  ReplacingFile& whole = marked ? *marked : *encoded_;
  struct stat info;
  if (::fstat(whole.fd(), &info) != 0) return systemFailure(path_, errno);
  TRY(whole.putInPlace());
  encoded_.reset();
  return static_cast<std::uint64_t>(info.st_size);
}
