#include "service/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

#include "system/ascii.hpp"

// Owns one libcurl easy handle, the header list given to it and the buffer
// in which libcurl writes its reason for a failure, and the multi handle
// that drives its transfers, so that the program's own descriptors are
// waited on beside the network's. The multi handle keeps the connections
// from one transfer to the next.
class HttpSession::CurlHandle {
 public:
  CurlHandle() : handle_(curl_easy_init()), multi_(curl_multi_init()) {
    if (handle_ != nullptr &&
        (multi_ == nullptr ||
         curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_) != CURLE_OK)) {
      curl_easy_cleanup(std::exchange(handle_, nullptr));
    }
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() {
    // The handle refers to the header list, so it goes first; the multi
    // handle, which holds the connections, last.
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Null when libcurl could not make a handle.
  CURL* get() const { return handle_; }
  CURLM* multi() const { return multi_; }

  [[nodiscard]] bool addHeader(const std::string& line) {
    curl_slist* grown = curl_slist_append(headers_, line.c_str());
    if (grown == nullptr) return false;
    headers_ = grown;
    return curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
  }

  // Back to libcurl's defaults for the next transfer, keeping what it holds
  // between transfers: its connections, TLS sessions and DNS answers.
  [[nodiscard]] bool reset() {
    curl_easy_reset(handle_);
    if (headers_ != nullptr) curl_slist_free_all(std::exchange(headers_, nullptr));
    errorBuffer_[0] = '\0';
    return curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK;
  }

  // libcurl's reason for the last failure, or its generic text for `code`.
  std::string describe(CURLcode code) const {
    if (errorBuffer_[0] != '\0') return errorBuffer_;
    return curl_easy_strerror(code);
  }

 private:
  CURL* handle_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

namespace {

// Where the answer goes while libcurl reads it.
struct AnswerSink {
  CURL* handle = nullptr;
  std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  std::string body{};
  std::size_t limit = 0;
  bool overflowed = false;
  bool outOfMemory = false;
};

// No exception may pass through libcurl, which is C: running out of memory
// in a callback ends the transfer instead, as taking less than offered does.
template <std::size_t (*Callback)(char*, std::size_t, std::size_t, AnswerSink&)>
std::size_t withoutThrowing(char* data, std::size_t size, std::size_t count,
                            void* context) {
  auto* sink = static_cast<AnswerSink*>(context);
  try {
    return Callback(data, size, count, *sink);
  } catch (const std::bad_alloc&) {
    sink->outOfMemory = true;
    return 0;
  }
}

// When the last byte of the answer (header or body) arrived, so that only
// a transfer that brings nothing for the whole timeout is ended; a slow one
// that keeps coming is not.
struct StallTimer {
  CURL* handle = nullptr;
  std::chrono::steady_clock::duration timeout{};
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  curl_off_t received = 0;
  bool stalled = false;
};

// libcurl calls this after every read and at least once a second while
// idle.
int checkForStall(void* context, curl_off_t, curl_off_t downloaded, curl_off_t,
                  curl_off_t) {
  auto* timer = static_cast<StallTimer*>(context);
  long headerBytes = 0;
  if (curl_easy_getinfo(timer->handle, CURLINFO_HEADER_SIZE, &headerBytes) != CURLE_OK) {
    headerBytes = 0;
  }
  curl_off_t received = downloaded + headerBytes;
  auto now = std::chrono::steady_clock::now();
  if (received != timer->received) {
    timer->received = received;
    timer->lastByte = now;
    return 0;
  }
  if (now - timer->lastByte < timer->timeout) return 0;
  // Any value but 0 makes libcurl end the transfer.
  timer->stalled = true;
  return 1;
}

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
std::size_t keepHeader(char* data, std::size_t size, std::size_t count,
                       AnswerSink& sink) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    sink.headers->clear();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    sink.headers->emplace_back(std::string(trimmed(line.substr(0, colon))),
                               std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count,
                       AnswerSink& sink) {
  std::size_t bytes = size * count;
  if (bytes > sink.limit - sink.body.size()) {
    // Taking less than offered makes libcurl end the transfer.
    sink.overflowed = true;
    return 0;
  }
  // A body of announced length gets one buffer of the right size at once,
  // instead of a copy at every doubling of a growing one.
  curl_off_t announced = -1;
  if (sink.body.empty() &&
      curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
          CURLE_OK &&
      announced > 0 && static_cast<std::size_t>(announced) <= sink.limit) {
    sink.body.reserve(static_cast<std::size_t>(announced) + kBodySpareBytes);
  }
  sink.body.append(data, bytes);
  return bytes;
}

std::string mebibytes(std::size_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                : std::to_string(bytes) + " bytes";
}

const char* orNull(const std::string& name) {
  return name.empty() ? nullptr : name.c_str();
}

// Looked at once: the directory does not change while the program runs.
bool systemCertificatesAreHashed() {
  static const bool hashed = holdsHashedCertificates(kSystemCertificates);
  return hashed;
}

// Applies the options of one GET; stops at the first one libcurl refuses.
CURLcode configure(HttpSession::CurlHandle& curl, const HttpRequest& request,
                   std::optional<std::string_view> body, AnswerSink& sink,
                   StallTimer& timer) {
  CURL* h = curl.get();
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.Url.c_str());
  if (body) {
    // libcurl reads the body from where it lies, which outlives the
    // transfer.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_WRITEFUNCTION, &withoutThrowing<appendBody>);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_HEADERFUNCTION, &withoutThrowing<keepHeader>);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&sink));
  auto trust = [&](const char* file, const char* directory) {
    set(CURLOPT_CAINFO, file);
    set(CURLOPT_CAPATH, directory);
    set(CURLOPT_PROXY_CAINFO, file);
    set(CURLOPT_PROXY_CAPATH, directory);
  };
  const ConnectionSettings& connection = request.Connection;
  if (!connection.CaFile.empty() || !connection.CaDirectory.empty()) {
    trust(orNull(connection.CaFile), orNull(connection.CaDirectory));
  } else if (systemCertificatesAreHashed()) {
    // libcurl would also parse its whole bundle, some 150 authorities, for
    // every transfer, where the directory lets OpenSSL read only the one it
    // looks up by hash. A null bundle is none, not libcurl's default.
    trust(nullptr, kSystemCertificates);
  }
  // However its bytes trickle in, a transfer ends.
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(
                              request.Connection.TotalTimeout)
                              .count()));
  set(CURLOPT_XFERINFOFUNCTION, &checkForStall);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&timer));
  set(CURLOPT_NOPROGRESS, 0L);
  for (const std::string& header : request.Headers) {
    if (code == CURLE_OK && !curl.addHeader(header)) code = CURLE_OUT_OF_MEMORY;
  }
  return code;
}

}  // namespace

