#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/http.hpp"
#include "system/result.hpp"

// OAuth 2.0 for an installed program, as the service documents it: the
// authorization code flow with PKCE for a public client (a client ID, no
// secret), the code brought back to a loopback address, and tokens that
// are renewed with a refresh token that serves once.

/// What the program asks the account for: to read its posts, its users and
/// its bookmarks, and a refresh token to renew the access with.
inline constexpr std::string_view kSignInScopes =
    "tweet.read users.read bookmark.read offline.access";

/// The service's authorization server.
struct AuthorizationServer {
  /// Where the listener's browser is sent to allow the program.
  std::string AuthorizeUrl = "https://x.com/i/oauth2/authorize";
  std::string TokenUrl = "https://api.x.com/2/oauth2/token";
  std::string RevokeUrl = "https://api.x.com/2/oauth2/revoke";
  ConnectionSettings Connection{};
};

/// A PKCE pair: the secret verifier and its S256 challenge.
struct Pkce {
  std::string Verifier;
  std::string Challenge;
};

/// Base64url without padding, as PKCE and the state use it.
std::string base64UrlEncode(std::string_view bytes);

/// The S256 challenge of a verifier: Base64url of its SHA-256.
Result<std::string> pkceChallenge(std::string_view verifier);

/// A fresh verifier (32 secure random bytes, 43 characters) and its
/// challenge.
Result<Pkce> makePkce();

/// A fresh state for one sign-in: 16 secure random bytes in Base64url.
Result<std::string> makeSignInState();

/// The address that asks the account to allow the app `clientId`, its code
/// to be brought back to `redirectUri`.
std::string authorizeAddress(const AuthorizationServer& server, std::string_view clientId,
                             std::string_view redirectUri, std::string_view state,
                             std::string_view challenge);

/// What the token endpoint grants.
struct TokenGrant {
  std::string AccessToken;
  std::string RefreshToken;
  /// Seconds from now.
  std::int64_t ExpiresIn = 0;
};

/// How the reason for a refused renewal ends: the listener has to sign in
/// again.
inline constexpr std::string_view kSignInAgain = "; sign in again with tweetvox --sign-in";

/// Whether `token` is one the program keeps and sends: 1 to 1024 visible
/// ASCII characters.
bool isTokenText(std::string_view token);

/// Decodes the token endpoint's answer: on 200, a bearer token, its refresh
/// token and its lifetime, each as the service sends them; otherwise the
/// service's refusal, named by its "error". Anything else is no grant.
Result<TokenGrant> decodeTokenAnswer(long status, std::string_view body);

/// Trades the code that the redirect brought for tokens.
Result<TokenGrant> exchangeCode(HttpSession& session, const AuthorizationServer& server,
                                std::string_view clientId, std::string_view code,
                                std::string_view redirectUri, std::string_view verifier);

/// Renews the access with the refresh token; a refusal (invalid_grant)
/// ends in `kSignInAgain`.
Result<TokenGrant> refreshAccess(HttpSession& session, const AuthorizationServer& server,
                                 std::string_view clientId, std::string_view refreshToken);

/// Asks the service to revoke `token`, an "access_token" or a
/// "refresh_token" as `kind` says.
Result<void> revokeToken(HttpSession& session, const AuthorizationServer& server,
                         std::string_view clientId, std::string_view token,
                         std::string_view kind);
