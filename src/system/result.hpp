#pragma once

#include <string>
#include <utility>
#include <variant>

/// What kind of failure from outside a `Failure` is, where that decides what
/// follows: the sentence the listener hears, whether asking again helps.
enum class FailureKind {
  /// Any other: the system, a file, the program's own.
  Other,
  /// No answer came: the network, DNS, TLS, a transfer that stalled.
  NoNetwork,
  /// The service refused the credentials.
  CredentialsRefused,
  /// The service's rate limit is spent.
  RateLimited,
  /// The service refused the request in another way.
  RequestRefused,
  /// An answer came, and could not be read (or was too large to hold).
  AnswerUnreadable,
  /// The service no longer renews a signed-in account's access: only a new
  /// sign-in helps.
  SignInAgain,
};

/// Why something could not be done, and of what kind. It converts to a
/// failed `Result` of any type, so a call site says `return Failure{"why"};`
/// whatever it returns.
struct Failure {
  std::string Message;
  FailureKind Kind = FailureKind::Other;
};

/// A value, or the readable reason why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: implicit by design
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: implicit by design

  explicit operator bool() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const std::string& error() const { return std::get<1>(state_).Message; }
  /// The failure itself, to hand on to a caller of another result type.
  const Failure& failure() const { return std::get<1>(state_); }
  /// The value, moved out; for `TRY`.
  T release() { return std::move(std::get<0>(state_)); }

 private:
  std::variant<T, Failure> state_;
};

/// Done, or the readable reason why not.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT

  explicit operator bool() const { return !failed_; }
  const std::string& error() const { return failure_.Message; }
  const Failure& failure() const { return failure_; }
  void release() {}

 private:
  Failure failure_{};
  bool failed_ = false;
};

/// Evaluates a `Result`; on failure, returns its failure from the calling
/// function, whatever that returns; otherwise gives its value (nothing for
/// `Result<void>`). As SerenityOS's TRY, with g++'s statement expressions.
#define TRY(expression)                           \
  ({                                              \
    auto&& tryResult_ = (expression);             \
    if (!tryResult_) return tryResult_.failure(); \
    tryResult_.release();                         \
  })
