#include "service/redirect_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "service/oauth.hpp"
#include "service/oauth2.hpp"
#include "system/markup.hpp"

namespace {

// A browser opens one or two; more are no browser's.
constexpr std::size_t kMostConnections = 4;
// A request line and a browser's headers; a longer request is no redirect.
constexpr std::size_t kMostRequestBytes = 16 * 1024;
// A connection that brings no whole request in this time is dropped.
constexpr std::chrono::seconds kRequestTimeout{10};

// The page, whole: a short sentence in the listener's language, nothing it
// could load and no referrer to pass on the code in the address.
std::string pageAnswer(bool signedIn, const RedirectPages& pages) {
  std::string body = "<!DOCTYPE html>\n<html lang=\"" + markupEscaped(pages.Language) +
                     "\"><head><meta charset=\"utf-8\"><title>tweetvox</title></head>"
                     "<body><p>" +
                     markupEscaped(signedIn ? pages.SignedIn : pages.Failed) +
                     "</p></body></html>\n";
  return std::string(signedIn ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// As much of `bytes` as the socket takes now: the page is far smaller than
// any socket's buffer.
void sendWithoutWaiting(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::optional<std::string_view> parameter(const std::vector<Param>& params,
                                          std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> codeOfRedirect(std::string_view request, std::string_view state) {
  std::string_view line = request.substr(0, request.find("\r\n"));
  std::size_t firstSpace = line.find(' ');
  std::size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace ||
      !line.substr(lastSpace + 1).starts_with("HTTP/1.")) {
    return Failure{"the browser came back with a request that is no redirect"};
  }
  if (line.substr(0, firstSpace) != "GET") {
    return Failure{"the browser came back with a request that is no GET"};
  }
  std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::size_t question = target.find('?');
  if (target.substr(0, question) != kCallbackPath) {
    return Failure{"the browser came back to another address than the callback"};
  }
  std::vector<Param> params = formParameters(
      question == std::string_view::npos ? "" : target.substr(question + 1));
  auto sentState = parameter(params, "state");
  if (!sentState) {
    return Failure{"the redirect brought no state, so it is none of this sign-in's"};
  }
  // Compared in constant time, as a secret is.
  if (sentState->size() != state.size() ||
      CRYPTO_memcmp(sentState->data(), state.data(), state.size()) != 0) {
    return Failure{"the redirect brought another sign-in's state"};
  }
  if (auto error = parameter(params, "error")) {
    bool word = !error->empty() && error->size() <= 64 &&
                std::all_of(error->begin(), error->end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    return Failure{"the service did not let tweetvox in (" +
                   (word ? std::string(*error) : std::string("a refusal")) + ")"};
  }
  auto code = parameter(params, "code");
  if (!code || !isTokenText(*code)) return Failure{"the redirect brought no code"};
  return std::string(*code);
}

Result<RedirectListener> RedirectListener::open(std::span<const int> ports,
                                                std::string state, RedirectPages pages) {
  std::string tried;
  for (int port : ports) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return Failure{std::string("cannot make a socket: ") + std::strerror(errno)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tried += (tried.empty() ? "" : ", ") + std::to_string(port);
    // The last sign-in's connections may linger on the port a while; none
    // that listens there can be taken over all the same.
    int reuse = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
      return Failure{std::string("cannot set up a socket: ") + std::strerror(errno)};
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EADDRINUSE) continue;
      return Failure{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                     std::strerror(errno)};
    }
    if (::listen(fd.get(), 8) != 0) {
      return Failure{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                     std::strerror(errno)};
    }
    RedirectListener listener;
    listener.socket_ = std::move(fd);
    listener.port_ = port;
    listener.state_ = std::move(state);
    listener.pages_ = std::move(pages);
    return listener;
  }
  return Failure{"none of the ports " + tried +
                 " on 127.0.0.1 is free for the browser to come back to"};
}

std::string RedirectListener::redirectUri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(kCallbackPath);
}

void RedirectListener::watch(WaitSet& set, SteadyClock::time_point) {
  if (done()) return;
  set.watch(socket_.get(), POLLIN);
  for (const Connection& connection : connections_) {
    set.watch(connection.Fd.get(), POLLIN);
    set.wakeBy(connection.Since + kRequestTimeout);
  }
}

void RedirectListener::advance(const WaitSet& set, SteadyClock::time_point now) {
  if (done()) return;
  if (set.ready(socket_.get())) {
    for (;;) {
      UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!accepted) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      // Closed at once: no browser needs so many.
      if (connections_.size() < kMostConnections) {
        connections_.push_back({std::move(accepted), {}, now});
      }
    }
  }
  for (Connection& connection : connections_) {
    if (!set.ready(connection.Fd.get())) continue;
    char buffer[4096];
    ssize_t got = ::recv(connection.Fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) {
      connection.Fd.reset();
      continue;
    }
    connection.Request.append(buffer, static_cast<std::size_t>(got));
    if (connection.Request.find("\r\n\r\n") != std::string::npos) {
      decide(connection);
      return;
    }
    if (connection.Request.size() > kMostRequestBytes) connection.Fd.reset();
  }
  std::erase_if(connections_, [&](const Connection& connection) {
    return !connection.Fd || now >= connection.Since + kRequestTimeout;
  });
}

void RedirectListener::decide(Connection& connection) {
  outcome_ = codeOfRedirect(connection.Request, state_);
  deciding_ = std::move(connection.Fd);
  connections_.clear();
  socket_.reset();
  if (!*outcome_) answer(false);
}

void RedirectListener::answer(bool signedIn) {
  if (!deciding_) return;
  sendWithoutWaiting(deciding_.get(), pageAnswer(signedIn, pages_));
  ::shutdown(deciding_.get(), SHUT_WR);
  deciding_.reset();
}
