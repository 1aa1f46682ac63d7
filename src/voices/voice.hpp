#pragma once

#include <optional>
#include <string>

#include "system/wait_set.hpp"

/// What is to be shown once a voice has ended.
struct VoiceReport {
  /// It failed: the "error" line.
  bool Failed = false;
  /// Why it could not start, for the line after "error"; empty when it did.
  std::string Reason{};
  /// What its program printed, to be shown, when it is one that prints.
  std::optional<std::string> Printed{};
  /// Its program printed more than was kept.
  bool PrintedTruncated = false;
  /// It wrote none of its speech into the recording, which goes without
  /// it; `Reason` says why, on one line.
  bool NotRecorded = false;
};

/// One post's speech, as the playback loop drives it, whatever engine is
/// behind it. The loop asks it what to wait for, lets it act on what the
/// wait found, and asks whether it has ended; it never blocks.
class Voice {
 public:
  virtual ~Voice() = default;

  /// Adds what the next wait must wake for on this voice's account: its
  /// descriptors (its end among them), and a time when it has a deadline.
  virtual void watch(WaitSet& set, SteadyClock::time_point now) = 0;
  /// Acts on what the wait found.
  virtual void advance(const WaitSet& set, SteadyClock::time_point now) = 0;
  /// Whether the speech is over: spoken, failed, or stopped.
  virtual bool ended() const = 0;

  virtual void pause() = 0;
  virtual void resume() = 0;
  /// Asks the voice to end at once; it has ended within the grace
  /// (`kEndingGrace`), whatever its program does. A voice that was stopped
  /// has not failed.
  virtual void stop(SteadyClock::time_point now) = 0;
  /// Speaks on at `rate` (see voices/speaking_rate.hpp) from the sentence
  /// it is in, that sentence again from its start; paused, once resumed. A
  /// voice that cannot keeps its pace to its end.
  virtual void setRate(int /*rate*/, SteadyClock::time_point /*now*/) {}

  /// What is to be shown; once `ended`.
  virtual VoiceReport report() const = 0;
};
