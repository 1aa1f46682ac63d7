#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "wording/catalogue.hpp"

/// What the listener hears, and the browser shows, while signing in and out.
enum class AccountPhrase {
  /// Sign-in: the address is printed and the browser asked to open it.
  AllowInBrowser,
  SignedIn,
  SignInFailed,
  /// The service no longer renews the access.
  SignInAgain,
  SignedOut,
  /// The pages the browser is sent back to.
  PageSignedIn,
  PageFailed,
};

/// The number of account phrases, for tables of them.
inline constexpr std::size_t kAccountPhraseCount = 7;

/// The sentence in `language` (a language tag), from the phrase catalogue:
/// in English for a language with none of its own.
std::string accountSentence(AccountPhrase phrase, std::string_view language);

/// The sentence as it is said: in `language`'s words and by its voice, or
/// in English by the English voice.
SaidPhrase saidAccountPhrase(AccountPhrase phrase, std::string_view language);
