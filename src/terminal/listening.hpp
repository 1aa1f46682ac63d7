#pragma once

#include <optional>
#include <vector>

#include "system/signals.hpp"
#include "system/wait_set.hpp"
#include "terminal/keyboard.hpp"

/// What the listener did since the last look.
struct ListenerInput {
  std::vector<Key> Keys{};
  /// Ctrl-Z: the program is to stop, with its voice.
  bool Suspend = false;
};

/// The listener as a wait sees them: what to wake for, what they did, and
/// the stop that Ctrl-Z asks for.
class Listener {
 public:
  virtual ~Listener() = default;

  /// Adds what the next wait must wake for on the listener's account.
  virtual void watch(WaitSet& set, SteadyClock::time_point now) = 0;
  /// What the listener did, as the wait found it. Blocks for nothing.
  virtual ListenerInput take(const WaitSet& set) = 0;
  /// Stops this process as Ctrl-Z does, the terminal put back first, and
  /// returns once it is continued, with the keys read again if it is in the
  /// terminal's foreground.
  virtual void suspend() = 0;
};

/// The listener at a terminal for a run: the keys, when standard input is a
/// terminal in the foreground, and Ctrl-Z, taken as a value while one lives.
/// When it goes, the terminal's mode and Ctrl-Z are as they were. One at a
/// time.
class ListeningSession final : public Listener {
 public:
  /// Takes keys from `keyboardFd` when it is a terminal; see `KeyboardMode`.
  explicit ListeningSession(int keyboardFd);
  ListeningSession(const ListeningSession&) = delete;
  ListeningSession& operator=(const ListeningSession&) = delete;
  ~ListeningSession() override;

  void watch(WaitSet& set, SteadyClock::time_point now) override;
  ListenerInput take(const WaitSet& set) override;
  void suspend() override;

  /// For a wait that is not the playback loop's (a request on its way):
  /// what the listener has typed so far, read without waiting; a Ctrl-Z
  /// that has come stops the program first, as `suspend` does. The keys
  /// handed back to `holdForLater` come first at the next `take`.
  std::vector<Key> keysSoFar();
  void holdForLater(std::vector<Key> keys);

 private:
  int keysFd() const;

  std::vector<Key> held_;

  std::optional<KeyboardMode> keyboard_;
  KeyDecoder decoder_;
  // When the escape sequence the decoder holds began to wait for its end.
  std::optional<SteadyClock::time_point> unfinishedSince_;
  std::optional<JobControlSignals> jobControl_;
};
