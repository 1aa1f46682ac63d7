#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <iterator>

#include "system/result.hpp"

// Every signal disposition and signal mask of the program is set here, and
// nowhere else.

/// The signals that end tweetvox. Each is handled as below; add one here
/// and it is handled the same way everywhere.
inline constexpr int kTerminationSignals[] = {SIGINT,  SIGTERM, SIGHUP,
                                              SIGQUIT, SIGUSR1, SIGUSR2};

/// Sets what lasts the program's life: SIGPIPE ignored, so that a reader
/// or a voice that goes away shows as a failed write (EPIPE); SIGCHLD
/// caught, so that no parent's SIG_IGN makes the kernel reap the voices
/// before they are waited for, and a child's end is a readable descriptor
/// (`childEndFd`); and the faults (SIGSEGV, SIGABRT...) call `beforeEnding`
/// before failing as they would have. Called once, by main.
Result<void> setProgramSignals(void (*beforeEnding)());

/// While a value lives, a termination signal is recorded, not acted on: it
/// is forwarded to the process group of every child started meanwhile that
/// is still running, no new child starts, `terminationFd` becomes readable,
/// and the program winds down and asks `pendingTermination`. A second
/// termination signal kills those process groups and ends the process at
/// once. When the value goes, the signals are handled as before and the
/// record is cleared. One at a time.
class TerminationForwarding {
 public:
  /// `beforeEnding`, when given, puts back what must not outlive the process
  /// (the terminal's mode) whenever `endBySignal` ends it; it must be safe
  /// to call from a signal handler.
  static Result<TerminationForwarding> install(void (*beforeEnding)() = nullptr);

  TerminationForwarding(TerminationForwarding&& other) noexcept;
  TerminationForwarding& operator=(TerminationForwarding&&) = delete;
  TerminationForwarding(const TerminationForwarding&) = delete;
  TerminationForwarding& operator=(const TerminationForwarding&) = delete;
  ~TerminationForwarding();

 private:
  TerminationForwarding() = default;

  bool installed_ = false;
  struct sigaction previous_[std::size(kTerminationSignals)] = {};
};

/// The termination signal that has come, or 0. Read by the playback loop
/// and the top of the program; everything else is handed a cancel check.
int pendingTermination();

/// Readable once a termination signal has come; -1 while no
/// `TerminationForwarding` lives.
int terminationFd();

/// Readable after a child of this process has ended, until
/// `drainChildEnds`; see `setProgramSignals`. Catches SIGCHLD on first use
/// if main has not.
Result<int> childEndFd();
void drainChildEnds();

/// While a value lives, Ctrl-Z (SIGTSTP) and SIGCONT are taken as values:
/// the process does not stop by itself, `fd` becomes readable and `read`
/// tells what came, for the one who stops the voices first. When it goes,
/// they are handled as before, and a Ctrl-Z not yet read stops the process
/// then, as it would have without it. One at a time.
class JobControlSignals {
 public:
  static Result<JobControlSignals> take();

  JobControlSignals(JobControlSignals&& other) noexcept;
  JobControlSignals& operator=(JobControlSignals&&) = delete;
  JobControlSignals(const JobControlSignals&) = delete;
  JobControlSignals& operator=(const JobControlSignals&) = delete;
  ~JobControlSignals();

  int fd() const;

  struct Seen {
    bool Stop = false;       // Ctrl-Z
    bool Continued = false;  // fg or bg
  };
  /// What has come since the last call.
  Seen read();

  /// Stops the process as Ctrl-Z's default action does (which the kernel
  /// drops for a process no shell could continue); returns once continued.
  Result<void> stopProcess();

 private:
  JobControlSignals() = default;

  bool taken_ = false;
  struct sigaction previousStop_ {};
  struct sigaction previousContinue_ {};
};

/// Ends the process by `signal`, as its default action would, but without
/// a core file.
[[noreturn]] void endBySignal(int signal);

/// Runs `start`, which starts a child as the leader of a process group of
/// its own and returns its pid, with the termination signals held back, and
/// lists the child for the handler to reach, so that no signal comes between
/// the start and the listing. Refuses, starting nothing, once a termination
/// signal has come or when too many children run.
Result<pid_t> startListedChild(const std::function<Result<pid_t>()>& start);

/// Reaps a listed child, waiting for its end if need be, and takes it off
/// the list, with the signals held back so that the handler never signals a
/// reaped pid. Returns the raw wait status.
Result<int> reapListedChild(pid_t pid);

/// Takes a child off the list: no termination signal reaches it from now on.
void unlistChild(pid_t pid);
