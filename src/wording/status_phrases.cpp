#include "wording/status_phrases.hpp"

#include <cstdlib>
#include <utility>

#include "wording/language_tag.hpp"

namespace {

// The catalogue's key for each outcome, in the order of `RunOutcome`.
constexpr std::string_view kSentenceKeys[] = {
    "cannotReach", "credentialsRefused", "rateLimited",   "refused",
    "unreadable",  "noNewTweets",        "emptyTimeline", "endOfTimeline",
    "signInAgain",
};

}  // namespace

StatusReport reportOfTimelineFailure(const Failure& failure, std::string retryAt) {
  switch (failure.Kind) {
    case FailureKind::SignInAgain:
      return {RunOutcome::SignInAgain};
    case FailureKind::RateLimited:
      return {RunOutcome::RateLimited, std::move(retryAt)};
    case FailureKind::CredentialsRefused:
      return {RunOutcome::CredentialsRefused};
    case FailureKind::RequestRefused:
      return {RunOutcome::Refused};
    case FailureKind::AnswerUnreadable:
      return {RunOutcome::Failed};
    case FailureKind::NoNetwork:
    case FailureKind::Other:
      break;
  }
  return {RunOutcome::CannotReach};
}

std::string listenerLanguage() {
  // The first one set and not empty wins, as for any program's messages.
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // "ca_ES.UTF-8@valencia": the language before the territory, the
  // encoding and the modifier.
  auto language = primaryLanguage(locale.substr(0, locale.find_first_of("_.@")));
  if (!language || *language == "c" || *language == "posix") return "en";
  return *language;
}

SaidPhrase statusSentence(const StatusReport& report, std::string_view language) {
  if (report.What == RunOutcome::RateLimited && !report.RetryAt.empty()) {
    return sayPhrase("rateLimitedUntil", language, {{"time", report.RetryAt}});
  }
  return sayPhrase(kSentenceKeys[static_cast<int>(report.What)], language);
}
