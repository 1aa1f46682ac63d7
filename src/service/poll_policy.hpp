#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "service/http.hpp"

/// The waits between polls: fine enough for a rate limit of thousands of
/// requests a window.
using PollDuration = std::chrono::milliseconds;

/// How often a followed timeline is asked for, unless told otherwise.
inline constexpr PollDuration kDefaultPollInterval = std::chrono::seconds{60};
/// The longest wait after failures in a row.
inline constexpr PollDuration kLongestBackoff = std::chrono::minutes{15};
/// The service counts requests in windows of this length.
inline constexpr PollDuration kRateLimitWindow = std::chrono::minutes{15};
/// The longest a rate limit makes a poll wait, whatever reset an answer
/// states: a window, and a margin for a clock that is not the service's.
inline constexpr PollDuration kLongestRateLimitWait =
    kRateLimitWindow + std::chrono::minutes{1};
/// What the home timelines allow at their lowest tier, for answers that do
/// not say.
inline constexpr long kDefaultRequestsPerWindow = 15;

/// The service's rate limit on an endpoint, as an answer's headers state it.
struct RateLimit {
  /// Requests allowed in a window.
  long Limit = kDefaultRequestsPerWindow;
  /// Requests left in the current window.
  long Remaining = kDefaultRequestsPerWindow;
  /// When the current window ends, in seconds since the epoch, by the
  /// service's clock.
  std::time_t Reset = 0;
  /// When the answer was sent, by the same clock (its `Date`); 0 when it did
  /// not say.
  std::time_t Date = 0;
};

/// The value of the answer's header field `name` when it is a whole number
/// of at most 63 bits in decimal digits; none otherwise.
std::optional<std::int64_t> headerNumber(const HttpResponse& response,
                                         std::string_view name);

/// The time an answer's `Date` header states; none when it has none that
/// can be read, or one before 1970.
std::optional<std::time_t> answerDate(const HttpResponse& response);

/// The limit an answer's x-rate-limit-limit, -remaining and -reset headers
/// state, with its `Date`; none unless the three are there and readable.
std::optional<RateLimit> rateLimitOf(const HttpResponse& response);

/// How long until the window of `limit` ends: against the answer's `Date`
/// when it has one, else against `now`, the client's clock; zero for a window
/// that has ended, and never more than `kLongestRateLimitWait`.
PollDuration untilReset(const RateLimit& limit, std::time_t now);

/// How a poll ended, as far as the time of the next one depends on it.
enum class PollOutcome {
  /// An answer with the timeline, even an empty one.
  Answered,
  /// No answer, or one that failed (5xx, an unreadable body).
  Failed,
  /// 429: the rate limit is spent.
  RateLimited,
};

/// When to ask next, and what to tell the listener about it.
struct NextPoll {
  PollDuration Wait{};
  /// After a failure or a refusal, when the next try comes: "trying again
  /// in 2 minutes", "trying again at 14:05"; empty after an answer.
  std::string Notice{};
};

/// Decides the wait between the polls of a followed timeline: the interval
/// asked for, never shorter than the rate limit allows and stretched so that
/// the requests left in a window last until its end; after a 429, until the
/// window ends; after failures, a wait that doubles with each one up to
/// `kLongestBackoff`. Pure: the caller gives the time.
class PollPolicy {
 public:
  explicit PollPolicy(PollDuration every = kDefaultPollInterval);

  /// The wait after a poll that ended as `outcome` at `now`, with the rate
  /// limit its last answer stated (none when no answer came or it had no
  /// such headers).
  NextPoll after(PollOutcome outcome, const std::optional<RateLimit>& limit,
                 std::time_t now);

 private:
  PollDuration steadyInterval(const std::optional<RateLimit>& limit,
                              std::time_t now) const;

  PollDuration every_;
  // The interval of the last answer's limit, the base of a backoff.
  PollDuration steady_;
  int failuresInARow_ = 0;
};

/// "14:05" for a time today, local time, or "2026-12-25 14:05" for one on
/// another day than `now`; empty when the time cannot be shown.
std::string localClockTime(std::time_t at, std::time_t now);
