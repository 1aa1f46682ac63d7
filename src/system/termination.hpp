#pragma once

#include <sys/types.h>

#include <csignal>
#include <iterator>

/// The signals that end tweetvox. Each is handled as below; add one here
/// and it is handled the same way everywhere.
inline constexpr int kTerminationSignals[] = {SIGINT,  SIGTERM, SIGHUP,
                                              SIGQUIT, SIGUSR1, SIGUSR2};

/// While a value lives, a termination signal is recorded, not acted on: it
/// is forwarded to the process group of every child started meanwhile that
/// is still running, no new child starts, and the program winds down and
/// asks `pendingTermination`. A child still running a second after the
/// signal is killed, group and all. A second termination signal kills those
/// process groups and ends the process at once. When the value goes, the
/// signals are handled as before and the record is cleared. One at a time.
class TerminationForwarding {
 public:
  /// `beforeEnding`, when given, puts back what must not outlive the process
  /// (the terminal's mode) whenever `endBySignal` ends it; it must be safe
  /// to call from a signal handler.
  explicit TerminationForwarding(void (*beforeEnding)() = nullptr);
  ~TerminationForwarding();
  TerminationForwarding(const TerminationForwarding&) = delete;
  TerminationForwarding& operator=(const TerminationForwarding&) = delete;

 private:
  struct sigaction previous_[std::size(kTerminationSignals)];
  struct sigaction previousAlarm_;
};

/// The termination signal that has come, or 0.
int pendingTermination();

/// Ends the process by `signal`, as its default action would, but without
/// a core file.
[[noreturn]] void endBySignal(int signal);

/// Holds back the termination signals for a scope, so that the handler never
/// sees a child that is started but not yet listed, or reaped but still
/// listed.
class TerminationBlocked {
 public:
  TerminationBlocked();
  ~TerminationBlocked();
  TerminationBlocked(const TerminationBlocked&) = delete;
  TerminationBlocked& operator=(const TerminationBlocked&) = delete;

 private:
  sigset_t previous_;
};

/// Whether another child can be listed; see `listChild`.
bool roomForAnotherChild();

/// Lists a running child, the leader of its own process group, for the
/// handler to reach. Call with the signals held back, after
/// `roomForAnotherChild`.
void listChild(pid_t pid);

/// Takes a child off the list once it is reaped. Call with the signals held
/// back.
void unlistChild(pid_t pid);
