#include "service/oauth2.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "service/json.hpp"
#include "service/oauth.hpp"
#include "system/ascii.hpp"

namespace {

// Every answer of the token endpoint is a small object.
constexpr std::size_t kMaxTokenAnswerBytes = 64 * 1024;
// Ten years: a lifetime beyond it is no answer of the service's.
constexpr std::int64_t kLongestLifetime = 10LL * 366 * 24 * 3600;

std::string formBody(std::initializer_list<std::pair<std::string_view, std::string_view>>
                         fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += percentEncode(name);
    body += '=';
    body += percentEncode(value);
  }
  return body;
}

Result<HttpResponse> postForm(HttpSession& session, const AuthorizationServer& server,
                              const std::string& url, const std::string& body) {
  HttpRequest request{.Url = url,
                      .Headers = {"Content-Type: application/x-www-form-urlencoded"},
                      .Connection = server.Connection,
                      .MaxBodyBytes = kMaxTokenAnswerBytes};
  return session.post(request, body);
}

// The service's "error" ("invalid_grant"), when it is a word that may be
// shown as it is; "a refusal" otherwise.
std::string refusalOf(std::string_view body) {
  simdjson::dom::parser parser;
  std::string text(body);
  auto json = parseJson(parser, text);
  if (json) {
    if (auto error = findStringMember(json.value(), "error");
        error && !error->empty() && error->size() <= 64 &&
        std::all_of(error->begin(), error->end(),
                    [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
      return std::string(*error);
    }
  }
  return "a refusal";
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  auto encoded = base64Encode(bytes);
  if (!encoded) return {};
  std::string text = encoded.release();
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

Result<std::string> pkceChallenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(),
                 nullptr) != 1) {
    return Failure{"OpenSSL could not hash the PKCE verifier"};
  }
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Result<Pkce> makePkce() {
  Pkce pkce;
  pkce.Verifier = base64UrlEncode(TRY(secureRandomBytes(32)));
  pkce.Challenge = TRY(pkceChallenge(pkce.Verifier));
  return pkce;
}

Result<std::string> makeSignInState() {
  return base64UrlEncode(TRY(secureRandomBytes(16)));
}

std::string authorizeAddress(const AuthorizationServer& server, std::string_view clientId,
                             std::string_view redirectUri, std::string_view state,
                             std::string_view challenge) {
  return server.AuthorizeUrl + "?" +
         formBody({{"response_type", "code"},
                   {"client_id", clientId},
                   {"redirect_uri", redirectUri},
                   {"scope", kSignInScopes},
                   {"state", state},
                   {"code_challenge", challenge},
                   {"code_challenge_method", "S256"}});
}

bool isTokenText(std::string_view token) {
  return !token.empty() && token.size() <= 1024 &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

Result<TokenGrant> decodeTokenAnswer(long status, std::string_view body) {
  if (status != 200) {
    return Failure{"the service answered " + std::to_string(status) + " with " +
                   refusalOf(body)};
  }
  const Failure notAGrant{"the service's answer is not a grant of tokens"};
  simdjson::dom::parser parser;
  std::string text(body);
  auto json = parseJson(parser, text);
  if (!json || !json.value().is_object()) return notAGrant;
  auto type = findStringMember(json.value(), "token_type");
  auto access = findStringMember(json.value(), "access_token");
  auto refresh = findStringMember(json.value(), "refresh_token");
  auto expiresIn = findMember(json.value(), "expires_in");
  if (!type || !equalsIgnoringCase(*type, "bearer") || !access || !isTokenText(*access) ||
      !refresh || !isTokenText(*refresh) || !expiresIn || !expiresIn->is_int64()) {
    return notAGrant;
  }
  std::int64_t lifetime = expiresIn->get_int64().value();
  if (lifetime <= 0 || lifetime > kLongestLifetime) return notAGrant;
  return TokenGrant{std::string(*access), std::string(*refresh), lifetime};
}

Result<TokenGrant> exchangeCode(HttpSession& session, const AuthorizationServer& server,
                                std::string_view clientId, std::string_view code,
                                std::string_view redirectUri, std::string_view verifier) {
  HttpResponse answer = TRY(postForm(session, server, server.TokenUrl,
                                     formBody({{"grant_type", "authorization_code"},
                                               {"code", code},
                                               {"redirect_uri", redirectUri},
                                               {"client_id", clientId},
                                               {"code_verifier", verifier}})));
  return decodeTokenAnswer(answer.Status, answer.Body);
}

Result<TokenGrant> refreshAccess(HttpSession& session, const AuthorizationServer& server,
                                 std::string_view clientId,
                                 std::string_view refreshToken) {
  HttpResponse answer = TRY(postForm(session, server, server.TokenUrl,
                                     formBody({{"grant_type", "refresh_token"},
                                               {"refresh_token", refreshToken},
                                               {"client_id", clientId}})));
  auto grant = decodeTokenAnswer(answer.Status, answer.Body);
  // The service refuses a refresh token that is spent, revoked or unknown
  // with a 400 (invalid_grant, or invalid_request) or a 401: only a new
  // sign-in helps then.
  if (!grant && (answer.Status == 400 || answer.Status == 401)) {
    return Failure{"the service refused to renew the sign-in (" + grant.error() + ")" +
                       std::string(kSignInAgain),
                   FailureKind::SignInAgain};
  }
  return grant;
}

Result<void> revokeToken(HttpSession& session, const AuthorizationServer& server,
                         std::string_view clientId, std::string_view token,
                         std::string_view kind) {
  HttpResponse answer = TRY(postForm(
      session, server, server.RevokeUrl,
      formBody({{"token", token}, {"token_type_hint", kind}, {"client_id", clientId}})));
  if (answer.Status != 200) {
    return Failure{"the service answered " + std::to_string(answer.Status) + " with " +
                   refusalOf(answer.Body)};
  }
  return {};
}
