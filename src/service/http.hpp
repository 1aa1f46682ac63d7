#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/result.hpp"

/// How a transfer trusts its server, and how long it waits for it.
struct ConnectionSettings {
  /// PEM bundle of the authorities to trust; empty for the system's own.
  std::string CaFile{};
  /// Once connected, the transfer ends when no byte of the answer has
  /// arrived for this long.
  std::chrono::seconds StallTimeout{60};
};

struct HttpRequest {
  std::string Url{};
  std::vector<std::string> Headers{};
  ConnectionSettings Connection{};
  /// A longer body is refused, not held in memory.
  std::size_t MaxBodyBytes = 0;
};

struct HttpResponse {
  long Status = 0;
  /// The final answer's header fields, names and values as sent, without
  /// the white space around the values.
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};

  /// The value of the last header field of this name, matched without
  /// regard to case; none when there is no such field.
  std::optional<std::string_view> header(std::string_view name) const;
};

/// The text with the user information of every URL in it ("user:password@")
/// replaced by "***@", so that no password in a proxy's address is shown.
std::string redactUserInfo(std::string_view text);

/// Sends one GET over HTTPS and waits for the whole answer. Redirects are not
/// followed; proxies come from the environment as libcurl reads them. Fails
/// with libcurl's reason (its URLs redacted) when no complete answer
/// arrived, or when the body is longer than the request allows.
Result<HttpResponse> httpGet(const HttpRequest& request);
