#include "system/termination.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

sigset_t terminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kTerminationSignals) sigaddset(&set, signal);
  return set;
}

// The children that are running, for the handler to reach: a slot holds a
// pid, which is also the child's process group, or 0. Lock-free atomics are
// safe to read in a handler.
std::atomic<pid_t> gLiveChildren[16];
// The termination signal that has come, or 0.
volatile std::sig_atomic_t gPendingSignal = 0;
// What puts back what must not outlive the process; see TerminationForwarding.
std::atomic<void (*)()> gBeforeEnding = nullptr;

// How long a child has, once a termination signal has been forwarded to
// it, before it is killed: a voice that ignores the signal must not hold
// the run.
constexpr unsigned kGraceSeconds = 1;

void forwardToChildren(int signal) {
  for (std::atomic<pid_t>& slot : gLiveChildren) {
    if (pid_t pid = slot.load(); pid > 0) ::kill(-pid, signal);
  }
}

void onGraceOver(int) {
  int saved = errno;
  forwardToChildren(SIGKILL);
  errno = saved;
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
  ::alarm(kGraceSeconds);
  errno = saved;
}

}  // namespace

TerminationForwarding::TerminationForwarding(void (*beforeEnding)()) {
  gBeforeEnding = beforeEnding;
  // Only children started from now on are reached; a process forked from
  // this one has none of its parent's.
  for (std::atomic<pid_t>& slot : gLiveChildren) slot.store(0);
  struct sigaction action {};
  action.sa_handler = onTermination;
  // The handler must not run inside itself for another of the signals.
  action.sa_mask = terminationSignalSet();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &action, &previous_[i]);
  }
  struct sigaction grace {};
  grace.sa_handler = onGraceOver;
  grace.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &grace, &previousAlarm_);
}

TerminationForwarding::~TerminationForwarding() {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
  }
  ::alarm(0);
  ::sigaction(SIGALRM, &previousAlarm_, nullptr);
  gPendingSignal = 0;
  gBeforeEnding = nullptr;
}

int pendingTermination() {
  return gPendingSignal;
}

void endBySignal(int signal) {
  // Ended from the handler, the program has unwound nothing: the terminal
  // gets its mode back here.
  if (void (*restore)() = gBeforeEnding.load()) restore();
  // Ended on purpose (Ctrl-\ is a way to quit), the process leaves no core
  // file: its memory holds the credentials.
  struct rlimit noCore {};
  ::setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

TerminationBlocked::TerminationBlocked() {
  sigset_t blocked = terminationSignalSet();
  ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

TerminationBlocked::~TerminationBlocked() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool roomForAnotherChild() {
  for (const std::atomic<pid_t>& slot : gLiveChildren) {
    if (slot.load() == 0) return true;
  }
  return false;
}

void listChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gLiveChildren) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void unlistChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gLiveChildren) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}