namespace {

// Where the user information of the URL whose scheme ends just before `from`
// ends: at the last "@" before the next "://", so that a password may hold
// quotes, spaces, "/" or "@" and still be hidden whole.
std::size_t userInfoEnd(std::string_view text, std::size_t from) {
  std::size_t next = std::min(text.find("://", from), text.size());
  std::size_t at = text.substr(from, next - from).rfind('@');
  return at == std::string_view::npos ? std::string_view::npos : from + at;
}

// The user information of a URL without a scheme ("bob:pw@host") starts
// after the quote libcurl opens before it, or else after the white space
// before it.
std::size_t schemelessUserInfoStart(std::string_view text, std::size_t at) {
  std::size_t quote = text.substr(0, at).find('\'');
  if (quote != std::string_view::npos) return quote + 1;
  std::size_t space = text.substr(0, at).find_last_of(" \t\r\n");
  return space == std::string_view::npos ? 0 : space + 1;
}

// Every proxy address libcurl may take from the environment for an HTTPS
// request, and so name in its reason for a failure.
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY"};

// The text with every literal occurrence of the user information of those
// addresses replaced, however malformed the address around it.
std::string hideProxyUserInfo(std::string text) {
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string_view address(value);
    std::size_t scheme = address.find("://");
    std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at <= start) continue;
    std::string_view userInfo = address.substr(start, at - start);
    // The password is the secret; a user name alone may be a common word.
    if (userInfo.find(':') == std::string_view::npos) continue;
    for (std::size_t i = text.find(userInfo); i != std::string::npos;
         i = text.find(userInfo, i + 3)) {
      text.replace(i, userInfo.size(), "***");
    }
  }
  return text;
}

}  // namespace

bool isSuccessStatus(long status) {
  return status >= 200 && status <= 299;
}

std::string redactUserInfo(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  std::size_t scheme = text.find("://");
  // Before the first scheme, a URL may have been named without one.
  std::size_t firstEnd = std::min(scheme, text.size());
  if (std::size_t at = text.substr(0, firstEnd).rfind('@');
      at != std::string_view::npos) {
    std::size_t start = schemelessUserInfoStart(text, at);
    if (start < at) {
      out.append(text.substr(0, start)).append("***");
      done = at;
    }
  }
  while (scheme != std::string_view::npos) {
    std::size_t start = scheme + 3;
    std::size_t at = userInfoEnd(text, start);
    if (at != std::string_view::npos && at > start) {
      out.append(text.substr(done, start - done)).append("***");
      done = at;
    }
    scheme = text.find("://", start);
  }
  out.append(text.substr(done));
  return out;
}

