// libsndfile and libsamplerate, with the codecs they bring (FLAC, Vorbis,
// Opus, MP3), are loaded only by a run that saves what it would say: the
// functions the program calls are defined here and look up the library's
// own the first time. A run that only speaks never maps them. Without the
// library installed, opening a file fails and says which package to
// install.

#include <dlfcn.h>
#include <samplerate.h>
#include <sndfile.h>

#include <mutex>

namespace {

class Library {
 public:
  explicit Library(const char* soname) : soname_(soname) {}

  // The library's own `name`, or null when the library or the name is not
  // there.
  template <typename Function>
  Function* function(const char* name) {
    std::call_once(opened_,
                   [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
    return handle_ ? reinterpret_cast<Function*>(::dlsym(handle_, name)) : nullptr;
  }

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

Library& sndfile() {
  static Library library("libsndfile.so.1");
  return library;
}

Library& samplerate() {
  static Library library("libsamplerate.so.0");
  return library;
}

constexpr const char* kNoSndfile = "libsndfile is not installed (package libsndfile1)";
constexpr const char* kNoSamplerate =
    "libsamplerate is not installed (package libsamplerate0)";
// libsamplerate's own codes run from 0 to about 30.
constexpr int kSamplerateMissing = 1000;

}  // namespace

// Each function is looked up once; the `static` holds what was found.
#define TWEETVOX_LOOK_UP(library, name) \
  static auto* const found = library().function<decltype(name)>(#name)

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
  TWEETVOX_LOOK_UP(sndfile, sf_open);
  return found ? found(path, mode, info) : nullptr;
}

SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int closeDescriptor) {
  TWEETVOX_LOOK_UP(sndfile, sf_open_fd);
  return found ? found(fd, mode, info, closeDescriptor) : nullptr;
}

int sf_close(SNDFILE* file) {
  TWEETVOX_LOOK_UP(sndfile, sf_close);
  return found ? found(file) : SF_ERR_SYSTEM;
}

int sf_command(SNDFILE* file, int command, void* data, int size) {
  TWEETVOX_LOOK_UP(sndfile, sf_command);
  return found ? found(file, command, data, size) : 0;
}

sf_count_t sf_writef_float(SNDFILE* file, const float* samples, sf_count_t frames) {
  TWEETVOX_LOOK_UP(sndfile, sf_writef_float);
  return found ? found(file, samples, frames) : 0;
}

const char* sf_strerror(SNDFILE* file) {
  TWEETVOX_LOOK_UP(sndfile, sf_strerror);
  return found ? found(file) : kNoSndfile;
}

const char* sf_error_number(int error) {
  TWEETVOX_LOOK_UP(sndfile, sf_error_number);
  return found ? found(error) : kNoSndfile;
}

SRC_STATE* src_new(int converter, int channels, int* error) {
  TWEETVOX_LOOK_UP(samplerate, src_new);
  if (found) return found(converter, channels, error);
  if (error) *error = kSamplerateMissing;
  return nullptr;
}

SRC_STATE* src_delete(SRC_STATE* state) {
  TWEETVOX_LOOK_UP(samplerate, src_delete);
  return found ? found(state) : nullptr;
}

int src_process(SRC_STATE* state, SRC_DATA* data) {
  TWEETVOX_LOOK_UP(samplerate, src_process);
  return found ? found(state, data) : kSamplerateMissing;
}

const char* src_strerror(int error) {
  TWEETVOX_LOOK_UP(samplerate, src_strerror);
  if (error == kSamplerateMissing || !found) return kNoSamplerate;
  return found(error);
}

void src_short_to_float_array(const short* in, float* out, int length) {
  TWEETVOX_LOOK_UP(samplerate, src_short_to_float_array);
  if (found) {
    found(in, out, length);
    return;
  }
  for (int i = 0; i < length; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
}

}  // extern "C"
