#include "service/poll_policy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace {

using std::chrono::seconds;

// The service's clock and ours may differ by a little; a window is taken to
// end this much after the service says.
constexpr PollDuration kClockMargin = seconds{1};

PollDuration ceilDivide(PollDuration total, long parts) {
  return PollDuration{(total.count() + parts - 1) / parts};
}

// "45 seconds", "15 minutes": seconds rounded up, in minutes from two on.
std::string durationText(PollDuration wait) {
  auto count = std::chrono::ceil<seconds>(wait).count();
  if (count < 120) return std::to_string(count) + (count == 1 ? " second" : " seconds");
  auto minutes = (count + 59) / 60;
  return std::to_string(minutes) + " minutes";
}

}  // namespace

std::optional<std::int64_t> headerNumber(const HttpResponse& response,
                                         std::string_view name) {
  auto text = response.header(name);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = text->data() + text->size();
  // Unsigned, so that no sign is taken.
  auto [stop, error] = std::from_chars(text->data(), end, number);
  if (error != std::errc{} || stop != end ||
      number > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::optional<std::time_t> answerDate(const HttpResponse& response) {
  auto text = response.header("date");
  if (!text || text->empty()) return std::nullopt;
  // libcurl reads every date format HTTP has had; -1 is none it can read.
  std::time_t date = curl_getdate(std::string(*text).c_str(), nullptr);
  if (date <= 0) return std::nullopt;
  return date;
}

std::optional<RateLimit> rateLimitOf(const HttpResponse& response) {
  auto limit = headerNumber(response, "x-rate-limit-limit");
  auto remaining = headerNumber(response, "x-rate-limit-remaining");
  auto reset = headerNumber(response, "x-rate-limit-reset");
  if (!limit || !remaining || !reset) return std::nullopt;
  // No window holds more requests than a long can count.
  constexpr std::int64_t kMost = 1'000'000'000;
  return RateLimit{static_cast<long>(std::min(*limit, kMost)),
                   static_cast<long>(std::min(*remaining, kMost)),
                   static_cast<std::time_t>(*reset), answerDate(response).value_or(0)};
}

PollDuration untilReset(const RateLimit& limit, std::time_t now) {
  // The service's clock says when its window ends; the client's may be
  // minutes off.
  const std::time_t serviceNow = limit.Date > 0 ? limit.Date : now;
  if (limit.Reset <= serviceNow) return PollDuration{0};
  // Both are positive: the difference fits, and is capped before it is
  // counted in milliseconds, so that no reset, however far, overflows.
  constexpr auto kLongest = std::chrono::ceil<seconds>(kLongestRateLimitWait).count();
  auto left = std::min<std::int64_t>(limit.Reset - serviceNow, kLongest);
  return std::min(PollDuration{seconds{left}}, kLongestRateLimitWait);
}

PollPolicy::PollPolicy(PollDuration every)
    : every_(std::clamp(every, PollDuration{1}, PollDuration{std::chrono::hours{24}})),
      steady_(steadyInterval(std::nullopt, 0)) {}

PollDuration PollPolicy::steadyInterval(const std::optional<RateLimit>& limit,
                                        std::time_t now) const {
  long allowed = limit && limit->Limit > 0 ? limit->Limit : kDefaultRequestsPerWindow;
  PollDuration wait = std::max(every_, ceilDivide(kRateLimitWindow, allowed));
  PollDuration left = limit ? untilReset(*limit, now) : PollDuration{0};
  if (left <= PollDuration{0}) return wait;
  // What is left of this window must last until it ends, whoever else
  // spent part of it (another run, another app of the same account).
  if (limit->Remaining <= 0)
    return std::max(wait, std::min(left + kClockMargin, kLongestRateLimitWait));
  return std::max(wait, ceilDivide(left, limit->Remaining));
}

NextPoll PollPolicy::after(PollOutcome outcome, const std::optional<RateLimit>& limit,
                           std::time_t now) {
  switch (outcome) {
    case PollOutcome::Answered:
      failuresInARow_ = 0;
      steady_ = steadyInterval(limit, now);
      return {steady_, ""};
    case PollOutcome::Failed: {
      ++failuresInARow_;
      PollDuration wait = steady_;
      for (int i = 1; i < failuresInARow_ && wait < kLongestBackoff; ++i) wait *= 2;
      wait = std::max(steady_, std::min(wait, kLongestBackoff));
      // A refusal may still say how much of the window is left.
      if (limit) wait = std::max(wait, steadyInterval(limit, now));
      return {wait, "trying again in " + durationText(wait)};
    }
    case PollOutcome::RateLimited: {
      failuresInARow_ = 0;
      // Without a reset in the future, a whole window surely ends one.
      PollDuration left = limit ? untilReset(*limit, now) : PollDuration{0};
      PollDuration wait = left > PollDuration{0}
                              ? std::min(left + kClockMargin, kLongestRateLimitWait)
                              : kRateLimitWindow;
      wait = std::max(wait, steady_);
      std::string when = localClockTime(
          now + static_cast<std::time_t>(std::chrono::ceil<seconds>(wait).count()), now);
      return {wait, "trying again " +
                        (when.empty() ? "in " + durationText(wait) : "at " + when)};
    }
  }
  return {steady_, ""};
}

std::string localClockTime(std::time_t at, std::time_t now) {
  std::tm atLocal{};
  std::tm nowLocal{};
  if (localtime_r(&at, &atLocal) == nullptr || localtime_r(&now, &nowLocal) == nullptr)
    return {};
  bool today = atLocal.tm_year == nowLocal.tm_year && atLocal.tm_yday == nowLocal.tm_yday;
  char text[64];
  std::size_t length =
      std::strftime(text, sizeof text, today ? "%H:%M" : "%Y-%m-%d %H:%M", &atLocal);
  return std::string(text, length);
}
