#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "unique_fd.hpp"

/// What a child's standard output or standard error is connected to.
enum class ChildStream { Null, Capture, Inherit };

struct ProcessSpec {
  /// The program's path; see `findOnPath`.
  std::string Program{};
  /// The arguments after argv[0], which is `Program`.
  std::vector<std::string> Args{};
  /// Bytes fed to standard input, followed by end of file; without it,
  /// standard input is the null device.
  std::optional<std::string> Input{};
  ChildStream Stdout = ChildStream::Null;
  ChildStream Stderr = ChildStream::Null;
  /// At most this much of each captured stream is kept; the rest is read
  /// and dropped, so that a child cannot fill this process's memory.
  std::size_t MaxCapturedBytes = std::numeric_limits<std::size_t>::max();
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
  /// stays behind.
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

  /// Waits for the child to end and returns the raw wait status. Fails,
  /// reaping nothing, when the handle has no child (any more).
  Result<int> wait();

 private:
  Child() = default;

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
};

struct ProcessOutcome {
  /// Empty when the child ran and was reaped; otherwise why it could not
  /// be started or waited for.
  std::string Error;
  /// The raw wait status; meaningful when `Error` is empty.
  int WaitStatus = 0;
  /// False when the child went away before taking all of its input.
  bool InputTaken = true;
  std::string Out;
  std::string Err;
  /// The child wrote more to its standard output than was kept.
  bool OutTruncated = false;

  /// Started, took all of its input, exited by itself, and with status 0.
  bool succeeded() const;
};

/// Takes a started child to its end: feeds it `input` (when its input is a
/// pipe), collects what it writes to the captured streams, up to
/// `maxCapturedBytes` of each, all at once so that no pipe can fill and stall
/// it, and reaps it.
ProcessOutcome finishProcess(
    Child& child, std::string_view input,
    std::size_t maxCapturedBytes = std::numeric_limits<std::size_t>::max());

/// Runs the child to its end: feeds its input, collects what it writes to
/// the captured streams, all at once so that no pipe can fill and stall it,
/// and reaps it. A child that stops reading its input early does not harm
/// this process; it is a child that failed.
ProcessOutcome runProcess(const ProcessSpec& spec);

/// From now on SIGINT, SIGTERM and SIGHUP end this process only after its
/// children: the process group of each child still running gets the same
/// signal, and once every child is reaped the process ends by that signal. With no child
/// running, the signal ends the process at once, as by default.
void forwardTerminationToChildren();

/// Ends the process by the termination signal that has arrived, if one has,
/// after reaping the children it was forwarded to; returns otherwise.
void endIfTerminated();

/// The first executable file called `name` in the directories of `path`
/// (a PATH value; an empty entry is the working directory).
std::optional<std::string> findOnPath(std::string_view name, std::string_view path);

/// `findOnPath` over this process's PATH.
std::optional<std::string> findOnPath(std::string_view name);
