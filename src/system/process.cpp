#include "system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "system/signals.hpp"

extern char** environ;

namespace {

// How often a child that is asked to end, with nothing else to wait on, is
// looked at.
constexpr std::chrono::milliseconds kEndCheck{10};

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

// While a value lives, what this process starts leaves no core file: a
// voice's memory holds the environment it was given, a proxy's password
// among it, and Ctrl-\ sends it SIGQUIT. Children keep the limit they start
// with; this process has its own back when the value goes.
class NoCoreFiles {
 public:
  static Result<NoCoreFiles> hold() {
    NoCoreFiles held;
    if (::getrlimit(RLIMIT_CORE, &held.previous_) != 0) {
      return Failure{std::string("getrlimit: ") + std::strerror(errno)};
    }
    if (held.previous_.rlim_cur == 0) return held;
    rlimit none = held.previous_;
    none.rlim_cur = 0;
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
      return Failure{std::string("setrlimit: ") + std::strerror(errno)};
    }
    held.lowered_ = true;
    return held;
  }
  NoCoreFiles(NoCoreFiles&& other) noexcept
      : lowered_(std::exchange(other.lowered_, false)), previous_(other.previous_) {}
  NoCoreFiles& operator=(NoCoreFiles&&) = delete;
  ~NoCoreFiles() {
    // Raising the soft limit back to where it was, below the hard one, is
    // always allowed; should it fail, this process only leaves no core file
    // either.
    if (lowered_) (void)::setrlimit(RLIMIT_CORE, &previous_);
  }

 private:
  NoCoreFiles() = default;

  bool lowered_ = false;
  rlimit previous_{};
};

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
  auto started = startListedChild([&]() -> Result<pid_t> {
    auto noCores = TRY(NoCoreFiles::hold());
    pid_t pid = -1;
    if (int e = posix_spawn(&pid, spec.Program.c_str(), &actions, &attributes,
                            argv.data(), spec.Environment ? envp.data() : environ)) {
      return Failure{std::strerror(e)};
    }
    return pid;
  });
  if (!started) return Failure{spec.Program + ": " + started.error()};
  child.pid_ = started.value();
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
  if (pid_ > 0) (void)stopAndWait();
}

void Child::reapOrLeaveRunning() {
  if (pid_ <= 0) return;
  if (hasEnded()) {
    (void)wait();
    return;
  }
  unlistChild(std::exchange(pid_, -1));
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
  return reapListedChild(std::exchange(pid_, -1));
}

