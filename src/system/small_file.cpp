#include "system/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/unique_fd.hpp"

Failure systemFailure(const std::filesystem::path& path, int error) {
  return Failure{path.string() + ": " + std::strerror(error)};
}

SmallFile readSmallFile(const std::filesystem::path& path, std::size_t limit,
                        Links links) {
  auto failed = [&](FileCause cause, std::string reason) {
    return FileFailure{cause, path.string() + ": " + std::move(reason)};
  };
  auto systemFailed = [&](int error) {
    return FileFailure{error == ENOENT ? FileCause::Missing : FileCause::Unreadable,
                       systemFailure(path, error).Message};
  };
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), flags));
  } while (!fd && errno == EINTR);
  struct stat info;
  if (!fd) {
    int error = errno;
    // A socket cannot be opened at all. A refused link says so by its own
    // reason (ELOOP).
    int checked = links == Links::Follow ? ::stat(path.c_str(), &info)
                                         : ::lstat(path.c_str(), &info);
    if (error != ENOENT && checked == 0 && !S_ISREG(info.st_mode) &&
        !S_ISLNK(info.st_mode)) {
      return failed(FileCause::NotRegular, "not a regular file");
    }
    return systemFailed(error);
  }
  if (::fstat(fd.get(), &info) != 0) return systemFailed(errno);
  if (!S_ISREG(info.st_mode)) return failed(FileCause::NotRegular, "not a regular file");
  if (info.st_size > static_cast<off_t>(limit)) {
    return failed(FileCause::TooLarge, "too large");
  }
  // Read straight into the result, whole in one call unless the file grows
  // meanwhile; one byte more than its size shows where it ends.
  std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == content.size()) {
      if (have > limit) return failed(FileCause::TooLarge, "too large");
      content.resize(std::min(limit + 1, have * 2));
    }
    ssize_t n = ::read(fd.get(), content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailed(errno);
    if (n == 0) {
      content.resize(have);
      return content;
    }
    have += static_cast<std::size_t>(n);
    if (have > limit) return failed(FileCause::TooLarge, "too large");
  }
}

std::optional<std::string_view> nextLine(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end == std::string_view::npos) {
    text = {};
    return line;
  }
  text.remove_prefix(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}
