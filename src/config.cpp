#include "config.hpp"

#include <nlohmann/json.hpp>

#include "console.hpp"
#include "file_io.hpp"
#include "json_member.hpp"

namespace {

constexpr const char* kConfigFile = "twitterConfig.json";

}  // namespace

Config decodeConfig(std::string_view content) {
  auto json = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  Config config;
  if (json.is_discarded() || !json.is_object()) return config;
  config.ConsumerKey = stringMember(json, "consumer_key");
  config.ConsumerSecret = stringMember(json, "consumer_secret");
  config.AccessTokenKey = stringMember(json, "access_token_key");
  config.AccessTokenSecret = stringMember(json, "access_token_secret");
  return config;
}

TimelineClient readConfigTokensAndConnect() {
  auto content = readWholeFile(kConfigFile);
  if (!content) printLine("error: " + content.error());
  Config config = decodeConfig(content ? content.value() : std::string{});
  printLine("twitterConfig.json read comlete");
  writeOut("connecting to twitter api --> ");
  TimelineClient client(OAuthCredentials{config.ConsumerKey, config.ConsumerSecret,
                                         config.AccessTokenKey,
                                         config.AccessTokenSecret});
  printLine("connection successful");
  return client;
}
