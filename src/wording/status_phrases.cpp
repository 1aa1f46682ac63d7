#include "wording/status_phrases.hpp"

#include <cstdlib>

#include "service/http.hpp"
#include "service/oauth2.hpp"
#include "service/timeline.hpp"
#include "service/timeline_answer.hpp"
#include "wording/account_phrases.hpp"
#include "wording/language_tag.hpp"

namespace {

// Each language's sentences, in the order of `RunOutcome`; a rate limit's
// sentence is followed by the time to try again, when there is one, after
// the words `RetryAt` holds.
struct PhraseTable {
  std::string_view Language;
  std::string_view Sentences[8];
  std::string_view RetryAt;
};

constexpr PhraseTable kPhraseTables[] = {
    {"en",
     {"Cannot reach the service", "The service refused the credentials",
      "Rate limit reached", "The service refused the request",
      "The timeline could not be read", "No new tweets", "The timeline is empty",
      "That's all"},
     "; next try at "},
    {"ca",
     {"No es pot arribar al servei", "El servei ha rebutjat les credencials",
      "S'ha arribat al límit de peticions", "El servei ha rebutjat la petició",
      "No s'ha pogut llegir la cronologia", "No hi ha tuits nous",
      "La cronologia és buida", "Això és tot"},
     "; el proper intent, a les "},
    {"es",
     {"No se puede llegar al servicio", "El servicio ha rechazado las credenciales",
      "Se ha alcanzado el límite de peticiones", "El servicio ha rechazado la petición",
      "No se ha podido leer la cronología", "No hay tuits nuevos",
      "La cronología está vacía", "Eso es todo"},
     "; próximo intento a las "},
};

const PhraseTable& tableFor(std::string_view language) {
  for (const PhraseTable& table : kPhraseTables) {
    if (table.Language == language) return table;
  }
  return kPhraseTables[0];
}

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

std::string statusSentence(const StatusReport& report, std::string_view language) {
  if (report.What == RunOutcome::SignInAgain) {
    return std::string(accountSentence(AccountPhrase::SignInAgain, language));
  }
  const PhraseTable& table = tableFor(language);
  std::string sentence(table.Sentences[static_cast<int>(report.What)]);
  if (report.What == RunOutcome::RateLimited && !report.RetryAt.empty()) {
    sentence += std::string(table.RetryAt) + report.RetryAt;
  }
  return sentence;
}
