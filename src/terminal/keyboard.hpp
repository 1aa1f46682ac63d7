#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "terminal/keys.hpp"

/// How long an escape sequence may take to arrive whole.
inline constexpr std::chrono::milliseconds kUnfinishedSequence{50};

/// Turns what a terminal sends for key presses into the `Key`s of
/// `kKeyBindings`. Every other key is ignored, escape sequences whole, so
/// that F1 (ESC O P) is not taken for p.
class KeyDecoder {
 public:
  /// The keys in one read's worth of bytes. An escape sequence may be split
  /// between reads, but an ESC that ends a read is the Escape key alone.
  std::vector<Key> feed(std::string_view bytes);

  /// Whether an escape sequence has begun and not ended.
  bool unfinished() const { return state_ != State::Ground; }
  /// Drops an escape sequence that has not ended: the next byte is a key of
  /// its own. Terminals send a sequence at once, so one still unfinished
  /// after `kUnfinishedSequence` is a key that only looked like one.
  void dropUnfinished() { state_ = State::Ground; }

 private:
  enum class State { Ground, Escape, ControlSequence, SingleShift };
  State state_ = State::Ground;
};

/// A terminal in a mode that reads single keys as they are pressed, without
/// echo, while Ctrl-C, Ctrl-Z and Ctrl-\ still send their signals. The mode
/// it had is put back when the value goes, and also by
/// `restoreKeyboardTerminal` when the program fails or ends by a signal
/// meanwhile (main hands it to the signal handlers).
class KeyboardMode {
 public:
  /// Puts `fd` in that mode; none when it is no terminal. A terminal in
  /// whose foreground this process is not is left alone, as a background job
  /// must, until `reenter` finds this process in the foreground.
  static std::optional<KeyboardMode> enter(int fd);

  KeyboardMode(KeyboardMode&& other) noexcept;
  KeyboardMode& operator=(KeyboardMode&&) = delete;
  KeyboardMode(const KeyboardMode&) = delete;
  KeyboardMode& operator=(const KeyboardMode&) = delete;
  ~KeyboardMode();

  int fd() const { return fd_; }
  /// Whether keys are read now: false after `leave` until `reenter`.
  bool active() const { return active_; }

  /// Puts the terminal back as it was, as before this process stops.
  void leave();
  /// Single keys again, taking the terminal's mode afresh (the shell or the
  /// user may have changed it meanwhile); stays left while this process is
  /// not in the terminal's foreground. Returns `active()`.
  bool reenter();

 private:
  explicit KeyboardMode(int fd) : fd_(fd) {}

  int fd_ = -1;
  bool active_ = false;
  termios saved_{};
};

/// Puts back the mode of the terminal that a `KeyboardMode` holds, if any.
/// Safe to call from a signal handler, for a process about to end by one.
void restoreKeyboardTerminal();
