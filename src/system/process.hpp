#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"
#include "system/unique_fd.hpp"
#include "system/wait_set.hpp"

/// How long what is asked to end (a child stopped, or what a child leaves
/// running when it ends: a job holding its pipes, the rest of its process
/// group) gets before it is given up on: killed, or no longer read.
inline constexpr std::chrono::milliseconds kEndingGrace{500};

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

/// A started child. It is reaped when the handle goes: asked to end first,
/// and killed after the grace, if it is still running.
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
  /// reaping nothing, when the handle has no child (any more).
  Result<int> wait();

  /// Asks the child's process group to end (SIGTERM, and SIGCONT for one
  /// that is stopped), waits for the child for the grace at most, kills
  /// what is left of the group, and reaps the child.
  Result<int> stopAndWait();

  /// Reaps the child if it has ended; otherwise lets it run on, no longer
  /// this handle's, nor reached by the termination signals forwarded to
  /// children: for a launcher that may stay as long as what it started (a
  /// browser), which is the listener's, not the program's. Once this
  /// process ends, init reaps it.
  void reapOrLeaveRunning();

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

/// Takes a started child to its end, one wait at a time, so that whoever
/// waits can wait on more than the child: it feeds the child `input` (when
/// its input is a pipe) and collects what it writes to the piped streams, up
/// to `maxCapturedBytes` of each, all at once so that no pipe can fill and
/// stall it, and reaps it. Once the child itself has ended, the pipes are
/// read for the grace only, since a process it left behind may hold them.
class ChildRun {
 public:
  ChildRun(Child& child, std::string input,
           std::size_t maxCapturedBytes = std::numeric_limits<std::size_t>::max());
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  /// Adds what the next wait must wake for.
  void watch(WaitSet& set, SteadyClock::time_point now);
  /// Acts on what the wait found.
  void advance(const WaitSet& set, SteadyClock::time_point now);

  /// Hands what the child writes to its standard output to `taker` as it
  /// comes, instead of keeping it in the outcome: for a stream of any length.
  void sendOutputTo(std::function<void(std::string_view)> taker) {
    outputTaker_ = std::move(taker);
  }

  /// Stops the child's process group (SIGSTOP), or lets it go on.
  void pause();
  void resume();
  /// Asks the child's process group to end: SIGTERM, and SIGCONT for one
  /// that is stopped. The child is killed if it is still there after the
  /// grace; what it leaves of its group, once it has ended.
  void stop(SteadyClock::time_point now);

  /// Whether the child is reaped, or could not be watched.
  bool ended() const { return ended_; }
  /// What it did; once `ended`. Fails when it could not be watched or
  /// reaped; the child is reaped even then.
  Result<ProcessOutcome> outcome() const;

 private:
  bool piped();
  void reapChild();
  void finish();

  Child& child_;
  pid_t group_;
  std::string input_;
  std::size_t maxCapturedBytes_;
  std::function<void(std::string_view)> outputTaker_;
  std::size_t written_ = 0;
  ProcessOutcome outcome_;
  Result<void> status_;
  int childEnds_ = -1;
  std::optional<SteadyClock::time_point> stopReadingAt_;
  std::optional<SteadyClock::time_point> killAt_;
  bool reaped_ = false;
  bool ended_ = false;
};

/// The first executable file called `name` in the directories of `path`
/// (a PATH value; an empty entry is the working directory).
std::optional<std::string> findOnPath(std::string_view name, std::string_view path);

/// `findOnPath` over this process's PATH.
std::optional<std::string> findOnPath(std::string_view name);
