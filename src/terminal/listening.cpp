#include "terminal/listening.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// How often a wait looks at the terminal while the keys are not read: fg
// gives a job that runs the terminal without a SIGCONT (bash and zsh do
// so), and no signal tells of the foreground.
constexpr std::chrono::milliseconds kForegroundCheck{100};

}  // namespace

ListeningSession::ListeningSession(int keyboardFd)
    : keyboard_(KeyboardMode::enter(keyboardFd)) {
  // Without it, Ctrl-Z stops the program as usual, and the voice speaks on.
  if (auto taken = JobControlSignals::take())
    jobControl_.emplace(std::move(taken.value()));
}

ListeningSession::~ListeningSession() {
  keyboard_.reset();
  jobControl_.reset();
}

int ListeningSession::keysFd() const {
  return keyboard_ && keyboard_->active() ? keyboard_->fd() : -1;
}

void ListeningSession::watch(WaitSet& set, SteadyClock::time_point now) {
  // Keys held for later are there already.
  if (!held_.empty()) set.wakeBy(now);
  if (jobControl_) set.watch(jobControl_->fd(), POLLIN);
  if (int keys = keysFd(); keys >= 0) set.watch(keys, POLLIN);
  if (keyboard_ && !keyboard_->active()) set.wakeBy(now + kForegroundCheck);
  if (unfinishedSince_) set.wakeBy(*unfinishedSince_ + kUnfinishedSequence);
}

ListenerInput ListeningSession::take(const WaitSet& set) {
  ListenerInput input;
  input.Keys = std::exchange(held_, {});
  // SIGCONT only wakes the wait; the foreground is looked at anew below.
  if (jobControl_) input.Suspend = jobControl_->read().Stop;
  int fd = keysFd();
  // In the foreground (again), after fg or a start in the background: the
  // keys are read from now on. Only a look at the terminal while they are
  // not.
  if (keyboard_) keyboard_->reenter();
  SteadyClock::time_point now = SteadyClock::now();
  // A sequence whose end has not come in time was none: the key after it
  // counts.
  if (unfinishedSince_ && now >= *unfinishedSince_ + kUnfinishedSequence) {
    decoder_.dropUnfinished();
    unfinishedSince_.reset();
  }
  if (fd < 0 || !set.ready(fd)) return input;
  char bytes[64];
  ssize_t n = ::read(fd, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return input;
  if (n <= 0) {
    // The terminal has gone (hung up): no more keys.
    keyboard_.reset();
    return input;
  }
  std::vector<Key> typed = decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
  input.Keys.insert(input.Keys.end(), typed.begin(), typed.end());
  if (!decoder_.unfinished()) {
    unfinishedSince_.reset();
  } else if (!unfinishedSince_) {
    unfinishedSince_ = now;
  }
  return input;
}

void ListeningSession::suspend() {
  if (keyboard_) keyboard_->leave();
  if (jobControl_) (void)jobControl_->stopProcess();
  // Continued (fg or bg): the keys are read again if this is the
  // foreground.
  if (keyboard_) keyboard_->reenter();
}

std::vector<Key> ListeningSession::keysSoFar() {
  WaitSet set;
  SteadyClock::time_point now = SteadyClock::now();
  watch(set, now);
  // Only a look: the wait is someone else's.
  set.wakeBy(now);
  if (!waitFor(set)) return {};
  ListenerInput input = take(set);
  if (input.Suspend) suspend();
  return std::move(input.Keys);
}

void ListeningSession::holdForLater(std::vector<Key> keys) {
  held_.insert(held_.end(), keys.begin(), keys.end());
}
