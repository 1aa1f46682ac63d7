#include "http.hpp"

#include <curl/curl.h>

#include <utility>

namespace {

// Owns one libcurl easy handle, the header list given to it and the buffer
// in which libcurl writes its reason for a failure.
class CurlHandle {
 public:
  CurlHandle() : handle_(curl_easy_init()) {
    if (handle_ != nullptr &&
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_) != CURLE_OK) {
      curl_easy_cleanup(std::exchange(handle_, nullptr));
    }
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() {
    // The handle refers to the header list, so it goes first.
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  // Null when libcurl could not make a handle.
  CURL* get() const { return handle_; }

  [[nodiscard]] bool addHeader(const std::string& line) {
    curl_slist* grown = curl_slist_append(headers_, line.c_str());
    if (grown == nullptr) return false;
    headers_ = grown;
    return curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
  }

  // libcurl's reason for the last failure, or its generic text for `code`.
  std::string describe(CURLcode code) const {
    if (errorBuffer_[0] != '\0') return errorBuffer_;
    return curl_easy_strerror(code);
  }

 private:
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

struct BodySink {
  std::string body{};
  std::size_t limit = 0;
  bool overflowed = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->body.size()) {
    // Taking less than offered makes libcurl end the transfer.
    sink->overflowed = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

std::string mebibytes(std::size_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                : std::to_string(bytes) + " bytes";
}

// Applies the options of one GET; stops at the first one libcurl refuses.
CURLcode configure(CurlHandle& curl, const HttpRequest& request, BodySink& sink) {
  CURL* h = curl.get();
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.Url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_WRITEFUNCTION, &appendBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  const ConnectionSettings& connection = request.Connection;
  if (!connection.CaFile.empty()) set(CURLOPT_CAINFO, connection.CaFile.c_str());
  for (const std::string& header : request.Headers) {
    if (code == CURLE_OK && !curl.addHeader(header)) code = CURLE_OUT_OF_MEMORY;
  }
  return code;
}

}  // namespace

Result<HttpResponse> httpGet(const HttpRequest& request) {
  CurlHandle curl;
  if (curl.get() == nullptr) return Failure{"libcurl could not start a transfer"};
  BodySink sink{.limit = request.MaxBodyBytes};
  CURLcode code = configure(curl, request, sink);
  if (code == CURLE_OK) code = curl_easy_perform(curl.get());
  if (sink.overflowed) {
    return Failure{"the server sent more than " + mebibytes(request.MaxBodyBytes) +
                   "; answer refused"};
  }
  HttpResponse response;
  if (code == CURLE_OK) {
    code = curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.Status);
  }
  if (code != CURLE_OK) return Failure{curl.describe(code)};
  response.Body = std::move(sink.body);
  return response;
}
