#include "system/signals.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

sigset_t terminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kTerminationSignals) sigaddset(&set, signal);
  return set;
}

Failure systemFailure(const char* call) {
  return Failure{std::string(call) + ": " + std::strerror(errno)};
}

// Putting back a disposition or a mask that was read a moment ago cannot
// fail but by a bug, which must not pass unseen.
void mustHold(int result, const char* call) {
  if (result == 0) return;
  std::fprintf(stderr, "tweetvox: %s: %s\n", call, std::strerror(errno));
  std::abort();
}

// Holds back the termination signals for a scope.
class TerminationBlocked {
 public:
  static Result<TerminationBlocked> hold() {
    TerminationBlocked blocked;
    sigset_t set = terminationSignalSet();
    if (::sigprocmask(SIG_BLOCK, &set, &blocked.previous_) != 0) {
      return systemFailure("sigprocmask");
    }
    blocked.holding_ = true;
    return blocked;
  }
  TerminationBlocked(TerminationBlocked&& other) noexcept
      : holding_(std::exchange(other.holding_, false)), previous_(other.previous_) {}
  TerminationBlocked& operator=(TerminationBlocked&&) = delete;
  ~TerminationBlocked() {
    if (holding_)
      mustHold(::sigprocmask(SIG_SETMASK, &previous_, nullptr), "sigprocmask");
  }

 private:
  TerminationBlocked() = default;

  bool holding_ = false;
  sigset_t previous_{};
};

// A pipe that a signal handler writes one byte to, so that a poll wakes for
// the signal. Made once and kept, since a handler may still hold it.
struct SignalPipe {
  std::atomic<int> readEnd{-1};
  std::atomic<int> writeEnd{-1};

  Result<void> make() {
    if (readEnd.load() >= 0) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return systemFailure("pipe2");
    writeEnd.store(fds[1]);
    readEnd.store(fds[0]);
    return {};
  }

  // Safe in a handler. A full pipe is readable already, which is all it
  // is for.
  void note(char what) const {
    if (int fd = writeEnd.load(); fd >= 0) {
      ssize_t written = ::write(fd, &what, 1);
      (void)written;
    }
  }

  // Calls `seen` with each byte written since the last drain.
  template <typename F>
  void takeNotes(F seen) const {
    int fd = readEnd.load();
    if (fd < 0) return;
    char bytes[64];
    for (;;) {
      ssize_t n = ::read(fd, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) seen(bytes[i]);
    }
  }
};

SignalPipe gTerminationPipe;
SignalPipe gChildEndPipe;
SignalPipe gJobControlPipe;

// The children that are running, for the handler to reach: a slot holds a
// pid, which is also the child's process group, or 0. Lock-free atomics are
// safe to read in a handler.
std::atomic<pid_t> gLiveChildren[16];
// The termination signal that has come, or 0.
volatile std::sig_atomic_t gPendingSignal = 0;
// What puts back what must not outlive the process; see setProgramSignals.
std::atomic<void (*)()> gBeforeEnding = nullptr;
std::atomic<bool> gChildEndsCaught = false;

void forwardToChildren(int signal) {
  for (std::atomic<pid_t>& slot : gLiveChildren) {
    if (pid_t pid = slot.load(); pid > 0) ::kill(-pid, signal);
  }
}

void onTermination(int signal) {
  int saved = errno;
  // A second one means now: nothing is left running, and nothing waits.
  if (gPendingSignal != 0) {
    forwardToChildren(SIGKILL);
    endBySignal(signal);
  }
  gPendingSignal = signal;
  forwardToChildren(signal);
  gTerminationPipe.note(static_cast<char>(signal));
  errno = saved;
}

void onChildEnd(int) {
  int saved = errno;
  gChildEndPipe.note('c');
  errno = saved;
}

void onJobControl(int signal) {
  int saved = errno;
  gJobControlPipe.note(signal == SIGTSTP ? 'z' : 'c');
  errno = saved;
}

// The signals by which the program itself fails, and what they did before
// the handler below took them.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gFaultPrevious[std::size(kFaultSignals)];

// A program that fails leaves the terminal as it found it, then fails as it
// would have: a fault goes back to the instruction and meets the handler
// there before (a sanitizer's, or the default); a signal sent is sent again.
void onFault(int signal, siginfo_t* info, void*) {
  if (void (*restore)() = gBeforeEnding.load()) restore();
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] == signal &&
        ::sigaction(signal, &gFaultPrevious[i], nullptr) != 0) {
      std::_Exit(128 + signal);
    }
  }
  if (info->si_code <= 0) ::raise(signal);
}

Result<void> catchChildEnds() {
  if (gChildEndsCaught.load()) return {};
  TRY(gChildEndPipe.make());
  struct sigaction action {};
  action.sa_handler = onChildEnd;
  sigemptyset(&action.sa_mask);
  // Only ends: a voice the listener pauses is no news.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (::sigaction(SIGCHLD, &action, nullptr) != 0) return systemFailure("sigaction");
  gChildEndsCaught = true;
  return {};
}

}  // namespace

Result<void> setProgramSignals(void (*beforeEnding)()) {
  gBeforeEnding = beforeEnding;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return systemFailure("sigaction");
  TRY(catchChildEnds());
  struct sigaction fault {};
  fault.sa_sigaction = onFault;
  fault.sa_flags = SA_SIGINFO;
  sigemptyset(&fault.sa_mask);
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (::sigaction(kFaultSignals[i], &fault, &gFaultPrevious[i]) != 0) {
      return systemFailure("sigaction");
    }
  }
  return {};
}

