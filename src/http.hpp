#pragma once

#include <cstddef>
#include <string>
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
  std::string Body;
};

/// Sends one GET over HTTPS and waits for the whole answer. Redirects are not
/// followed; proxies come from the environment as libcurl reads them. Fails
/// with libcurl's reason when no complete answer arrived, or when the body
/// is longer than the request allows.
Result<HttpResponse> httpGet(const HttpRequest& request);
