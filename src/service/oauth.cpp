#include "service/oauth.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "system/ascii.hpp"

namespace {

// What OpenSSL says went wrong, after what we were doing.
Failure opensslFailure(std::string_view what) {
  std::string message(what);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  ERR_clear_error();
  return Failure{message};
}

// The raw 20-byte HMAC-SHA1 of `data` under `key`.
Result<std::string> hmacSha1(std::string_view key, std::string_view data) {
  if (key.size() > INT_MAX) return Failure{"the signing key is too long"};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    return opensslFailure("OpenSSL could not sign the request");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool isUnreserved(char c) {
  return isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string formDecode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
               hexValue(encoded[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view queryOf(std::string_view url) {
  url = url.substr(0, url.find('#'));
  auto question = url.find('?');
  return question == std::string_view::npos ? std::string_view{}
                                            : url.substr(question + 1);
}

}  // namespace

Result<std::string> base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int and writes 4 characters for every 3 bytes.
  if (bytes.size() > INT_MAX / 4 * 3) return Failure{"too much to encode in Base64"};
  // It writes a terminating NUL beyond the 4n characters.
  std::string buffer(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  if (written < 0) return opensslFailure("Base64 encoding failed");
  buffer.resize(static_cast<std::size_t>(written));
  return buffer;
}

Result<std::string> secureRandomBytes(std::size_t count) {
  if (count > INT_MAX) return Failure{"too many random bytes asked for"};
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                 static_cast<int>(count)) != 1) {
    return opensslFailure("OpenSSL gave no secure random bytes");
  }
  return bytes;
}


std::string percentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string baseStringUri(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view scheme;
  if (auto colon = url.find("://"); colon != std::string_view::npos) {
    scheme = url.substr(0, colon);
    url.remove_prefix(colon + 3);
  }
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : url.substr(slash);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string lowerScheme = asciiLower(scheme);
  std::string_view host = authority;
  std::string_view port;
  // The port follows the last colon, unless that colon is inside an IPv6
  // literal such as [::1].
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos &&
      authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  bool defaultPort = port.empty() || (lowerScheme == "http" && port == "80") ||
                     (lowerScheme == "https" && port == "443");

  std::string out = lowerScheme + "://" + asciiLower(host);
  if (!defaultPort) {
    out += ':';
    out += port;
  }
  out += path;
  return out;
}

std::vector<Param> formParameters(std::string_view encoded) {
  std::vector<Param> params;
  while (!encoded.empty()) {
    auto amp = encoded.find('&');
    std::string_view pair = encoded.substr(0, amp);
    encoded =
        amp == std::string_view::npos ? std::string_view{} : encoded.substr(amp + 1);
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    params.emplace_back(formDecode(pair.substr(0, equals)), formDecode(value));
  }
  return params;
}

std::string normalizedParameters(std::vector<Param> params) {
  std::vector<Param> encoded;
  encoded.reserve(params.size());
  for (auto& [name, value] : params) {
    if (name == "oauth_signature" || name == "realm") continue;
    encoded.emplace_back(percentEncode(name), percentEncode(value));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string signatureBaseString(std::string_view method, std::string_view url,
                                const std::vector<Param>& params) {
  std::vector<Param> all = formParameters(queryOf(url));
  all.insert(all.end(), params.begin(), params.end());
  return asciiUpper(method) + '&' + percentEncode(baseStringUri(url)) + '&' +
         percentEncode(normalizedParameters(std::move(all)));
}

std::string signingKey(std::string_view consumerSecret, std::string_view tokenSecret) {
  return percentEncode(consumerSecret) + '&' + percentEncode(tokenSecret);
}

Result<std::string> hmacSha1Signature(std::string_view baseString,
                                      std::string_view consumerSecret,
                                      std::string_view tokenSecret) {
  return base64Encode(TRY(hmacSha1(signingKey(consumerSecret, tokenSecret), baseString)));
}

Result<std::string> authorizationHeader(std::string_view method, std::string_view url,
                                        const OAuthCredentials& credentials,
                                        std::string_view nonce, std::int64_t timestamp) {
  std::vector<Param> protocol = {
      {"oauth_consumer_key", credentials.ConsumerKey},
      {"oauth_nonce", std::string(nonce)},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_timestamp", std::to_string(timestamp)},
      {"oauth_token", credentials.AccessTokenKey},
      {"oauth_version", "1.0"},
  };
  protocol.emplace_back(
      "oauth_signature",
      TRY(hmacSha1Signature(signatureBaseString(method, url, protocol),
                            credentials.ConsumerSecret, credentials.AccessTokenSecret)));
  std::sort(protocol.begin(), protocol.end());

  std::string header = "OAuth ";
  for (std::size_t i = 0; i < protocol.size(); ++i) {
    if (i > 0) header += ", ";
    header += percentEncode(protocol[i].first);
    header += "=\"";
    header += percentEncode(protocol[i].second);
    header += '"';
  }
  return header;
}

Result<std::string> makeNonce() {
  return base64Encode(TRY(secureRandomBytes(32)));
}
