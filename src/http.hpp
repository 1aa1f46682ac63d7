#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

/// How a transfer trusts its server.
struct ConnectionSettings {
  /// PEM bundle of the authorities to trust; empty for the system's own.
  std::string CaFile{};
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

/// Sends one GET over HTTPS and waits for the whole answer. Redirects are not
/// followed; proxies come from the environment as libcurl reads them. Fails
/// with libcurl's reason when no complete answer arrived, or when the body
/// is longer than the request allows.
Result<HttpResponse> httpGet(const HttpRequest& request);
