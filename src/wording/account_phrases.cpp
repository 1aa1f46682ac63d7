#include "wording/account_phrases.hpp"

#include "wording/catalogue.hpp"

namespace {

// The catalogue's key for each phrase, in the order of `AccountPhrase`.
constexpr std::string_view kKeys[kAccountPhraseCount] = {
    "allowInBrowser", "signedIn",     "signInFailed",     "signInAgain",
    "signedOut",      "pageSignedIn", "pageSignInFailed",
};

}  // namespace

std::string accountSentence(AccountPhrase phrase, std::string_view language) {
  return phraseText(kKeys[static_cast<std::size_t>(phrase)], language);
}

SaidPhrase saidAccountPhrase(AccountPhrase phrase, std::string_view language) {
  return sayPhrase(kKeys[static_cast<std::size_t>(phrase)], language);
}
