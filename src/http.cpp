#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "termination.hpp"
#include "utils.hpp"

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
  CURL* handle = nullptr;
  std::string body{};
  std::size_t limit = 0;
  std::size_t padding = 0;
  bool overflowed = false;
};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// libcurl hands over every header line of every answer it reads: a proxy's
// answer to CONNECT and interim 1xx answers come before the final one, each
// starting with its status line, so only the fields after the last status
// line are kept.
std::size_t keepHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(std::string(trimmed(line.substr(0, colon))),
                          std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->body.size()) {
    // Taking less than offered makes libcurl end the transfer.
    sink->overflowed = true;
    return 0;
  }
  // A body of announced length gets one buffer of the right size at once,
  // instead of a copy at every doubling of a growing one.
  curl_off_t announced = -1;
  if (sink->body.empty() &&
      curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
          CURLE_OK &&
      announced > 0 && static_cast<std::size_t>(announced) <= sink->limit) {
    sink->body.reserve(static_cast<std::size_t>(announced) + sink->padding);
  }
  sink->body.append(data, bytes);
  return bytes;
}

// libcurl calls this about once a second, whether bytes come or not, so a
// termination signal cuts even a stalled transfer short.
int abortOnTermination(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return pendingTermination() != 0 ? 1 : 0;
}

std::string mebibytes(std::size_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                : std::to_string(bytes) + " bytes";
}

// Applies the options of one GET; stops at the first one libcurl refuses.
CURLcode configure(CurlHandle& curl, const HttpRequest& request, BodySink& sink,
                   HttpResponse& response) {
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
  set(CURLOPT_HEADERFUNCTION, &keepHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&response.Headers));
  set(CURLOPT_XFERINFOFUNCTION, &abortOnTermination);
  set(CURLOPT_NOPROGRESS, 0L);
  const ConnectionSettings& connection = request.Connection;
  if (!connection.CaFile.empty()) set(CURLOPT_CAINFO, connection.CaFile.c_str());
  // Less than a byte a second for the whole timeout: nothing is coming.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(connection.StallTimeout.count()));
  for (const std::string& header : request.Headers) {
    if (code == CURLE_OK && !curl.addHeader(header)) code = CURLE_OUT_OF_MEMORY;
  }
  return code;
}

}  // namespace

Result<HttpResponse> httpGet(const HttpRequest& request) {
  CurlHandle curl;
  if (curl.get() == nullptr) return Failure{"libcurl could not start a transfer"};
  BodySink sink{.handle = curl.get(),
                .limit = request.MaxBodyBytes,
                .padding = request.BodyPadding};
  HttpResponse response;
  CURLcode code = configure(curl, request, sink, response);
  if (code == CURLE_OK) code = curl_easy_perform(curl.get());
  if (sink.overflowed) {
    return Failure{"the server sent more than " + mebibytes(request.MaxBodyBytes) +
                   "; answer refused"};
  }
  if (code == CURLE_OK) {
    code = curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.Status);
  }
  if (code != CURLE_OK) return Failure{redactUserInfo(curl.describe(code))};
  response.Body = std::move(sink.body);
  if (response.Body.capacity() - response.Body.size() < request.BodyPadding) {
    response.Body.reserve(response.Body.size() + request.BodyPadding);
  }
  return response;
}

namespace {

// A word of an error line with its user information replaced; see below.
std::string redactWord(std::string_view word) {
  std::size_t at = word.rfind('@');
  if (at == std::string_view::npos) return std::string(word);
  std::size_t scheme = word.find("://");
  std::size_t user = scheme != std::string_view::npos && scheme < at ? scheme + 3 : 0;
  if (at == user) return std::string(word);
  return std::string(word.substr(0, user)) + "***" + std::string(word.substr(at));
}

}  // namespace

std::string redactUserInfo(std::string_view text) {
  // libcurl quotes the URLs it names ('...'), and a mistyped one may lack
  // its scheme or hold spaces, "/" or "@" unescaped; so each quoted part is
  // taken whole, any other word up to white space, and its user information
  // runs from after "://" (or from its start) to its last "@".
  constexpr std::string_view kWordEnd = " \t\r\n'\"";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      std::size_t close = std::min(text.find('\'', i + 1), text.size());
      out += '\'';
      out += redactWord(text.substr(i + 1, close - i - 1));
      if (close < text.size()) out += '\'';
      i = close + 1;
    } else if (kWordEnd.find(text[i]) != std::string_view::npos) {
      out += text[i++];
    } else {
      std::size_t end = std::min(text.find_first_of(kWordEnd, i), text.size());
      out += redactWord(text.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  std::optional<std::string_view> value;
  for (const auto& [fieldName, fieldValue] : Headers) {
    if (equalsIgnoringCase(fieldName, name)) value = fieldValue;
  }
  return value;
}
