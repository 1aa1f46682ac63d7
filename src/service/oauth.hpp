#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/result.hpp"

// OAuth 1.0a request signing with HMAC-SHA1. Everything here but
// `authorizationHeader`'s callers is a pure function of its arguments, so it
// can be checked against published known answers.

/// One request parameter, decoded (not percent-encoded).
using Param = std::pair<std::string, std::string>;

/// The consumer pair and the access token pair that sign a request, named
/// as `twitterConfig.json` names them.
struct OAuthCredentials {
  std::string ConsumerKey;        // "consumer_key"
  std::string ConsumerSecret;     // "consumer_secret"
  std::string AccessTokenKey;     // "access_token_key"
  std::string AccessTokenSecret;  // "access_token_secret"
};

/// Percent-encodes every byte but ASCII letters, digits and "-._~", with
/// upper-case hexadecimal digits.
std::string percentEncode(std::string_view bytes);

/// The base string URI of a request URL: scheme and host in lower case, the
/// port only when it is not the scheme's default, the path ("/" when empty),
/// no query and no fragment.
std::string baseStringUri(std::string_view url);

/// The parameters of a URL's query (or of a form body), decoded as
/// application/x-www-form-urlencoded, in order.
std::vector<Param> formParameters(std::string_view encoded);

/// The normalised parameter string: each name and value percent-encoded,
/// sorted by name and then value, "name=value" joined with "&".
/// "oauth_signature" and "realm" are left out.
std::string normalizedParameters(std::vector<Param> params);

/// The signature base string of a request. The parameters of the URL's
/// query, if it has one, are signed together with `params`.
std::string signatureBaseString(std::string_view method, std::string_view url,
                                const std::vector<Param>& params);

/// The HMAC-SHA1 key: the two secrets percent-encoded and joined with "&".
std::string signingKey(std::string_view consumerSecret, std::string_view tokenSecret);

/// Base64 of the HMAC-SHA1 of the base string, or OpenSSL's reason.
Result<std::string> hmacSha1Signature(std::string_view baseString,
                                      std::string_view consumerSecret,
                                      std::string_view tokenSecret);

/// The value of the "Authorization" header for a request with no body:
/// "OAuth " and the protocol parameters, signature included, sorted by name.
Result<std::string> authorizationHeader(std::string_view method, std::string_view url,
                                        const OAuthCredentials& credentials,
                                        std::string_view nonce, std::int64_t timestamp);

/// Standard Base64 of `bytes`, with padding.
Result<std::string> base64Encode(std::string_view bytes);

/// `count` bytes from OpenSSL's secure random generator, or its reason why
/// there are none.
Result<std::string> secureRandomBytes(std::size_t count);

/// A fresh nonce: 32 secure random bytes in padded Base64, or OpenSSL's
/// reason why there are none.
Result<std::string> makeNonce();
