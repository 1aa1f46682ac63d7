#include "system/kept_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "system/small_file.hpp"
#include "system/wait_set.hpp"

namespace fs = std::filesystem;

namespace {

UniqueFd openRetrying(const fs::path& path, int flags, mode_t mode = 0) {
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), flags | O_CLOEXEC, mode));
  } while (!fd && errno == EINTR);
  return fd;
}

bool syncPath(const fs::path& path, int flags) {
  UniqueFd fd = openRetrying(path, flags);
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

Result<UniqueFd> lockWithin(const fs::path& lockPath, std::chrono::milliseconds wait) {
  UniqueFd lock =
      openRetrying(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (!lock) return systemFailure(lockPath, errno);
  struct stat info;
  if (::fstat(lock.get(), &info) != 0) return systemFailure(lockPath, errno);
  if (!S_ISREG(info.st_mode)) return Failure{lockPath.string() + ": not a regular file"};
  const SteadyClock::time_point deadline = SteadyClock::now() + wait;
  // A run lets go of the lock by closing the file it opened for writing:
  // the wait wakes then, and looks again, rather than looking every few
  // milliseconds.
  UniqueFd closes;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return systemFailure(lockPath, errno);
    if (SteadyClock::now() >= deadline) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g",
                    std::chrono::duration<double>(wait).count());
      return Failure{lockPath.string() + ": still locked by another run after " +
                     seconds + " s"};
    }
    if (!closes) {
      closes.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
      if (!closes || ::inotify_add_watch(closes.get(), lockPath.c_str(), IN_CLOSE_WRITE) < 0)
        return systemFailure(lockPath, errno);
      // Looked at again with the watch in place: a run that let go just
      // before is not missed.
      continue;
    }
    WaitSet set;
    set.watch(closes.get(), POLLIN);
    set.wakeBy(deadline);
    TRY(waitFor(set));
    // What woke it is only a reason to look again.
    alignas(inotify_event) char events[4096];
    while (::read(closes.get(), events, sizeof events) > 0) {
    }
  }
}

Result<void> removeFileDurably(const fs::path& dir, const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemFailure(path, errno);
  if (!syncPath(dir, O_RDONLY | O_DIRECTORY)) return systemFailure(dir, errno);
  return {};
}

std::optional<std::vector<NamedLine>> namedLines(std::string_view content,
                                                 std::string_view versionLine) {
  if (!content.starts_with(versionLine)) return std::nullopt;
  content.remove_prefix(versionLine.size());
  std::vector<NamedLine> lines;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    lines.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  return lines;
}
