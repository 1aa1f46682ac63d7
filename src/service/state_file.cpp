#include "service/state_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "service/post_id.hpp"
#include "system/unique_fd.hpp"

namespace fs = std::filesystem;

namespace {

// An id and a line feed; a file longer than this is no id.
constexpr std::size_t kMaxStateBytes = 64;

Failure systemFailure(const fs::path& path, int error) {
  return Failure{path.string() + ": " + std::strerror(error)};
}

// The token's SHA-256 in lower-case hex: a name per account that gives
// nothing of the token away.
Result<std::string> sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return Failure{"OpenSSL could not hash the access token"};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool syncPath(const fs::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

Result<StateFile> stateFileFor(std::string_view accessToken, const char* stateHome,
                               const char* home) {
  fs::path base;
  if (stateHome != nullptr && fs::path(stateHome).is_absolute()) {
    base = stateHome;
  } else if (home != nullptr && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local/state";
  } else {
    return Failure{"neither XDG_STATE_HOME nor HOME names a directory"};
  }
  auto name = sha256Hex(accessToken);
  if (!name) return name.failure();
  StateFile state{.Dir = base / "tweetvox", .Path = {}};
  state.Path = state.Dir / name.value();
  return state;
}

Result<StateFile> stateFileFor(std::string_view accessToken) {
  return stateFileFor(accessToken, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::optional<Failure> makeStateDir(const StateFile& state) {
  fs::path made;
  for (const fs::path& part : state.Dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return systemFailure(made, errno);
    }
  }
  struct stat info;
  if (::stat(state.Dir.c_str(), &info) != 0) return systemFailure(state.Dir, errno);
  if (!S_ISDIR(info.st_mode)) return systemFailure(state.Dir, ENOTDIR);
  if (::access(state.Dir.c_str(), W_OK | X_OK) != 0) {
    return systemFailure(state.Dir, errno);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> readNewestId(const StateFile& state) {
  const fs::path& path = state.Path;
  // Not a FIFO to block on, nor a link to somewhere else.
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return systemFailure(path, errno);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return systemFailure(path, errno);
  if (!S_ISREG(info.st_mode)) return Failure{path.string() + ": not a regular file"};
  std::string content;
  char buffer[kMaxStateBytes + 1];
  while (content.size() <= kMaxStateBytes) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure(path, errno);
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!content.empty() && content.back() == '\n') content.pop_back();
  if (!isPostId(content)) return Failure{path.string() + ": not a post id"};
  return std::optional<std::string>(std::move(content));
}

std::optional<Failure> keepNewestId(const StateFile& state, std::string_view id) {
  std::string temporary =
      (state.Dir / ("." + state.Path.filename().string() + ".XXXXXX")).string();
  // mkostemp makes the file with mode 0600.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return systemFailure(state.Dir, errno);
  std::string content = std::string(id) + "\n";
  if (!writeAll(fd.get(), content) || ::fsync(fd.get()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return systemFailure(state.Path, error);
  }
  fd.reset();
  if (::rename(temporary.c_str(), state.Path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return systemFailure(state.Path, error);
  }
  // The rename itself lasts only once the directory is on disk.
  if (!syncPath(state.Dir, O_RDONLY | O_DIRECTORY))
    return systemFailure(state.Dir, errno);
  return std::nullopt;
}
