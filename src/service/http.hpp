#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/result.hpp"
#include "system/wait_set.hpp"

/// How a transfer trusts its server, and how long it waits for it.
struct ConnectionSettings {
  /// The authorities trusted for the server and for an HTTPS proxy alike: a
  /// PEM bundle, a directory of certificates named by their subject hash,
  /// or both. With neither, the system's own (see kSystemCertificates).
  std::string CaFile{};
  std::string CaDirectory{};
  /// The transfer ends when no byte of the answer has arrived for this long.
  std::chrono::seconds StallTimeout{60};
  /// And when it has not ended after this long, however its bytes trickle.
  std::chrono::seconds TotalTimeout{120};
  /// Adds what the transfer's waits wake for besides the network (the
  /// listener's keys, a signal's pipe), before each one: its descriptors;
  /// its deadlines are not waited for, `Cancelled` being asked often.
  std::function<void(WaitSet&)> Watch{};
  /// Asked after each wait of the transfer, at least ten times a second;
  /// true ends it at once (the listener quit, the program is ending). None:
  /// it is never cut short.
  std::function<bool()> Cancelled{};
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
  /// Its capacity leaves `kBodySpareBytes` after a body of announced length.
  std::string Body{};

  /// The value of the last header field of this name, matched without
  /// regard to case; none when there is no such field.
  std::optional<std::string_view> header(std::string_view name) const;
};

/// The room a body of announced length is given beyond its end, so that a
/// JSON parser that reads past the end finds it there without a copy of the
/// whole body.
inline constexpr std::size_t kBodySpareBytes = 64;

/// How the reasons begin for a transfer that ended for want of memory, and
/// for an answer longer than the request allows.
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kAnswerTooLargePrefix = "the server sent more than ";
/// The reason of a transfer that `Cancelled` ended.
inline constexpr std::string_view kTransferCancelled = "Callback aborted";

/// Where the system keeps its authorities one by one, named by their
/// subject hash; when it holds no such names, the bundle libcurl was built
/// with is the system's trust store.
inline constexpr const char* kSystemCertificates = "/etc/ssl/certs";

/// Whether `directory` holds certificates under their subject hash
/// ("5ad8a5d6.0"), as openssl rehash and update-ca-certificates name them.
bool holdsHashedCertificates(const std::filesystem::path& directory);

/// Whether an HTTP status is one of success (2xx).
bool isSuccessStatus(long status);

/// The text with the user information of every URL in it ("user:password@")
/// replaced by "***@", so that no password in a proxy's address is shown.
std::string redactUserInfo(std::string_view text);

/// Sends GETs over HTTPS one after another through one libcurl handle, so
/// that a connection, its TLS session and DNS answers serve the next
/// request too, as long as the server keeps them. Move-only.
class HttpSession {
 public:
  HttpSession();
  HttpSession(HttpSession&&) noexcept = default;
  HttpSession& operator=(HttpSession&&) noexcept = default;
  ~HttpSession();

  /// Sends one GET over HTTPS and waits for the whole answer. Redirects are
  /// not followed; proxies come from the environment as libcurl reads them.
  /// Fails with libcurl's reason (its URLs redacted) when no complete answer
  /// arrived, when the body is longer than the request allows, or when the
  /// transfer was cancelled (`kTransferCancelled`).
  Result<HttpResponse> get(const HttpRequest& request);
  /// As `get`, but a POST of `body` (its Content-Type among the request's
  /// headers).
  Result<HttpResponse> post(const HttpRequest& request, std::string_view body);

  class CurlHandle;

 private:
  Result<HttpResponse> perform(const HttpRequest& request,
                               std::optional<std::string_view> body);

  std::unique_ptr<CurlHandle> curl_;
};