Result<int> Child::stopAndWait() {
  if (pid_ <= 0) return Failure{"no child to wait for"};
  if (!hasEnded()) {
    signal(SIGTERM);
    signal(SIGCONT);
  }
  auto deadline = SteadyClock::now() + kEndingGrace;
  while (!hasEnded() && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(kEndCheck);
  }
  // What it leaves of its process group goes with it.
  signal(SIGKILL);
  return wait();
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

ChildRun::ChildRun(Child& child, std::string input, std::size_t maxCapturedBytes)
    : child_(child),
      group_(child.pid()),
      input_(std::move(input)),
      maxCapturedBytes_(maxCapturedBytes) {
  // Non-blocking input, so that a large one cannot stall the reading of the
  // child's output. A child that has gone away shows as EPIPE from write,
  // since SIGPIPE is ignored.
  if (child_.input() && ::fcntl(child_.input().get(), F_SETFL, O_NONBLOCK) != 0) {
    status_ = Failure{std::string("fcntl: ") + std::strerror(errno)};
  }
  if (child_.input() && input_.empty()) child_.input().reset();
  if (auto fd = childEndFd()) {
    childEnds_ = fd.value();
  } else if (status_) {
    status_ = fd.failure();
  }
  // Nothing can be watched: the child is only reaped.
  if (!status_) finish();
}

bool ChildRun::piped() {
  return child_.input() || child_.output() || child_.errors();
}

void ChildRun::watch(WaitSet& set, SteadyClock::time_point now) {
  if (ended_) {
    set.wakeBy(now);
    return;
  }
  if (child_.input()) set.watch(child_.input().get(), POLLOUT);
  if (child_.output()) set.watch(child_.output().get(), POLLIN);
  if (child_.errors()) set.watch(child_.errors().get(), POLLIN);
  set.watch(childEnds_, POLLIN);
  // Looked at after the descriptors are, so that an end between the look
  // and the wait still wakes it.
  if (!stopReadingAt_ && child_.hasEnded()) stopReadingAt_ = now + kEndingGrace;
  if (stopReadingAt_) set.wakeBy(*stopReadingAt_);
  if (killAt_) set.wakeBy(*killAt_);
}

void ChildRun::advance(const WaitSet& set, SteadyClock::time_point now) {
  if (ended_) return;
  if (child_.input() && set.ready(child_.input().get())) {
    feedInput(child_.input(), input_, written_, outcome_.InputTaken);
  }
  if (child_.output() && set.ready(child_.output().get())) {
    if (outputTaker_) {
      std::string piece;
      (void)drain(child_.output(), piece, std::numeric_limits<std::size_t>::max());
      if (!piece.empty()) outputTaker_(piece);
    } else if (drain(child_.output(), outcome_.Out, maxCapturedBytes_)) {
      outcome_.OutTruncated = true;
    }
  }
  if (child_.errors() && set.ready(child_.errors().get())) {
    (void)drain(child_.errors(), outcome_.Err, maxCapturedBytes_);
  }
  if (set.ready(childEnds_)) drainChildEnds();
  if (!reaped_) {
    if (!stopReadingAt_ && child_.hasEnded()) stopReadingAt_ = now + kEndingGrace;
    bool givenUp = killAt_ && now >= *killAt_;
    if (givenUp) child_.signal(SIGKILL);
    // The pipes are read to their end, or for the grace when a process the
    // child left behind holds them.
    if (stopReadingAt_ && (!piped() || now >= *stopReadingAt_ || givenUp)) {
      reapChild();
    }
  }
  // What a stopped child leaves of its process group goes with it: a
  // script's background job need not heed SIGTERM.
  if (reaped_) {
    if (killAt_) ::kill(-group_, SIGKILL);
    ended_ = true;
  }
}

void ChildRun::reapChild() {
  // Closing our ends first lets a child blocked on them go on to its end.
  child_.input().reset();
  child_.output().reset();
  child_.errors().reset();
  auto status = child_.wait();
  if (status) {
    outcome_.WaitStatus = status.value();
  } else if (status_) {
    status_ = status.failure();
  }
  reaped_ = true;
}

void ChildRun::finish() {
  child_.input().reset();
  child_.output().reset();
  child_.errors().reset();
  if (auto status = child_.stopAndWait()) outcome_.WaitStatus = status.value();
  reaped_ = true;
  ended_ = true;
}

void ChildRun::pause() {
  if (!reaped_) child_.signal(SIGSTOP);
}

void ChildRun::resume() {
  if (!reaped_) child_.signal(SIGCONT);
}

void ChildRun::stop(SteadyClock::time_point now) {
  if (ended_ || killAt_) return;
  // A stopped process keeps a SIGTERM pending, so it is continued too, to
  // take it.
  child_.signal(SIGTERM);
  child_.signal(SIGCONT);
  killAt_ = now + kEndingGrace;
}

Result<ProcessOutcome> ChildRun::outcome() const {
  if (!status_) return status_.failure();
  return outcome_;
}

std::optional<std::string> findOnPath(std::string_view name, std::string_view path) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string candidate;
  candidate.reserve(path.size() + 1 + name.size());
  for (;;) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    candidate.clear();
    if (!dir.empty()) candidate.append(dir).push_back('/');
    candidate.append(name);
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
