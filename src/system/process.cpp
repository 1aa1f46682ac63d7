#include "system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "system/termination.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read once the child itself has ended: what
// it wrote is there at once, and a process it left behind (a script's
// `sleep 15 &`) is not waited for.
constexpr std::chrono::milliseconds kOutputGrace{200};
// How often the pipes' watch looks whether the child has ended, and how
// often a watch that asks for it wakes.
constexpr std::chrono::milliseconds kEndCheck{100};
// How long the rest of a child's process group gets to end by the
// termination signal before it is killed.
constexpr std::chrono::milliseconds kGroupGrace{500};

// Waits until no process of the group is left, for at most the grace, and
// then kills any that is.
void endGroupAfterGrace(pid_t group) {
  auto deadline = Clock::now() + kGroupGrace;
  while (::kill(-group, 0) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(-group, SIGKILL);
      return;
    }
    ::usleep(20'000);
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::optional<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Runs a clean-up when the scope is left, however that happens.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F cleanup) : cleanup_(std::move(cleanup)) {}
  ~ScopeGuard() { cleanup_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F cleanup_;
};

// Connects one of the child's standard streams. Like every posix_spawn_*
// call it returns the error number, 0 on success.
int connectStream(posix_spawn_file_actions_t* actions, ChildStream how, int target,
                  std::optional<Pipe>& pipe) {
  bool input = target == STDIN_FILENO;
  switch (how) {
    case ChildStream::Null:
      return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                              input ? O_RDONLY : O_WRONLY, 0);
    case ChildStream::Pipe:
      pipe = makePipe();
      if (!pipe) return errno;
      return posix_spawn_file_actions_adddup2(
          actions, input ? pipe->read.get() : pipe->write.get(), target);
    case ChildStream::Inherit:
      return 0;
  }
  return EINVAL;
}

}  // namespace

Result<Child> Child::spawn(const ProcessSpec& spec) {
  auto failed = [&](int error) {
    return Failure{spec.Program + ": " + std::strerror(error)};
  };
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions)) return failed(e);
  ScopeGuard destroyActions([&] { posix_spawn_file_actions_destroy(&actions); });
  posix_spawnattr_t attributes;
  if (int e = posix_spawnattr_init(&attributes)) return failed(e);
  ScopeGuard destroyAttributes([&] { posix_spawnattr_destroy(&attributes); });

  std::optional<Pipe> inputPipe;
  std::optional<Pipe> outputPipe;
  std::optional<Pipe> errorPipe;
  if (int e = connectStream(&actions, spec.Stdin, 0, inputPipe)) return failed(e);
  if (int e = connectStream(&actions, spec.Stdout, 1, outputPipe)) return failed(e);
  if (int e = connectStream(&actions, spec.Stderr, 2, errorPipe)) return failed(e);
  if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return failed(e);
  if (!spec.WorkingDir.empty()) {
    if (int e = posix_spawn_file_actions_addchdir_np(&actions, spec.WorkingDir.c_str())) {
      return failed(e);
    }
  }

  // The child starts with no signal blocked and SIGPIPE at its default,
  // whatever this process has done to them. It leads a process group of its
  // own, so that a signal this process forwards reaches whatever it starts
  // in turn (readCa.sh's festival), and Ctrl-C reaches it only that way.
  sigset_t none;
  sigset_t pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (int e = posix_spawnattr_setsigmask(&attributes, &none)) return failed(e);
  if (int e = posix_spawnattr_setsigdefault(&attributes, &pipe)) return failed(e);
  if (int e = posix_spawnattr_setpgroup(&attributes, 0)) return failed(e);
  if (int e = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF |
                                                        POSIX_SPAWN_SETPGROUP)) {
    return failed(e);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.Program.c_str()));
  for (const std::string& arg : spec.Args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.Environment) {
    for (const std::string& entry : *spec.Environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
  }

  Child child;
  {
    // Checked with the signals held back, so that none comes between the
    // check and the start and leaves a child that never hears of it.
    TerminationBlocked blocked;
    if (pendingTermination() != 0) {
      return Failure{spec.Program + ": not started, the program is ending"};
    }
    if (!roomForAnotherChild()) {
      return Failure{spec.Program + ": not started, too many children running"};
    }
    if (int e = posix_spawn(&child.pid_, spec.Program.c_str(), &actions, &attributes,
                            argv.data(), spec.Environment ? envp.data() : environ)) {
      child.pid_ = -1;
      return failed(e);
    }
    listChild(child.pid_);
  }
  if (inputPipe) child.input_ = std::move(inputPipe->write);
  if (outputPipe) child.output_ = std::move(outputPipe->read);
  if (errorPipe) child.errors_ = std::move(errorPipe->read);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)) {}

Child::~Child() {
  input_.reset();
  output_.reset();
  errors_.reset();
  if (pid_ > 0) (void)wait();
}

void Child::signal(int signal) {
  if (pid_ > 0) ::kill(-pid_, signal);
}

bool Child::hasEnded() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) <
         0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

