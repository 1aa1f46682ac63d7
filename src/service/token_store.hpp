#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/http.hpp"
#include "service/oauth2.hpp"
#include "system/result.hpp"

/// Where the tokens of `tweetvox --sign-in` are kept.
struct TokenFile {
  /// $XDG_CONFIG_HOME/tweetvox, or ~/.config/tweetvox; mode 0700.
  std::filesystem::path Dir;
  /// "tokens" in `Dir`, mode 0600.
  std::filesystem::path Path;
  /// Beside `Path`; a run that changes the tokens holds it locked.
  std::filesystem::path LockPath;
};

/// The token file, given the values of XDG_CONFIG_HOME and HOME (null when
/// unset). A relative XDG_CONFIG_HOME is ignored. Fails when there is no
/// absolute directory to use.
Result<TokenFile> tokenFileFor(const char* configHome, const char* home);

/// `tokenFileFor` with this process's environment.
Result<TokenFile> tokenFile();

/// What a sign-in keeps.
struct KeptTokens {
  /// The app's client ID, which renewing and revoking need.
  std::string ClientId;
  std::string AccessToken;
  std::string RefreshToken;
  /// When the access token expires, in seconds since the epoch.
  std::int64_t ExpiresAt = 0;
  /// The account's user id in API v2.
  std::string UserId;

  bool operator==(const KeptTokens&) const = default;
};

/// The tokens kept; none when nobody has signed in. Fails, naming the file,
/// when they cannot be read, when the file or its directory is not this
/// user's own or others may read the file or write to the directory, or
/// when the file holds no tokens.
Result<std::optional<KeptTokens>> readKeptTokens(const TokenFile& file);

/// How long a run waits for another one to finish renewing the tokens: a
/// renewal is one request to the service.
inline constexpr std::chrono::milliseconds kTokenLockWait{30000};

/// Makes the token file's directory (mode 0700), and refuses one that is
/// not the user's alone, so that a sign-in knows before it starts whether
/// its tokens can be kept.
Result<void> prepareTokenDir(const TokenFile& file);

/// Keeps `tokens` in place of any kept before, under the file's lock; the
/// directory is made with mode 0700, and refused when others may look in
/// it.
Result<void> keepTokens(const TokenFile& file, const KeptTokens& tokens,
                        std::chrono::milliseconds lockWait = kTokenLockWait);

/// Forgets the kept tokens, under the file's lock.
Result<void> forgetTokens(const TokenFile& file,
                          std::chrono::milliseconds lockWait = kTokenLockWait);

/// Asks the service to renew the access with a refresh token.
using Renewal = std::function<Result<TokenGrant>(std::string_view clientId,
                                                 std::string_view refreshToken)>;

/// Whether the access token of `tokens` expires within a minute of `now`
/// (seconds since the epoch), so that a request sent now might reach the
/// service with an expired one.
bool needsRenewal(const KeptTokens& tokens, std::int64_t now);

/// The tokens to use instead of `had`, whose access token has expired: under
/// the file's lock, those that another run has just renewed, when it has;
/// otherwise renewed with `renew` from the refresh token kept, the new ones
/// kept (the refresh token is good once: the old one is spent) before they
/// are returned.
Result<KeptTokens> renewKeptTokens(const TokenFile& file, const KeptTokens& had,
                                   const Renewal& renew, std::int64_t now,
                                   std::chrono::milliseconds lockWait = kTokenLockWait);

/// The signed-in account of a run: the bearer token for each request,
/// renewed when it has expired.
class SignedInAccount {
 public:
  SignedInAccount(TokenFile file, KeptTokens tokens, AuthorizationServer server = {});

  /// The bearer token for the next request; renewed first when it has
  /// expired, the renewal's transfer waking for and cut short by what
  /// `request`'s are (its `Watch` and `Cancelled`).
  Result<std::string> accessToken(const ConnectionSettings& request = {});

  const std::string& userId() const { return tokens_.UserId; }

 private:
  TokenFile file_;
  KeptTokens tokens_;
  AuthorizationServer server_;
  HttpSession session_;
};