Result<TerminationForwarding> TerminationForwarding::install(void (*beforeEnding)()) {
  TRY(gTerminationPipe.make());
  gTerminationPipe.takeNotes([](char) {});
  if (beforeEnding != nullptr) gBeforeEnding = beforeEnding;
  // Only children started from now on are reached; a process forked from
  // this one has none of its parent's.
  for (std::atomic<pid_t>& slot : gLiveChildren) slot.store(0);
  TerminationForwarding forwarding;
  struct sigaction action {};
  action.sa_handler = onTermination;
  // The handler must not run inside itself for another of the signals.
  action.sa_mask = terminationSignalSet();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    if (::sigaction(kTerminationSignals[i], &action, &forwarding.previous_[i]) != 0) {
      Failure failure = systemFailure("sigaction");
      for (std::size_t j = 0; j < i; ++j) {
        mustHold(::sigaction(kTerminationSignals[j], &forwarding.previous_[j], nullptr),
                 "sigaction");
      }
      return failure;
    }
  }
  forwarding.installed_ = true;
  return forwarding;
}

TerminationForwarding::TerminationForwarding(TerminationForwarding&& other) noexcept
    : installed_(std::exchange(other.installed_, false)) {
  std::memcpy(previous_, other.previous_, sizeof previous_);
}

TerminationForwarding::~TerminationForwarding() {
  if (!installed_) return;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    mustHold(::sigaction(kTerminationSignals[i], &previous_[i], nullptr), "sigaction");
  }
  gTerminationPipe.takeNotes([](char) {});
  gPendingSignal = 0;
}

int pendingTermination() {
  return gPendingSignal;
}

int terminationFd() {
  return gTerminationPipe.readEnd.load();
}

Result<int> childEndFd() {
  TRY(catchChildEnds());
  return gChildEndPipe.readEnd.load();
}

void drainChildEnds() {
  gChildEndPipe.takeNotes([](char) {});
}

Result<JobControlSignals> JobControlSignals::take() {
  TRY(gJobControlPipe.make());
  gJobControlPipe.takeNotes([](char) {});
  JobControlSignals taken;
  struct sigaction action {};
  action.sa_handler = onJobControl;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTSTP, &action, &taken.previousStop_) != 0) {
    return systemFailure("sigaction");
  }
  if (::sigaction(SIGCONT, &action, &taken.previousContinue_) != 0) {
    Failure failure = systemFailure("sigaction");
    mustHold(::sigaction(SIGTSTP, &taken.previousStop_, nullptr), "sigaction");
    return failure;
  }
  taken.taken_ = true;
  return taken;
}

JobControlSignals::JobControlSignals(JobControlSignals&& other) noexcept
    : taken_(std::exchange(other.taken_, false)),
      previousStop_(other.previousStop_),
      previousContinue_(other.previousContinue_) {}

JobControlSignals::~JobControlSignals() {
  if (!taken_) return;
  mustHold(::sigaction(SIGTSTP, &previousStop_, nullptr), "sigaction");
  mustHold(::sigaction(SIGCONT, &previousContinue_, nullptr), "sigaction");
  // A Ctrl-Z that came after the last voice stops the program now, as it
  // would have without us.
  if (read().Stop) ::raise(SIGTSTP);
}

int JobControlSignals::fd() const {
  return gJobControlPipe.readEnd.load();
}

JobControlSignals::Seen JobControlSignals::read() {
  Seen seen;
  gJobControlPipe.takeNotes([&](char what) {
    if (what == 'z') seen.Stop = true;
    if (what == 'c') seen.Continued = true;
  });
  return seen;
}

Result<void> JobControlSignals::stopProcess() {
  // Stopped by the disposition it had before, as it would have been.
  struct sigaction ours {};
  if (::sigaction(SIGTSTP, &previousStop_, &ours) != 0) return systemFailure("sigaction");
  ::raise(SIGTSTP);
  mustHold(::sigaction(SIGTSTP, &ours, nullptr), "sigaction");
  return {};
}

void endBySignal(int signal) {
  // Ended from the handler, the program has unwound nothing: the terminal
  // gets its mode back here.
  if (void (*restore)() = gBeforeEnding.load()) restore();
  // Ended on purpose (Ctrl-\ is a way to quit), the process leaves no core
  // file: its memory holds the credentials.
  struct rlimit noCore {};
  if (::setrlimit(RLIMIT_CORE, &noCore) != 0) std::_Exit(128 + signal);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  if (::sigaction(signal, &byDefault, nullptr) != 0) std::_Exit(128 + signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  if (::sigprocmask(SIG_UNBLOCK, &only, nullptr) != 0) std::_Exit(128 + signal);
  std::raise(signal);
  std::_Exit(128 + signal);
}

Result<pid_t> startListedChild(const std::function<Result<pid_t>()>& start) {
  auto blocked = TRY(TerminationBlocked::hold());
  if (gPendingSignal != 0) return Failure{"not started, the program is ending"};
  bool room = false;
  for (const std::atomic<pid_t>& slot : gLiveChildren) room = room || slot.load() == 0;
  if (!room) return Failure{"not started, too many children running"};
  pid_t pid = TRY(start());
  for (std::atomic<pid_t>& slot : gLiveChildren) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) break;
  }
  return pid;
}

Result<int> reapListedChild(pid_t pid) {
  auto blocked = TRY(TerminationBlocked::hold());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      Failure failure = systemFailure("waitpid");
      unlistChild(pid);
      return failure;
    }
  }
  unlistChild(pid);
  return status;
}

void unlistChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gLiveChildren) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}
