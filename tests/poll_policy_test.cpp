#include "service/poll_policy.hpp"

#include "options.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "test_support.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::time_t kStart = 1'766'400'000;  // 2025-12-22 10:40:00 UTC

// `at` as HTTP's Date header says it.
std::string httpDate(std::time_t at) {
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[64];
  return std::string(text,
                     std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc));
}

// `now` and `resetIn` seconds later, or the largest time there is for a
// reset beyond it.
std::time_t resetAt(std::time_t now, std::time_t resetIn) {
  std::time_t at;
  return __builtin_add_overflow(now, resetIn, &at)
             ? std::numeric_limits<std::time_t>::max()
             : at;
}

// The headers an answer brings from a window ending `resetIn` seconds
// after `now`, by a service whose clock is `serviceAhead` seconds ahead of
// the client's (and says so in its Date), or that sends no Date when that
// is none.
HttpResponse answerWithLimit(long limit, long remaining, std::time_t now,
                             std::time_t resetIn,
                             std::optional<std::time_t> serviceAhead = std::nullopt) {
  std::time_t serviceNow = now + serviceAhead.value_or(0);
  HttpResponse response{
      .Status = 200,
      .Headers = {{"x-rate-limit-limit", std::to_string(limit)},
                  {"x-rate-limit-remaining", std::to_string(remaining)},
                  {"x-rate-limit-reset", std::to_string(resetAt(serviceNow, resetIn))}}};
  if (serviceAhead) response.Headers.emplace_back("Date", httpDate(serviceNow));
  return response;
}

TEST(PollPolicyTest, PollsEveryMinuteUnlessToldOtherwise) {
  EXPECT_EQ(RunOptions{}.Every, std::chrono::seconds{60});
  // A generous limit allows a poll a second: the default still waits a
  // minute.
  PollPolicy policy;
  auto limit = rateLimitOf(answerWithLimit(900, 899, kStart, 900));
  EXPECT_EQ(policy.after(PollOutcome::Answered, limit, kStart).Wait,
            std::chrono::seconds{60});
}

