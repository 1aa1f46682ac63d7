#include "wording/status_phrases.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using testing_support::ScopedEnv;

TEST(StatusPhrasesTest, TellsTheOutcomeOfEachFailureToGetTheTimeline) {
  struct Case {
    const char* reason;  // as the error line shows it, after "error: "
    RunOutcome outcome;
    const char* retryAt = "";
  };
  const Case cases[] = {
      {"Could not resolve host: api.twitter.com", RunOutcome::CannotReach},
      {"Failed to connect to api.twitter.com port 443 after 3 ms: Couldn't connect to "
       "server",
       RunOutcome::CannotReach},
      {"Operation too slow. No byte received the last 60 seconds",
       RunOutcome::CannotReach},
      {"twitter api answered 401: Invalid or expired token. (code 89)",
       RunOutcome::CredentialsRefused},
      {"twitter api answered 401: Unauthorized", RunOutcome::CredentialsRefused},
      {"twitter api answered 429: Rate limit exceeded (code 88); try again after 14:05",
       RunOutcome::RateLimited, "14:05"},
      {"twitter api answered 429: Too Many Requests; try again after 2026-12-25 09:00",
       RunOutcome::RateLimited, "2026-12-25 09:00"},
      // A 429 whose answer did not say when.
      {"twitter api answered 429", RunOutcome::RateLimited},
      {"twitter api answered 403: Forbidden", RunOutcome::Refused},
      // A status that merely begins with 401's digits is another refusal.
      {"twitter api answered 4010", RunOutcome::Refused},
      {"twitter api sent an unreadable timeline", RunOutcome::Failed},
      {"twitter api sent an unreadable answer", RunOutcome::Failed},
      {"the server sent more than 16 MiB; answer refused", RunOutcome::Failed},
      {"out of memory", RunOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    StatusReport report = reportOfTimelineFailure(c.reason);
    EXPECT_EQ(report.What, c.outcome);
    EXPECT_EQ(report.RetryAt, c.retryAt);
  }
}

TEST(StatusPhrasesTest, FindsTheListenersLanguageAsMessagesDo) {
  struct Case {
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
  };
  const Case cases[] = {
      {"none set", nullptr, nullptr, nullptr, "en"},
      {"LANG", nullptr, nullptr, "ca_ES.UTF-8", "ca"},
      {"LC_MESSAGES before LANG", nullptr, "es_ES.UTF-8", "ca_ES.UTF-8", "es"},
      {"LC_ALL before both", "de_DE.UTF-8", "es_ES.UTF-8", "ca_ES.UTF-8", "de"},
      // An empty one counts as unset.
      {"empty LC_ALL", "", nullptr, "ca_ES", "ca"},
      {"the C locale", nullptr, nullptr, "C.UTF-8", "en"},
      {"POSIX", nullptr, "POSIX", nullptr, "en"},
      {"a modifier", nullptr, nullptr, "ca_ES@valencia", "ca"},
      {"upper case", nullptr, nullptr, "CA", "ca"},
      {"not a language", nullptr, nullptr, "../../x", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = [](const char* v) {
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    ScopedEnv all("LC_ALL", value(c.lcAll));
    ScopedEnv messages("LC_MESSAGES", value(c.lcMessages));
    ScopedEnv lang("LANG", value(c.lang));
    EXPECT_EQ(listenerLanguage(), c.language);
  }
}

TEST(StatusPhrasesTest, SaysEachOutcomeInTheListenersLanguage) {
  struct Case {
    StatusReport report;
    const char* language;
    const char* sentence;
  };
  const Case cases[] = {
      {{RunOutcome::CannotReach}, "en", "Cannot reach the service"},
      {{RunOutcome::CredentialsRefused}, "en", "The service refused the credentials"},
      {{RunOutcome::RateLimited, "12:25"}, "en", "Rate limit reached; next try at 12:25"},
      {{RunOutcome::RateLimited}, "en", "Rate limit reached"},
      {{RunOutcome::NoNewTweets}, "en", "No new tweets"},
      {{RunOutcome::EndOfTimeline}, "en", "That's all"},
      {{RunOutcome::EndOfTimeline}, "ca", "Això és tot"},
      {{RunOutcome::RateLimited, "12:25"},
       "ca",
       "S'ha arribat al límit de peticions; el proper intent, a les 12:25"},
      {{RunOutcome::NoNewTweets}, "es", "No hay tuits nuevos"},
      {{RunOutcome::NoNewTweets}, "fi", "Ei uusia twiittejä"},
      {{RunOutcome::EndOfTimeline}, "ja", "いじょうです"},
      // No words of its own: English.
      {{RunOutcome::NoNewTweets}, "sw", "No new tweets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.sentence);
    EXPECT_EQ(statusSentence(c.report, c.language).Text, c.sentence);
  }
}

}  // namespace
