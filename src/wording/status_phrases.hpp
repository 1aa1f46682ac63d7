#pragma once

#include <string>
#include <string_view>

#include "system/result.hpp"
#include "wording/catalogue.hpp"

/// How a run ended, or why it stops, as the listener hears it said.
enum class RunOutcome {
  /// The network or the service's server could not be reached.
  CannotReach,
  /// The service answered 401.
  CredentialsRefused,
  /// The service's rate limit is spent.
  RateLimited,
  /// The service refused the request in some other way.
  Refused,
  /// The answer could not be read, or the program ran out of memory.
  Failed,
  /// "--new" found nothing newer.
  NoNewTweets,
  /// The timeline holds no post at all.
  EmptyTimeline,
  /// Every post has been read.
  EndOfTimeline,
  /// The service no longer renews the signed-in account's access.
  SignInAgain,
};

/// An outcome with what its sentence needs.
struct StatusReport {
  RunOutcome What;
  /// When to try again ("12:25", or "2026-12-25 12:25"), for `RateLimited`;
  /// empty when the service did not say.
  std::string RetryAt{};
};

/// The outcome that a failure to get the timeline tells, from its kind;
/// `retryAt` is when to try again, for a spent rate limit.
StatusReport reportOfTimelineFailure(const Failure& failure, std::string retryAt = {});

/// The listener's language, as the primary subtag of the locale that names
/// the language of messages (LC_ALL, else LC_MESSAGES, else LANG): "ca" for
/// "ca_ES.UTF-8"; "en" for none, "C" or "POSIX".
std::string listenerLanguage();

/// The short sentence that says `report` in `language` (a language tag),
/// from the catalogue: in English, for the English voice, where the
/// language has no words of its own.
SaidPhrase statusSentence(const StatusReport& report, std::string_view language);
