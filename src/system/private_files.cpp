#include "system/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system/small_file.hpp"
#include "system/unique_fd.hpp"

namespace fs = std::filesystem;

namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool syncDirectory(const fs::path& dir) {
  UniqueFd fd;
  do {
    fd.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

PrivateDirCheck checkPrivateDir(const fs::path& dir) {
  auto refused = [&](std::string why) {
    return PrivateDirCheck{PrivateDirUse::Refused, dir.string() + ": " + std::move(why)};
  };
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) {
    return {PrivateDirUse::None, systemFailure(dir, errno).Message};
  }
  if (!S_ISDIR(info.st_mode))
    return {PrivateDirUse::None, systemFailure(dir, ENOTDIR).Message};
  if (info.st_uid != ::geteuid()) {
    return refused("owned by another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return refused("its group or others may write to it (mode " + std::string(mode) +
                   ")");
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return {PrivateDirUse::ReadOnly, systemFailure(dir, errno).Message};
  }
  return {PrivateDirUse::ReadAndWrite};
}

PrivateDirCheck makePrivateDir(const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return {PrivateDirUse::None, systemFailure(made, errno).Message};
    }
  }
  return checkPrivateDir(dir);
}

Result<void> writeFileAtomically(const fs::path& path, std::string_view content) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temporary = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp makes the file with mode 0600.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return systemFailure(dir, errno);
  if (!writeAll(fd.get(), content) || ::fsync(fd.get()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return systemFailure(path, error);
  }
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return systemFailure(path, error);
  }
  // The rename itself lasts only once the directory is on disk.
  if (!syncDirectory(dir)) return systemFailure(dir, errno);
  return {};
}
