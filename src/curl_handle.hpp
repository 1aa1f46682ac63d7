#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "result.hpp"

/// Owns one libcurl easy handle, the header list given to it and the buffer
/// in which libcurl writes its reason for a failure.
class CurlHandle {
 public:
  CurlHandle();
  CurlHandle(CurlHandle&& other) noexcept;
  CurlHandle& operator=(CurlHandle&& other) noexcept;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle();

  /// Null when libcurl could not make a handle.
  CURL* get() const { return handle_; }
  /// Appends one header line to the list sent with the request.
  [[nodiscard]] bool addHeader(const std::string& line);
  /// libcurl's reason for the last failure, or its generic text for `code`.
  std::string describe(CURLcode code) const;

 private:
  void release();

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

struct HttpRequest {
  std::string Url{};
  std::vector<std::string> Headers{};
  /// PEM bundle of the authorities to trust; empty for the system's own.
  std::string CaFile{};
  /// A longer body is refused, not held in memory.
  std::size_t MaxBodyBytes = std::size_t{16} << 20;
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
