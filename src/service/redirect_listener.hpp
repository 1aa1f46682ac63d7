#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"
#include "system/unique_fd.hpp"
#include "system/wait_set.hpp"

/// The loopback ports a sign-in listens on, the first one free: the app's
/// settings list a callback address for each (http://127.0.0.1:PORT/callback).
inline constexpr std::array<int, 3> kSignInPorts = {8754, 8755, 8756};

/// The path of the callback address.
inline constexpr std::string_view kCallbackPath = "/callback";

/// What a page sent back to the browser says, in the listener's language.
struct RedirectPages {
  /// The language tag of the sentences, for the page's lang attribute.
  std::string Language = "en";
  std::string SignedIn;
  std::string Failed;
};

/// Waits, never blocking, for the one request that brings the browser back
/// from the authorization server: bound to 127.0.0.1, it takes a few
/// connections at once (a browser may open one it does not use), and the
/// first complete request on any of them decides. Every other socket is
/// closed then: nothing more is taken. A request that brings no code is
/// answered at once; one that does, once `answer` says how the sign-in
/// ended.
class RedirectListener {
 public:
  /// Listens on the first of `ports` that is free; `state` is the one this
  /// sign-in sent.
  static Result<RedirectListener> open(std::span<const int> ports, std::string state,
                                       RedirectPages pages);

  RedirectListener(RedirectListener&&) noexcept = default;
  RedirectListener& operator=(RedirectListener&&) noexcept = default;

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT/callback".
  std::string redirectUri() const;

  void watch(WaitSet& set, SteadyClock::time_point now);
  void advance(const WaitSet& set, SteadyClock::time_point now);

  /// Whether the request has come (or the listener could not go on).
  bool done() const { return outcome_.has_value(); }
  /// The code the redirect brought, or why there is none; once `done`.
  const Result<std::string>& outcome() const { return *outcome_; }

  /// Sends the browser the page that says whether the sign-in is done, and
  /// closes its connection.
  void answer(bool signedIn);

 private:
  struct Connection {
    UniqueFd Fd;
    std::string Request;
    SteadyClock::time_point Since;
  };

  RedirectListener() = default;
  void decide(Connection& connection);

  UniqueFd socket_;
  int port_ = 0;
  std::string state_;
  RedirectPages pages_;
  std::vector<Connection> connections_;
  // The request that decided, waiting for its page.
  UniqueFd deciding_;
  std::optional<Result<std::string>> outcome_;
};

/// What the request that came back says: the code, when it is a redirect to
/// the callback address with this sign-in's `state` and a code; otherwise
/// why not (the service's refusal, a state missing or another one's).
Result<std::string> codeOfRedirect(std::string_view request, std::string_view state);
