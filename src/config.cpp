#include "config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console.hpp"
#include "json.hpp"
#include "unique_fd.hpp"

namespace {

constexpr const char* kConfigFile = "twitterConfig.json";

// The system's reason, naming the file: "x.json: No such file or directory".
Failure systemFailure(const std::string& path, int error) {
  return Failure{path + ": " + std::strerror(error)};
}

Result<std::string> readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return systemFailure(path, errno);
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure(path, errno);
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Config decodeConfig(std::string_view content) {
  simdjson::dom::parser parser;
  auto json = parseJson(parser, content);
  Config config;
  if (!json || !json.value().is_object()) return config;
  config.ConsumerKey = stringMember(json.value(), "consumer_key");
  config.ConsumerSecret = stringMember(json.value(), "consumer_secret");
  config.AccessTokenKey = stringMember(json.value(), "access_token_key");
  config.AccessTokenSecret = stringMember(json.value(), "access_token_secret");
  return config;
}

TimelineClient readConfigTokensAndConnect() {
  auto content = readWholeFile(kConfigFile);
  if (!content) printLine("error: " + content.error());
  Config config = decodeConfig(content ? content.value() : std::string{});
  printLine("twitterConfig.json read comlete");
  writeOut("connecting to twitter api --> ");
  TimelineClient client(std::move(config));
  printLine("connection successful");
  return client;
}