TEST(PollPolicyTest, ReadsTheLimitFromTheHeaders) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<RateLimit> limit;
  };
  const Case cases[] = {
      {"all three",
       {{"x-rate-limit-limit", "180"},
        {"x-rate-limit-remaining", "179"},
        {"x-rate-limit-reset", "1766400900"}},
       RateLimit{180, 179, 1'766'400'900}},
      {"names in any case",
       {{"X-Rate-Limit-Limit", "15"},
        {"X-RATE-LIMIT-REMAINING", "0"},
        {"x-rate-limit-reset", "1766400900"}},
       RateLimit{15, 0, 1'766'400'900}},
      // A partial statement says nothing the default does not.
      {"no reset", {{"x-rate-limit-limit", "15"}, {"x-rate-limit-remaining", "3"}}, {}},
      {"a sign",
       {{"x-rate-limit-limit", "15"},
        {"x-rate-limit-remaining", "-1"},
        {"x-rate-limit-reset", "1766400900"}},
       {}},
      {"not a number",
       {{"x-rate-limit-limit", "many"},
        {"x-rate-limit-remaining", "3"},
        {"x-rate-limit-reset", "1766400900"}},
       {}},
      {"beyond 64 bits",
       {{"x-rate-limit-limit", "15"},
        {"x-rate-limit-remaining", "3"},
        {"x-rate-limit-reset", "99999999999999999999"}},
       {}},
      {"none", {}, {}},
      {"the service's time beside them",
       {{"x-rate-limit-limit", "15"},
        {"x-rate-limit-remaining", "3"},
        {"x-rate-limit-reset", "1766400900"},
        {"Date", "Mon, 22 Dec 2025 10:40:00 GMT"}},
       RateLimit{15, 3, 1'766'400'900, 1'766'400'000}},
      {"a Date that cannot be read is none",
       {{"x-rate-limit-limit", "15"},
        {"x-rate-limit-remaining", "3"},
        {"x-rate-limit-reset", "1766400900"},
        {"Date", "yesterday, around noon"}},
       RateLimit{15, 3, 1'766'400'900, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto limit = rateLimitOf(HttpResponse{.Status = 200, .Headers = c.headers});
    ASSERT_EQ(limit.has_value(), c.limit.has_value());
    if (!limit) continue;
    EXPECT_EQ(limit->Limit, c.limit->Limit);
    EXPECT_EQ(limit->Remaining, c.limit->Remaining);
    EXPECT_EQ(limit->Reset, c.limit->Reset);
    EXPECT_EQ(limit->Date, c.limit->Date);
  }
}

// A poll, as the clock and the answer saw it, and the wait that should
// follow.
struct Step {
  PollOutcome outcome;
  // The headers of the answer: none when `limit` is 0.
  long limit = 0;
  long remaining = 0;
  std::time_t resetIn = 0;
  PollDuration wait{};
  std::string notice{};
  // How far the service's clock, stated in the answer's Date, is ahead of
  // the client's; no Date when none.
  std::optional<std::time_t> serviceAhead{};
};

TEST(PollPolicyTest, WaitsWithinTheRateLimitAndBacksOffAfterFailures) {
  const testing_support::ScopedUtc inUtc;
  using enum PollOutcome;
  struct Case {
    const char* name;
    PollDuration every;
    std::vector<Step> steps;
    std::time_t start = kStart;
  };
  constexpr std::time_t kYear = 365 * 24 * 3600;
  constexpr std::time_t kMostReset = INT64_MAX - kStart;
  const Case cases[] = {
      {"the interval asked for, when the limit allows it",
       seconds{60},
       {{Answered, 0, 0, 0, seconds{60}}, {Answered, 0, 0, 0, seconds{60}}}},
      {"never below 15 requests in 15 minutes without headers",
       seconds{5},
       {{Answered, 0, 0, 0, seconds{60}}}},
      {"a limit of a million a window allows a hundred polls a second",
       milliseconds{10},
       {{Answered, 1'000'000, 999'999, 900, milliseconds{10}}}},
      {"a higher tier allows a shorter interval",
       seconds{5},
       {{Answered, 900, 899, 900, seconds{5}}}},
      {"a limit of 180 a window, but only 10 left for 600 seconds",
       seconds{5},
       {{Answered, 180, 10, 600, seconds{60}}}},
      {"what is left is spread over the rest of the window",
       seconds{60},
       {{Answered, 15, 14, 899, milliseconds{64'215}},
        {Answered, 15, 13, 834, milliseconds{64'154}},
        {Answered, 15, 1, 50, seconds{60}}}},
      {"none left: until the window ends",
       seconds{60},
       {{Answered, 15, 0, 300, seconds{301}},
        {Answered, 15, 14, 900, milliseconds{64'286}}}},
      {"a reset already past is no reason to wait longer",
       seconds{60},
       {{Answered, 15, 0, -10, seconds{60}}}},
      {"a longer interval asked for is kept",
       seconds{600},
       {{Answered, 15, 14, 899, seconds{600}}}},
      {"a 429 waits for the reset and says when",
       seconds{60},
       {{RateLimited, 15, 0, 799, seconds{800}, "trying again at 10:53"},
        {Answered, 15, 14, 900, milliseconds{64'286}}}},
      {"a 429 whose reset is hours away waits a window and the margin",
       seconds{60},
       {{RateLimited, 15, 0, 48'000, seconds{960}, "trying again at 10:56"}}},
      {"a 429 on the day before the window ends",
       seconds{60},
       {{Answered, 15, 14, 899, milliseconds{64'215}},
        {RateLimited, 15, 0, 900, seconds{901}, "trying again at 2025-12-23 00:00"}},
       1'766'447'040},  // 23:44
      {"a 429 without a reset waits a whole window",
       seconds{60},
       {{RateLimited, 0, 0, 0, seconds{900}, "trying again at 10:55"}}},
      {"a 429 whose reset has passed waits a whole window",
       seconds{60},
       {{RateLimited, 15, 0, -5, seconds{900}, "trying again at 10:55"}}},
      {"failures double the wait up to 15 minutes, a success ends it",
       seconds{60},
       {{Failed, 0, 0, 0, seconds{60}, "trying again in 60 seconds"},
        {Failed, 0, 0, 0, seconds{120}, "trying again in 2 minutes"},
        {Failed, 0, 0, 0, seconds{240}, "trying again in 4 minutes"},
        {Failed, 0, 0, 0, seconds{480}, "trying again in 8 minutes"},
        {Failed, 0, 0, 0, seconds{900}, "trying again in 15 minutes"},
        {Failed, 0, 0, 0, seconds{900}, "trying again in 15 minutes"},
        {Answered, 0, 0, 0, seconds{60}},
        {Failed, 0, 0, 0, seconds{60}, "trying again in 60 seconds"}}},
      {"the backoff starts from the interval the limit last allowed",
       seconds{5},
       {{Answered, 900, 899, 900, seconds{5}},
        {Failed, 0, 0, 0, seconds{5}, "trying again in 5 seconds"},
        {Failed, 0, 0, 0, seconds{10}, "trying again in 10 seconds"}}},
      {"an interval longer than the longest backoff is kept after failures",
       seconds{3600},
       {{Failed, 0, 0, 0, seconds{3600}, "trying again in 60 minutes"},
        {Failed, 0, 0, 0, seconds{3600}, "trying again in 60 minutes"}}},
      {"a failed answer that says the window is spent",
       seconds{60},
       {{Failed, 15, 0, 400, seconds{401}, "trying again in 7 minutes"}}},
      {"a 429 is not a failure of the backoff",
       seconds{60},
       {{Failed, 0, 0, 0, seconds{60}, "trying again in 60 seconds"},
        {RateLimited, 15, 0, 100, seconds{101}, "trying again at 10:42"},
        {Failed, 0, 0, 0, seconds{60}, "trying again in 60 seconds"}}},
      // However far the reset, the wait is no longer than a window and its
      // margin, and no deadline overflows into a storm of polls.
      {"no requests left until a reset ten years ahead",
       seconds{60},
       {{Answered, 15, 0, 10 * kYear, seconds{960}},
        {RateLimited, 15, 0, 10 * kYear, seconds{960}, "trying again at 11:12"}}},
      {"a reset three hundred years ahead",
       seconds{60},
       {{Answered, 15, 0, 300 * kYear, seconds{960}},
        {Answered, 15, 3, 300 * kYear, seconds{320}},
        {Failed, 15, 0, 300 * kYear, seconds{960}, "trying again in 16 minutes"},
        {RateLimited, 15, 0, 300 * kYear, seconds{960}, "trying again at 11:33"}}},
      {"none left until the last second a clock can count",
       seconds{60},
       {{Answered, 15, 0, kMostReset, seconds{960}},
        {RateLimited, 15, 0, kMostReset, seconds{960}, "trying again at 11:12"}}},
      // The service's Date says what its reset means: a client clock 30
      // minutes behind or ahead waits as long as the window lasts.
      {"a 429 from a service 30 minutes ahead of the client",
       seconds{60},
       {{RateLimited, 15, 0, 600, seconds{601}, "trying again at 10:50", 1800}}},
      {"a 429 from a service 30 minutes behind the client",
       seconds{60},
       {{RateLimited, 15, 0, 600, seconds{601}, "trying again at 10:50", -1800}}},
      {"requests left, spread over the window by the service's clock",
       seconds{10},
       {{Answered, 15, 10, 600, seconds{60}, "", 1800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PollPolicy policy(c.every);
    std::time_t now = c.start;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(&step - c.steps.data()));
      std::optional<RateLimit> limit;
      if (step.limit != 0)
        limit = rateLimitOf(answerWithLimit(step.limit, step.remaining, now, step.resetIn,
                                            step.serviceAhead));
      NextPoll next = policy.after(step.outcome, limit, now);
      EXPECT_EQ(next.Wait, step.wait);
      EXPECT_EQ(next.Notice, step.notice);
      // The next poll comes when it was told to.
      now += std::chrono::ceil<seconds>(next.Wait).count();
    }
  }
}

}  // namespace
