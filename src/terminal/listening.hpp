#pragma once

#include <sys/types.h>

#include <optional>

#include "system/process.hpp"
#include "system/unique_fd.hpp"
#include "terminal/keyboard.hpp"

/// What the listener asked for while a tweet was spoken.
enum class ListenerRequest { None, Next, Previous, Quit };

/// The listener's control over the voices for a run: the keys, when
/// standard input is a terminal in the foreground, and Ctrl-Z. While one
/// lives, SIGCHLD, SIGTSTP and SIGCONT are held back and read as values, so
/// that a wait for a voice wakes for them; when it goes, the terminal's mode
/// and the signals are as they were. One at a time.
class ListeningSession {
 public:
  /// Takes keys from `keyboardFd` when it is a terminal; see `KeyboardMode`.
  explicit ListeningSession(int keyboardFd);
  ListeningSession(const ListeningSession&) = delete;
  ListeningSession& operator=(const ListeningSession&) = delete;
  ~ListeningSession();

  /// What a wait for the voice whose process group leader is `voice` keeps
  /// an eye on: the keys and the signals, acted on as `handle` does. None
  /// when the signals cannot be read, and the wait just blocks.
  std::optional<WaitWatch> watchFor(pid_t voice);

  /// Acts on what has come for `voice`: space stops or continues its
  /// process group, n, p and q end it (continued too, so that no stopped
  /// process is left) and are kept as the request; Ctrl-Z stops it with
  /// this process, and it goes on when this process is continued; a
  /// termination signal continues it, to take the signal that was
  /// forwarded. The keys are read again as soon as this process is back in
  /// the terminal's foreground. Blocks for nothing.
  void handle(pid_t voice);

  /// What the listener asked for since `takeRequest`, which forgets it and
  /// the pause of the voice that is over.
  ListenerRequest request() const { return request_; }
  ListenerRequest takeRequest();

  /// Whether the listener paused the voice and has not resumed it.
  bool paused() const { return paused_; }

 private:
  int keysFd() const;
  void readKeys(pid_t voice);
  void readSignals(pid_t voice);
  void stopWithVoice(pid_t voice);

  std::optional<KeyboardMode> keyboard_;
  KeyDecoder decoder_;
  UniqueFd signals_;
  sigset_t previousMask_{};
  bool paused_ = false;
  ListenerRequest request_ = ListenerRequest::None;
};
