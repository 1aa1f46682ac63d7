#include "service/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "service/json.hpp"
#include "service/token_store.hpp"
#include "system/console.hpp"
#include "system/small_file.hpp"

namespace {

constexpr const char* kConfigFile = "twitterConfig.json";
// Four credentials take a few hundred bytes; a file far larger is not one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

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
  SmallFile content = readSmallFile(kConfigFile, kMaxConfigBytes);
  Config config;
  if (const auto* failure = std::get_if<FileFailure>(&content)) {
    printFailureLine("error: " + failure->Message);
  } else {
    DecodedConfig decoded = decodeConfigReportingProblems(std::get<std::string>(content));
    if (!decoded.Problem.empty()) {
      printFailureLine("error: " + std::string(kConfigFile) + ": " + decoded.Problem);
    }
    config = std::move(decoded.Credentials);
  }
  printLine("twitterConfig.json read comlete");
  writeOut("connecting to twitter api --> ");
  TimelineClient client(std::move(config));
  printLine("connection successful");
  return client;
}

Result<std::optional<TimelineClient>> connectSignedInAccount() {
  // A file of any kind there, even one that cannot be read, is the
  // listener's choice, and goes the way it always went.
  struct stat info;
  if (::lstat(kConfigFile, &info) == 0 || errno != ENOENT) {
    return std::optional<TimelineClient>{};
  }
  auto file = tokenFile();
  if (!file) return std::optional<TimelineClient>{};
  auto tokens = TRY(readKeptTokens(file.value()));
  if (!tokens) return std::optional<TimelineClient>{};
  printLine("signed-in account read from " + file.value().Path.string());
  writeOut("connecting to twitter api --> ");
  TimelineClient client(
      std::make_shared<SignedInAccount>(file.value(), std::move(*tokens)));
  printLine("connection successful");
  return std::optional<TimelineClient>(std::move(client));
}
