#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "system/process.hpp"
#include "test_support.hpp"

namespace testing_support {

/// A sound card for the voices on a machine that has none: an ALSA setup in
/// a home folder of its own, whose default device records everything
/// played, through null_sound_card.py. A voice run with HOME set to `home()`
/// plays to it.
class NullSoundCard {
 public:
  /// Whether playing takes as long as it would be heard, or takes no time.
  enum class Pace { RealTime, Instant };
  explicit NullSoundCard(Pace pace);

  const std::filesystem::path& home() const { return home_; }
  /// Everything played so far: 16-bit mono samples at 22,050 Hz.
  std::filesystem::path recording() const { return dir_.path() / "played.raw"; }
  /// When each block of the recording was played, one "SECONDS BYTES" line
  /// each, seconds since the epoch.
  std::filesystem::path playTimes() const { return dir_.path() / "played.times"; }
  /// How many bytes have been played, once the card has taken nothing for a
  /// quarter of a second (or after `seconds`).
  std::size_t playedBytesOnceQuiet(double seconds = 20) const;

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

/// The bytes per second of a recording of `NullSoundCard`.
inline constexpr double kPlayedBytesPerSecond = 22050 * 2;

/// A speech-dispatcher daemon of the test's own: its own socket and
/// configuration, the espeak-ng module, and a real-time `NullSoundCard`.
/// Needs no sound hardware and no user session; its process group (the
/// daemon, its modules, the sound card) is ended when the value goes.
class PrivateSpeechDaemon {
 public:
  PrivateSpeechDaemon();
  ~PrivateSpeechDaemon();
  PrivateSpeechDaemon(const PrivateSpeechDaemon&) = delete;
  PrivateSpeechDaemon& operator=(const PrivateSpeechDaemon&) = delete;

  /// The daemon's address, as SPEECHD_ADDRESS takes it.
  std::string address() const;
  const NullSoundCard& soundCard() const { return card_; }

 private:
  TempDir dir_;
  NullSoundCard card_{NullSoundCard::Pace::RealTime};
  std::optional<Child> daemon_;
};

/// tests/fake_speech_daemon.py on a socket of its own: the daemon's
/// protocol, well enough for a client, until it misbehaves as `then` says
/// (see the script) after `after` messages; as `user`, when given (for
/// root only). Ended when the value goes.
class StandInSpeechDaemon {
 public:
  explicit StandInSpeechDaemon(std::string then = "none", int after = 0,
                               double secondsPerMessage = 0.05, std::string user = "");
  ~StandInSpeechDaemon();
  StandInSpeechDaemon(const StandInSpeechDaemon&) = delete;
  StandInSpeechDaemon& operator=(const StandInSpeechDaemon&) = delete;

  /// The daemon's address, as SPEECHD_ADDRESS takes it.
  std::string address() const;
  /// Everything its clients sent.
  std::string received() const;

 private:
  TempDir dir_;
  std::optional<Child> daemon_;
};

}  // namespace testing_support