Result<int> Child::wait() {
  // Only ever this handle's own child: waitpid(-1) would reap any other.
  if (pid_ <= 0) return Failure{"no child to wait for"};
  // Waits for the end without reaping, so that a termination signal can
  // still be forwarded while the child runs, and then reaps it with the
  // signals held back, so that the handler never signals a reaped pid.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  int status = 0;
  std::optional<Failure> failure;
  {
    TerminationBlocked blocked;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        failure = Failure{std::string("waitpid: ") + std::strerror(errno)};
        break;
      }
    }
  }
  // Ending, the child may have left others of its group running: a
  // script's background job ignores SIGINT and SIGQUIT. Still listed, the
  // group is killed at once by a second signal meanwhile.
  if (pendingTermination() != 0) endGroupAfterGrace(pid_);
  {
    TerminationBlocked blocked;
    unlistChild(std::exchange(pid_, -1));
  }
  if (failure) return *failure;
  return status;
}

bool ProcessOutcome::succeeded() const {
  return InputTaken && WIFEXITED(WaitStatus) && WEXITSTATUS(WaitStatus) == 0;
}

namespace {

// Reads what is there and keeps it while `into` holds less than `limit`;
// closes the descriptor at end of file or on an error. True when bytes were
// dropped.
bool drain(UniqueFd& fd, std::string& into, std::size_t limit) {
  char buffer[65536];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    std::size_t room = limit - std::min(limit, into.size());
    std::size_t kept = std::min(room, static_cast<std::size_t>(n));
    into.append(buffer, kept);
    return kept < static_cast<std::size_t>(n);
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
  return false;
}

// Writes what the pipe takes; closes it when all is written or the reader
// has gone.
void feedInput(UniqueFd& fd, std::string_view input, std::size_t& written, bool& taken) {
  if (written < input.size()) {
    ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      taken = false;
      fd.reset();
      return;
    }
    written += static_cast<std::size_t>(n);
  }
  if (written == input.size()) fd.reset();
}

}  // namespace

Result<ProcessOutcome> finishProcess(Child& child, std::string_view input,
                                     std::size_t maxCapturedBytes,
                                     const WaitWatch* watch) {
  ProcessOutcome outcome;
  std::optional<Failure> failure;
  // Non-blocking input, so that a large one cannot stall the reading of the
  // child's output. A child that has gone away shows as EPIPE from write,
  // since main ignores SIGPIPE.
  if (child.input() && ::fcntl(child.input().get(), F_SETFL, O_NONBLOCK) != 0) {
    failure = Failure{std::string("fcntl: ") + std::strerror(errno)};
  }
  std::size_t written = 0;
  if (child.input() && input.empty()) child.input().reset();

  auto piped = [&] { return child.input() || child.output() || child.errors(); };
  std::vector<pollfd> fds;
  std::optional<Clock::time_point> lettingGo;
  while (!failure) {
    std::vector<int> watched = watch ? watch->Fds() : std::vector<int>{};
    // With nothing to watch, the end is waited for below, blocking.
    if (!piped() && (watched.empty() || child.hasEnded())) break;
    // The pipes are watched in short steps, to see the child end even while
    // a process it left behind holds them.
    int timeout = -1;
    if (piped()) {
      if (!lettingGo && child.hasEnded()) lettingGo = Clock::now() + kOutputGrace;
      auto step = kEndCheck;
      if (lettingGo) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*lettingGo - Clock::now());
        if (left.count() <= 0) break;
        step = std::min(step, left);
      }
      timeout = static_cast<int>(step.count());
    } else if (watch && watch->WakesPeriodically && watch->WakesPeriodically()) {
      timeout = static_cast<int>(kEndCheck.count());
    }
    fds.clear();
    auto watchPipe = [&](UniqueFd& fd, short events) {
      if (fd) fds.push_back(pollfd{fd.get(), events, 0});
    };
    watchPipe(child.input(), POLLOUT);
    watchPipe(child.output(), POLLIN);
    watchPipe(child.errors(), POLLIN);
    for (int fd : watched) fds.push_back(pollfd{fd, POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (watch) watch->OnWake();
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = Failure{std::string("poll: ") + std::strerror(errno)};
      break;
    }
    nfds_t count = fds.size() - watched.size();
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child.input().get()) {
        feedInput(child.input(), input, written, outcome.InputTaken);
      } else if (fds[i].fd == child.output().get()) {
        if (drain(child.output(), outcome.Out, maxCapturedBytes))
          outcome.OutTruncated = true;
      } else if (fds[i].fd == child.errors().get()) {
        (void)drain(child.errors(), outcome.Err, maxCapturedBytes);
      }
    }
  }
  // Closing our ends first lets a child blocked on them go on to its end.
  child.input().reset();
  child.output().reset();
  child.errors().reset();
  auto status = child.wait();
  if (failure) return *failure;
  if (!status) return status.failure();
  outcome.WaitStatus = status.value();
  return outcome;
}

std::optional<std::string> findOnPath(std::string_view name, std::string_view path) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (;;) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate =
        dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

std::optional<std::string> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return findOnPath(name, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}
