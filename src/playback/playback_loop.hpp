#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "system/result.hpp"
#include "system/wait_set.hpp"
#include "terminal/listening.hpp"
#include "voices/voice.hpp"

/// How a wait of the playback loop ended.
enum class PlaybackEnd {
  /// The voice ended by itself: spoken, or failed.
  VoiceFinished,
  /// The listener asked for the next post, the one before, or the end; the
  /// voice has been stopped.
  Next,
  Previous,
  Quit,
  /// A termination signal came; the voice has been stopped.
  Terminated,
  /// One of the timers is due; the voice, if any, speaks on.
  TimerDue,
  /// The listener asked for something to be said (`PlaybackResult::Asked`:
  /// the keys, where they are, a new pace); the voice, if any, speaks on,
  /// and is the caller's to pause while it is said.
  Asked,
};

struct PlaybackResult {
  PlaybackEnd End = PlaybackEnd::VoiceFinished;
  /// The termination signal, for `Terminated`.
  int Signal = 0;
  /// Which timer, for `TimerDue`: its index.
  std::size_t Timer = 0;
  /// How many times the listener asked to speak faster, less how many
  /// times slower, meanwhile; the voice is the caller's to give the new
  /// rate (`Voice::setRate`).
  int RateSteps = 0;
  /// The key, for `Asked`.
  Key AskedFor = Key::Help;
  /// Whether the listener had paused the voice.
  bool Paused = false;
};

/// The world outside as the loop meets it: the time, the wait itself, and
/// the termination signal. A test's stands in for all three.
class LoopHost {
 public:
  virtual ~LoopHost() = default;

  virtual SteadyClock::time_point now() const = 0;
  /// Waits as `waitFor` does, also waking when a termination signal comes.
  virtual Result<void> wait(WaitSet& set) = 0;
  /// The termination signal that has come, or 0.
  virtual int termination() const = 0;
};

/// The process's own: the steady clock, poll(2), and the signal handler's
/// record of a termination signal.
LoopHost& systemLoopHost();

/// Owns all waiting while a post is spoken: one wait at a time over the
/// listener's keys and Ctrl-Z, the voice's descriptors and deadlines, the
/// timers and the termination signal, and the decisions about them. It
/// returns what happened; what follows is the caller's to decide.
class PlaybackLoop {
 public:
  /// Without a listener, nobody controls the voice.
  explicit PlaybackLoop(LoopHost& host, Listener* listener = nullptr)
      : host_(host), listener_(listener) {}

  /// Waits until `voice` has ended (by itself, or stopped because the
  /// listener asked for another post or the end, or a termination signal
  /// came), or until one of `timers` is due. Without a voice, a key that
  /// asks for a post or the end ends the wait as well. Meanwhile: space
  /// pauses the voice or lets it go on; n, p and q stop it (once it is
  /// being stopped, only q still counts); Ctrl-Z stops it with this
  /// process, and it goes on when this process is continued, unless the
  /// listener paused it; a termination signal stops it, paused or not, and
  /// no key counts any more. Fails only when it cannot wait; the voice is
  /// left as it is then.
  /// `paused`: the voice is paused already, as the listener left it.
  Result<PlaybackResult> run(Voice* voice,
                             std::span<const SteadyClock::time_point> timers = {},
                             bool paused = false);

 private:
  LoopHost& host_;
  Listener* listener_;
  // Keys typed after one that ended a wait, for the next.
  std::vector<Key> held_;
};
