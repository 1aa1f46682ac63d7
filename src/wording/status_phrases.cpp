#include "wording/status_phrases.hpp"

#include <cstdlib>

#include "service/http.hpp"
#include "service/oauth2.hpp"
#include "service/timeline.hpp"
#include "service/timeline_answer.hpp"
#include "wording/language_tag.hpp"

namespace {

// The catalogue's key for each outcome, in the order of `RunOutcome`.
constexpr std::string_view kSentenceKeys[] = {
    "cannotReach", "credentialsRefused", "rateLimited",   "refused",
    "unreadable",  "noNewTweets",        "emptyTimeline", "endOfTimeline",
    "signInAgain",
};

}  // namespace

StatusReport reportOfTimelineFailure(std::string_view reason) {
  if (saysSignInAgain(reason)) return {RunOutcome::SignInAgain};
  if (auto hint = reason.find(kRetryHintPrefix); hint != std::string_view::npos) {
    return {RunOutcome::RateLimited,
            std::string(reason.substr(hint + kRetryHintPrefix.size()))};
  }
  if (reason.starts_with(kAnsweredPrefix)) {
    std::string_view rest = reason.substr(kAnsweredPrefix.size());
    std::string_view status = rest.substr(0, rest.find_first_not_of("0123456789"));
    if (status == "401") return {RunOutcome::CredentialsRefused};
    if (status == "429") return {RunOutcome::RateLimited};
    return {RunOutcome::Refused};
  }
  // Whatever else is no transfer's failure: the answer came and could not
  // be read, or memory ran out.
  for (std::string_view answerProblem :
       {kUnreadablePrefix, kAnswerTooLargePrefix, kOutOfMemory}) {
    if (reason.starts_with(answerProblem)) return {RunOutcome::Failed};
  }
  // The rest are libcurl's words for a transfer that failed.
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
