#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"
#include "system/unique_fd.hpp"

/// What one of a child's standard streams is connected to: the null
/// device, a pipe whose other end this process holds, or the same stream as
/// this process's.
enum class ChildStream { Null, Pipe, Inherit };

struct ProcessSpec {
  /// The program's path; see `findOnPath`.
  std::string Program{};
  /// The arguments after argv[0], which is `Program`.
  std::vector<std::string> Args{};
  ChildStream Stdin = ChildStream::Null;
  ChildStream Stdout = ChildStream::Null;
  ChildStream Stderr = ChildStream::Null;
  /// The working directory; empty for the parent's.
  std::string WorkingDir{};
  /// "NAME=value" entries; without it, the parent's environment.
  std::optional<std::vector<std::string>> Environment{};
};

/// A started child. It is reaped when the handle goes, waiting if need be.
class Child {
 public:
  /// Starts the child, as the leader of a process group of its own. Only its
  /// standard streams are passed on; every other descriptor of this process
  /// stays behind. Refuses once a termination signal has come (see
  /// `TerminationForwarding`).
  static Result<Child> spawn(const ProcessSpec& spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  /// Our ends of the pipes; empty unless piped.
  UniqueFd& input() { return input_; }
  UniqueFd& output() { return output_; }
  UniqueFd& errors() { return errors_; }

  /// Sends `signal` to the child's process group, if the child is still
  /// there to reap.
  void signal(int signal);

  /// Whether the child has ended, without reaping it or waiting.
  bool hasEnded() const;

  /// Waits for the child to end and returns the raw wait status. Fails,
  /// reaping nothing, when the handle has no child (any more). A termination
  /// signal does not cut the wait short: it reaches the child too. Once a
  /// termination signal has come, what is left of the child's process group
  /// gets a short grace to end and is then killed.
  Result<int> wait();

 private:
  Child() = default;

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
};

/// What a child did, from its start to its end.
struct ProcessOutcome {
  /// The raw wait status.
  int WaitStatus = 0;
  /// False when the child went away before taking all of its input.
  bool InputTaken = true;
  std::string Out;
  std::string Err;
  /// The child wrote more to its standard output than was kept.
  bool OutTruncated = false;

  /// Took all of its input, exited by itself, and with status 0.
  bool succeeded() const;
};

/// What else a wait for a child keeps an eye on, so that it can act while
/// the child runs (stop it, end it) rather than only block.
struct WaitWatch {
  /// Descriptors whose readiness wakes the wait, asked afresh each time.
  /// One of them must become readable when the child ends (a signalfd for
  /// SIGCHLD, with SIGCHLD held back); none means the wait just blocks.
  std::function<std::vector<int>()> Fds;
  /// Called each time the wait wakes, for whatever reason (a signal
  /// handler's run included); must not block.
  std::function<void()> OnWake;
  /// Whether the wait also wakes every tenth of a second meanwhile, for what
  /// no descriptor shows; asked afresh each time. None: only as `Fds` wake it.
  std::function<bool()> WakesPeriodically{};
};

/// Takes a started child to its end: feeds it `input` (when its input is a
/// pipe), collects what it writes to the piped streams, up to
/// `maxCapturedBytes` of each, all at once so that no pipe can fill and stall
/// it, and reaps it, keeping `watch` meanwhile when there is one. Once the
/// child itself has ended, the pipes are read for a short grace only, since
/// a process it left behind may hold them. Fails when it could not watch the
/// pipes or reap the child; the child is reaped even then.
Result<ProcessOutcome> finishProcess(
    Child& child, std::string_view input,
    std::size_t maxCapturedBytes = std::numeric_limits<std::size_t>::max(),
    const WaitWatch* watch = nullptr);

/// The first executable file called `name` in the directories of `path`
/// (a PATH value; an empty entry is the working directory).
std::optional<std::string> findOnPath(std::string_view name, std::string_view path);

/// `findOnPath` over this process's PATH.
std::optional<std::string> findOnPath(std::string_view name);
