#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::optional<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }
  // The posix_spawn_* calls return the error number; keep the first one.
  void check(int error) {
    if (error_ == 0) error_ = error;
  }
  int error() const { return ok_ ? error_ : ENOMEM; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
  int error_ = 0;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawnattr_t* get() { return &attributes_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// The child starts with no signal blocked and SIGPIPE at its default, whatever
// this process has done to them.
int resetSignals(SpawnAttributes& attributes) {
  if (!attributes.ok()) return ENOMEM;
  sigset_t none;
  sigset_t pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (int e = posix_spawnattr_setsigmask(attributes.get(), &none)) return e;
  if (int e = posix_spawnattr_setsigdefault(attributes.get(), &pipe)) return e;
  return posix_spawnattr_setflags(attributes.get(),
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// While we feed a child's input, a child that has gone away must show up as
// EPIPE from write, not as a SIGPIPE that ends this program.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    if (!wasPending_) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

void connectStream(FileActions& actions, ChildStream how, int target,
                   std::optional<Pipe>& pipe) {
  switch (how) {
    case ChildStream::Null:
      actions.check(posix_spawn_file_actions_addopen(
          actions.get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0));
      break;
    case ChildStream::Capture:
      pipe = makePipe();
      if (!pipe) {
        actions.check(errno);
        break;
      }
      actions.check(
          posix_spawn_file_actions_adddup2(actions.get(), pipe->write.get(), target));
      break;
    case ChildStream::Inherit:
      break;
  }
}

std::string spawnFailure(const std::string& program, int error) {
  return program + ": " + std::strerror(error);
}

}  // namespace

Result<Child> Child::spawn(const ProcessSpec& spec) {
  FileActions actions;
  std::optional<Pipe> inputPipe;
  if (spec.Input) {
    inputPipe = makePipe();
    if (!inputPipe) return Result<Child>::failure(spawnFailure(spec.Program, errno));
    actions.check(
        posix_spawn_file_actions_adddup2(actions.get(), inputPipe->read.get(), 0));
  } else {
    connectStream(actions, ChildStream::Null, 0, inputPipe);
  }
  std::optional<Pipe> outputPipe;
  std::optional<Pipe> errorPipe;
  connectStream(actions, spec.Stdout, 1, outputPipe);
  connectStream(actions, spec.Stderr, 2, errorPipe);
  actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
  if (!spec.WorkingDir.empty()) {
    actions.check(
        posix_spawn_file_actions_addchdir_np(actions.get(), spec.WorkingDir.c_str()));
  }
  if (actions.error() != 0) {
    return Result<Child>::failure(spawnFailure(spec.Program, actions.error()));
  }
  SpawnAttributes attributes;
  if (int error = resetSignals(attributes)) {
    return Result<Child>::failure(spawnFailure(spec.Program, error));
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
  int error =
      posix_spawn(&child.pid_, spec.Program.c_str(), actions.get(), attributes.get(),
                  argv.data(), spec.Environment ? envp.data() : environ);
  if (error != 0) {
    child.pid_ = -1;
    return Result<Child>::failure(spawnFailure(spec.Program, error));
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
  if (pid_ > 0) wait();
}

int Child::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = W_EXITCODE(127, 0);
      break;
    }
  }
  pid_ = -1;
  return status;
}

bool ProcessOutcome::succeeded() const {
  return StartError.empty() && InputTaken && WIFEXITED(WaitStatus) &&
         WEXITSTATUS(WaitStatus) == 0;
}

namespace {

// Reads what is there; closes the descriptor at end of file or on an error.
void drain(UniqueFd& fd, std::string& into) {
  char buffer[65536];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

// Writes what the pipe takes; closes it when all is written or the reader
// has gone.
void feed(UniqueFd& fd, std::string_view input, std::size_t& written, bool& taken) {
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

ProcessOutcome runProcess(const ProcessSpec& spec) {
  ProcessOutcome outcome;
  std::optional<SigpipeBlocked> sigpipeBlocked;
  if (spec.Input) sigpipeBlocked.emplace();

  auto child = Child::spawn(spec);
  if (!child) {
    outcome.StartError = child.error();
    return outcome;
  }
  Child& c = child.value();
  // Non-blocking input, so that a large one cannot stall the reading of the
  // child's output.
  if (c.input()) ::fcntl(c.input().get(), F_SETFL, O_NONBLOCK);
  std::string_view input =
      spec.Input ? std::string_view(*spec.Input) : std::string_view{};
  std::size_t written = 0;
  if (c.input() && input.empty()) c.input().reset();

  while (c.input() || c.output() || c.errors()) {
    pollfd fds[3];
    nfds_t count = 0;
    auto watch = [&](UniqueFd& fd, short events) {
      if (fd) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(c.input(), POLLOUT);
    watch(c.output(), POLLIN);
    watch(c.errors(), POLLIN);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == c.input().get()) {
        feed(c.input(), input, written, outcome.InputTaken);
      } else if (fds[i].fd == c.output().get()) {
        drain(c.output(), outcome.Out);
      } else if (fds[i].fd == c.errors().get()) {
        drain(c.errors(), outcome.Err);
      }
    }
  }
  c.input().reset();
  c.output().reset();
  c.errors().reset();
  outcome.WaitStatus = c.wait();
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
