#include "wording/status_phrases.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using testing_support::ScopedEnv;

// The outcome comes from the failure's kind, whatever its words: a
// service's message can say anything.
TEST(StatusPhrasesTest, TellsTheOutcomeOfEachKindOfFailure) {
  struct Case {
    Failure failure;
    RunOutcome outcome;
    std::string retryAt = "";
  };
  const Case cases[] = {
      {{"Could not resolve host: api.twitter.com", FailureKind::NoNetwork},
       RunOutcome::CannotReach},
      {{"twitter api answered 429: Rate limit exceeded", FailureKind::CredentialsRefused},
       RunOutcome::CredentialsRefused},
      {{"twitter api answered 401", FailureKind::RateLimited}, RunOutcome::RateLimited,
       "14:05"},
      {{"twitter api answered 429", FailureKind::RateLimited}, RunOutcome::RateLimited},
      {{"twitter api answered 401: Unauthorized", FailureKind::RequestRefused},
       RunOutcome::Refused},
      {{"Could not resolve host", FailureKind::AnswerUnreadable}, RunOutcome::Failed},
      {{"twitter api answered 401", FailureKind::SignInAgain}, RunOutcome::SignInAgain},
      // What is no failure of the service's is said as one of reaching it.
      {{"out of file descriptors", FailureKind::Other}, RunOutcome::CannotReach},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.Message);
    StatusReport report = reportOfTimelineFailure(c.failure, c.retryAt);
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
