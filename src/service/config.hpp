#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/oauth.hpp"
#include "service/timeline.hpp"

/// The four OAuth 1.0a credentials of `twitterConfig.json`.
using Config = OAuthCredentials;

/// The credentials a file's content gives, and what is wrong with it.
struct DecodedConfig {
  Config Credentials;
  /// "not a JSON object", or "no string for consumer_key, ..." naming the
  /// members that are missing or not strings; empty when all four are
  /// strings.
  std::string Problem;
};

/// Decodes the credentials file's content. Never fails: content that is not
/// a JSON object leaves every field empty, and a member that is not a string
/// leaves only its own field empty.
DecodedConfig decodeConfigReportingProblems(std::string_view content);

/// Reads `twitterConfig.json` from the working directory, prints the progress
/// lines, and returns a client for the Twitter API signed with what was read.
TimelineClient readConfigTokensAndConnect();

/// When there is no `twitterConfig.json` in the working directory and an
/// account is signed in (see `tweetvox --sign-in`): prints the progress
/// lines and returns a client for that account. None, with nothing
/// printed, when `twitterConfig.json` is there (it always wins) or nobody
/// has signed in. Fails when the kept tokens cannot be used.
Result<std::optional<TimelineClient>> connectSignedInAccount();
