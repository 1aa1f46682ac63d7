#include "terminal/keyboard.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace {

// The terminal in single-key mode and its mode before, for a handler that
// puts it back on the way out; -1 when none is.
volatile std::sig_atomic_t gRawFd = -1;
termios gRawSaved{};

bool setMode(int fd, const termios& mode) {
  while (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether another process group holds the terminal's foreground. A terminal
// that is not ours to control (tcgetpgrp fails) is nobody's job to share.
bool inBackground(int fd) {
  pid_t foreground = ::tcgetpgrp(fd);
  return foreground != -1 && foreground != ::getpgrp();
}

}  // namespace

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  std::vector<Key> keys;
  auto add = [&](std::optional<Key> key) {
    if (key) keys.push_back(*key);
  };
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    switch (state_) {
      case State::Ground:
        if (c == 0x1b) {
          state_ = State::Escape;
        } else {
          add(plainKey(byte));
        }
        break;
      case State::Escape:
        // ESC [ and ESC O begin the arrows' sequences; ESC and another key
        // is that key with Alt, which asks for nothing.
        if (c == '[') {
          state_ = State::ControlSequence;
        } else if (c == 'O') {
          state_ = State::SingleShift;
        } else if (c != 0x1b) {
          state_ = State::Ground;
        }
        break;
      case State::ControlSequence:
        // Parameters and intermediates (Ctrl-Right is ESC [ 1 ; 5 C) until
        // the final byte.
        if (c >= 0x20 && c <= 0x3f) break;
        if (c >= 0x40 && c <= 0x7e) add(arrowKey(byte));
        state_ = c == 0x1b ? State::Escape : State::Ground;
        break;
      case State::SingleShift:
        add(arrowKey(byte));
        state_ = c == 0x1b ? State::Escape : State::Ground;
        break;
    }
  }
  if (state_ == State::Escape) state_ = State::Ground;
  return keys;
}

std::optional<KeyboardMode> KeyboardMode::enter(int fd) {
  if (!::isatty(fd)) return std::nullopt;
  KeyboardMode mode(fd);
  mode.reenter();
  return mode;
}

KeyboardMode::KeyboardMode(KeyboardMode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      active_(std::exchange(other.active_, false)),
      saved_(other.saved_) {}

KeyboardMode::~KeyboardMode() {
  leave();
}

void KeyboardMode::leave() {
  if (!active_) return;
  gRawFd = -1;
  (void)setMode(fd_, saved_);
  active_ = false;
}

bool KeyboardMode::reenter() {
  if (active_ || fd_ < 0 || inBackground(fd_)) return active_;
  termios mode;
  if (::tcgetattr(fd_, &mode) != 0) return false;
  saved_ = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  mode.c_lflag |= ISIG;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  gRawSaved = saved_;
  gRawFd = fd_;
  if (!setMode(fd_, mode)) {
    gRawFd = -1;
    return false;
  }
  active_ = true;
  return true;
}

void restoreKeyboardTerminal() {
  int fd = gRawFd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gRawSaved);
}