namespace {

// The longest wait between two looks at `Cancelled`.
constexpr std::chrono::milliseconds kCancelCheck{100};

// Runs the transfer that `curl` is set up for to its end, waking for the
// descriptors that `connection.Watch` adds as well as the network's, and
// asking `connection.Cancelled` after each wait. A cancelled transfer sets
// `cancelled`.
CURLcode runTransfer(HttpSession::CurlHandle& curl, const ConnectionSettings& connection,
                     bool& cancelled) {
  CURLM* multi = curl.multi();
  if (curl_multi_add_handle(multi, curl.get()) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  for (int running = 1;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi, &left);
      code = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                : CURLE_FAILED_INIT;
      break;
    }
    WaitSet theirs;
    if (connection.Watch) connection.Watch(theirs);
    std::vector<curl_waitfd> extra;
    for (const pollfd& watched : theirs.fds()) {
      extra.push_back({.fd = watched.fd,
                       .events = static_cast<short>(watched.events),
                       .revents = 0});
    }
    if (curl_multi_wait(multi, extra.data(), static_cast<unsigned>(extra.size()),
                        static_cast<int>(kCancelCheck.count()), nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (connection.Cancelled && connection.Cancelled()) {
      cancelled = true;
      break;
    }
  }
  // Back out of the multi handle, which keeps the connection for the next.
  (void)curl_multi_remove_handle(multi, curl.get());
  return code;
}

}  // namespace

HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;

Result<HttpResponse> HttpSession::get(const HttpRequest& request) {
  return perform(request, std::nullopt);
}

Result<HttpResponse> HttpSession::post(const HttpRequest& request,
                                       std::string_view body) {
  return perform(request, body);
}

Result<HttpResponse> HttpSession::perform(const HttpRequest& request,
                                          std::optional<std::string_view> body) {
  if (!curl_) {
    curl_ = std::make_unique<CurlHandle>();
  } else if (curl_->get() != nullptr && !curl_->reset()) {
    curl_.reset();
    return Failure{"libcurl could not start a transfer", FailureKind::NoNetwork};
  }
  CurlHandle& curl = *curl_;
  if (curl.get() == nullptr) {
    curl_.reset();
    return Failure{"libcurl could not start a transfer", FailureKind::NoNetwork};
  }
  HttpResponse response;
  AnswerSink sink{
      .handle = curl.get(), .headers = &response.Headers, .limit = request.MaxBodyBytes};
  StallTimer timer{.handle = curl.get(), .timeout = request.Connection.StallTimeout};
  CURLcode code = configure(curl, request, body, sink, timer);
  bool cancelled = false;
  if (code == CURLE_OK) code = runTransfer(curl, request.Connection, cancelled);
  if (cancelled) return Failure{std::string(kTransferCancelled)};
  if (sink.outOfMemory) return Failure{std::string(kOutOfMemory), FailureKind::AnswerUnreadable};
  if (timer.stalled) {
    return Failure{"Operation too slow. No byte received the last " +
                   std::to_string(request.Connection.StallTimeout.count()) + " seconds",
                   FailureKind::NoNetwork};
  }
  if (sink.overflowed) {
    return Failure{std::string(kAnswerTooLargePrefix) + mebibytes(request.MaxBodyBytes) +
                       "; answer refused",
                   FailureKind::AnswerUnreadable};
  }
  if (code == CURLE_OK) {
    code = curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.Status);
  }
  if (code != CURLE_OK) {
    return Failure{redactUserInfo(hideProxyUserInfo(curl.describe(code))),
                   FailureKind::NoNetwork};
  }
  response.Body = std::move(sink.body);
  return response;
}

bool holdsHashedCertificates(const std::filesystem::path& directory) {
  auto isHashName = [](std::string_view name) {
    if (name.size() < 10 || name[8] != '.') return false;
    for (char c : name.substr(0, 8)) {
      if (!isAsciiDigit(c) && (c < 'a' || c > 'f')) return false;
    }
    return isAsciiDigits(name.substr(9));
  };
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end;
       !error && entry != end; entry.increment(error)) {
    if (isHashName(entry->path().filename().native())) return true;
  }
  return false;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  std::optional<std::string_view> value;
  for (const auto& [fieldName, fieldValue] : Headers) {
    if (equalsIgnoringCase(fieldName, name)) value = fieldValue;
  }
  return value;
}
