#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

/// Whether `language` has sentences of its own.
bool hasAccountSentences(std::string_view language);
