#include "terminal/listening.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/termination.hpp"

namespace {

sigset_t sessionSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGCHLD, SIGTSTP, SIGCONT}) sigaddset(&set, signal);
  return set;
}

bool readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Ends a voice's process group. A stopped process keeps a SIGTERM pending, so
// it is continued too, to take it.
void endVoice(pid_t voice) {
  ::kill(-voice, SIGTERM);
  ::kill(-voice, SIGCONT);
}

}  // namespace

ListeningSession::ListeningSession(int keyboardFd)
    : keyboard_(KeyboardMode::enter(keyboardFd)) {
  sigset_t set = sessionSignals();
  ::sigprocmask(SIG_BLOCK, &set, &previousMask_);
  signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  // Held back with nothing to read them, Ctrl-Z would be lost.
  if (!signals_) ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

ListeningSession::~ListeningSession() {
  keyboard_.reset();
  // A Ctrl-Z that came after the last voice stops the program now, as it
  // would have without us.
  if (signals_) {
    signals_.reset();
    ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  }
}

int ListeningSession::keysFd() const {
  return keyboard_ && keyboard_->active() ? keyboard_->fd() : -1;
}

std::optional<WaitWatch> ListeningSession::watchFor(pid_t voice) {
  if (!signals_) return std::nullopt;
  return WaitWatch{
      .Fds =
          [this] {
            std::vector<int> fds{signals_.get()};
            if (int keys = keysFd(); keys >= 0) fds.push_back(keys);
            return fds;
          },
      .OnWake = [this, voice] { handle(voice); },
      // fg gives a job that runs the terminal without a SIGCONT (bash and
      // zsh do so), and no signal tells of the foreground.
      .WakesPeriodically = [this] { return keyboard_ && !keyboard_->active(); }};
}

void ListeningSession::handle(pid_t voice) {
  // The handler forwarded the signal; a paused voice takes it only once
  // continued.
  if (pendingTermination() != 0 && paused_) {
    ::kill(-voice, SIGCONT);
    paused_ = false;
  }
  readSignals(voice);
  // In the foreground (again), after fg or a start in the background: the
  // keys are read from now on. Only a look at the terminal while they are
  // not.
  if (keyboard_) keyboard_->reenter();
  readKeys(voice);
}

ListenerRequest ListeningSession::takeRequest() {
  paused_ = false;
  ListenerRequest request = request_;
  request_ = ListenerRequest::None;
  return request;
}

void ListeningSession::readSignals(pid_t voice) {
  if (!signals_) return;
  signalfd_siginfo info;
  while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
    // Ending anyway, the program does not stop on the way. SIGCONT only
    // wakes the wait, and `handle` looks at the foreground anew.
    if (info.ssi_signo == SIGTSTP && pendingTermination() == 0) stopWithVoice(voice);
  }
}

void ListeningSession::readKeys(pid_t voice) {
  int fd = keysFd();
  if (fd < 0 || !readable(fd)) return;
  char bytes[64];
  ssize_t n = ::read(fd, bytes, sizeof bytes);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    // The terminal has gone (hung up): no more keys.
    keyboard_.reset();
    return;
  }
  for (Key key : decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)))) {
    // Once the voice is being ended, only q still counts: the rest would
    // act on a voice that is going.
    if (request_ != ListenerRequest::None && key != Key::Quit) continue;
    switch (key) {
      case Key::PauseOrResume:
        ::kill(-voice, paused_ ? SIGCONT : SIGSTOP);
        paused_ = !paused_;
        continue;
      case Key::Next:
        request_ = ListenerRequest::Next;
        break;
      case Key::Previous:
        request_ = ListenerRequest::Previous;
        break;
      case Key::Quit:
        request_ = ListenerRequest::Quit;
        break;
    }
    endVoice(voice);
    paused_ = false;
  }
}

void ListeningSession::stopWithVoice(pid_t voice) {
  if (!paused_) ::kill(-voice, SIGSTOP);
  if (keyboard_) keyboard_->leave();
  // Stop as Ctrl-Z stops any program, by its default action; the kernel
  // drops it for a process that no shell could continue.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  // Continued (fg or bg): the keys are read again if this is the
  // foreground, and the voice goes on unless the listener paused it.
  if (keyboard_) keyboard_->reenter();
  if (!paused_) ::kill(-voice, SIGCONT);
}
