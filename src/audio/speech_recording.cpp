#include "audio/speech_recording.hpp"

#include <samplerate.h>

#include <algorithm>
#include <vector>

struct SpeechRecording::Input::Resampler {
  int Rate = 0;
  SRC_STATE* State = nullptr;
  std::vector<float> In;
  std::vector<float> Out;
  ~Resampler() {
    if (State != nullptr) src_delete(State);
  }
};

SpeechRecording::Input::Input(SpeechRecording& recording)
    : recording_(recording),
      wave_([this](int rate, std::span<const std::int16_t> samples) {
        takeSamples(rate, samples);
      }) {}

SpeechRecording::Input::~Input() {
  if (!ended_) (void)end();
}

void SpeechRecording::Input::take(std::string_view bytes) {
  if (notAudio_ || recordingFailed()) return;
  if (!wave_.take(bytes)) notAudio_ = true;
}

SpeechRecording::Written SpeechRecording::Input::end() {
  if (!ended_) {
    flush();
    if (!notAudio_ && !wave_.end()) notAudio_ = true;
  }
  ended_ = true;
  if (notAudio_) return Written::NotAudio;
  return wave_.heardAny() ? Written::Audio : Written::Nothing;
}

void SpeechRecording::Input::takeSamples(int rate, std::span<const std::int16_t> samples) {
  if (recordingFailed()) return;
  const std::size_t skipped =
      static_cast<std::size_t>(std::min<std::uint64_t>(toSkip_, samples.size()));
  toSkip_ -= skipped;
  samples = samples.subspan(skipped);
  if (samples.empty()) return;
  recorded_ += samples.size();
  // A voice that changes its rate between sentences has what it said at
  // the old one brought over first.
  if (resampler_ && resampler_->Rate != rate) flush();
  if (!resampler_) {
    resampler_ = std::make_unique<Resampler>();
    resampler_->Rate = rate;
    if (rate != kAudioRate) {
      int error = 0;
      resampler_->State = src_new(SRC_SINC_FASTEST, 1, &error);
      if (resampler_->State == nullptr) {
        recording_.failure_ = Failure{std::string("libsamplerate: ") + src_strerror(error)};
        return;
      }
    }
  }
  Resampler& r = *resampler_;
  r.In.resize(samples.size());
  src_short_to_float_array(samples.data(), r.In.data(), static_cast<int>(samples.size()));
  if (r.State == nullptr) {
    if (auto written = recording_.file_.write(r.In); !written)
      recording_.failure_ = written.failure();
    return;
  }
  SRC_DATA data{};
  data.data_in = r.In.data();
  data.input_frames = static_cast<long>(r.In.size());
  data.src_ratio = static_cast<double>(kAudioRate) / rate;
  r.Out.resize(static_cast<std::size_t>(static_cast<double>(r.In.size()) * data.src_ratio) + 256);
  data.data_out = r.Out.data();
  data.output_frames = static_cast<long>(r.Out.size());
  while (data.input_frames > 0) {
    if (int error = src_process(r.State, &data); error != 0) {
      recording_.failure_ = Failure{std::string("libsamplerate: ") + src_strerror(error)};
      return;
    }
    auto made = std::span<const float>(r.Out.data(), static_cast<std::size_t>(data.output_frames_gen));
    if (auto written = recording_.file_.write(made); !written) {
      recording_.failure_ = written.failure();
      return;
    }
    data.data_in += data.input_frames_used;
    data.input_frames -= data.input_frames_used;
  }
}

void SpeechRecording::Input::flush() {
  std::unique_ptr<Resampler> r = std::move(resampler_);
  if (!r || r->State == nullptr || recordingFailed()) return;
  // What the filter still holds comes out once it is told that no more
  // comes in.
  SRC_DATA data{};
  float none = 0;
  data.data_in = &none;
  data.input_frames = 0;
  data.end_of_input = 1;
  data.src_ratio = static_cast<double>(kAudioRate) / r->Rate;
  r->Out.resize(4096);
  for (;;) {
    data.data_out = r->Out.data();
    data.output_frames = static_cast<long>(r->Out.size());
    if (src_process(r->State, &data) != 0 || data.output_frames_gen == 0) return;
    auto made = std::span<const float>(r->Out.data(), static_cast<std::size_t>(data.output_frames_gen));
    if (auto written = recording_.file_.write(made); !written) {
      recording_.failure_ = written.failure();
      return;
    }
  }
}

Result<std::unique_ptr<SpeechRecording>> SpeechRecording::create(
    const std::filesystem::path& path, AudioFormat format, std::string title) {
  AudioFile file = TRY(AudioFile::create(path, format, std::move(title)));
  return std::unique_ptr<SpeechRecording>(new SpeechRecording(path, std::move(file)));
}

Result<std::uint64_t> SpeechRecording::finish() {
  if (failure_) return *failure_;
  return file_.finish();
}
