#include "service/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service/json.hpp"
#include "system/console.hpp"
#include "system/unique_fd.hpp"

namespace {

constexpr const char* kConfigFile = "twitterConfig.json";
// Four credentials take a few hundred bytes; a file far larger is not one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// The system's reason, naming the file: "x.json: No such file or directory".
Failure systemFailure(const std::string& path, int error) {
  return Failure{path + ": " + std::strerror(error)};
}

// Reads a regular file of at most `limit` bytes. Opening does not block, and
// anything else (a FIFO with no writer, a device that never ends, a
// directory) is refused before a byte is read.
Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  const Failure notRegular{path + ": not a regular file"};
  const Failure tooLarge{path + ": too large"};
  struct stat info;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    int error = errno;
    // A socket cannot be opened at all.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return notRegular;
    return systemFailure(path, error);
  }
  if (::fstat(fd.get(), &info) != 0) return systemFailure(path, errno);
  if (!S_ISREG(info.st_mode)) return notRegular;
  if (info.st_size > static_cast<off_t>(limit)) return tooLarge;
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure(path, errno);
    if (n == 0) return content;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > limit - content.size()) return tooLarge;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

DecodedConfig decodeConfigReportingProblems(std::string_view content) {
  simdjson::dom::parser parser;
  std::string text(content);
  auto json = parseJson(parser, text);
  DecodedConfig decoded;
  if (!json || !json.value().is_object()) {
    decoded.Problem = "not a JSON object";
    return decoded;
  }
  // In the order in which the file format lists them.
  const std::pair<std::string_view, std::string Config::*> members[] = {
      {"consumer_key", &Config::ConsumerKey},
      {"consumer_secret", &Config::ConsumerSecret},
      {"access_token_key", &Config::AccessTokenKey},
      {"access_token_secret", &Config::AccessTokenSecret},
  };
  std::string missing;
  for (const auto& [name, field] : members) {
    if (auto value = findStringMember(json.value(), name)) {
      decoded.Credentials.*field = std::string(*value);
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += name;
    }
  }
  if (!missing.empty()) decoded.Problem = "no string for " + missing;
  return decoded;
}

TimelineClient readConfigTokensAndConnect() {
  auto content = readWholeFile(kConfigFile, kMaxConfigBytes);
  Config config;
  if (!content) {
    printLine("error: " + content.error());
  } else {
    DecodedConfig decoded = decodeConfigReportingProblems(content.value());
    if (!decoded.Problem.empty()) {
      printLine("error: " + std::string(kConfigFile) + ": " + decoded.Problem);
    }
    config = std::move(decoded.Credentials);
  }
  printLine("twitterConfig.json read comlete");
  writeOut("connecting to twitter api --> ");
  TimelineClient client(std::move(config));
  printLine("connection successful");
  return client;
}
