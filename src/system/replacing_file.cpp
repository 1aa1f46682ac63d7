#include "system/replacing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "system/small_file.hpp"

namespace {

// The mode that open(2) gives a new file under this process's umask.
mode_t newFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes all of `bytes` to `fd`, retrying what a signal cut short; false
// with errno set when it cannot.
bool writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(const std::filesystem::path& path) {
  // A folder of that name would refuse the rename only once all is written.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return systemFailure(path, EISDIR);
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temporary = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp makes the file with mode 0600: nobody else reads it half done.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return systemFailure(path, errno);
  return ReplacingFile(path, temporary, std::move(fd));
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

ReplacingFile::~ReplacingFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void> ReplacingFile::write(std::string_view bytes) {
  if (!writeAllTo(fd_.get(), bytes)) return systemFailure(path_, errno);
  return {};
}

Result<void> ReplacingFile::putInPlace(NewFileMode mode) {
  if (::fsync(fd_.get()) != 0) return systemFailure(path_, errno);
  if (mode == NewFileMode::Usual && ::fchmod(fd_.get(), newFileMode()) != 0)
    return systemFailure(path_, errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return systemFailure(path_, errno);
  temporary_.clear();
  fd_.reset();
  std::filesystem::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  UniqueFd folder;
  do {
    folder.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!folder && errno == EINTR);
  if (!folder || ::fsync(folder.get()) != 0) return systemFailure(dir, errno);
  return {};
}
