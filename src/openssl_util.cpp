#include "openssl_util.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

std::string base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes a terminating NUL beyond the 4n characters.
  std::string buffer(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  buffer.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return buffer;
}

std::optional<std::string> hmacSha1(std::string_view key, std::string_view data) {
  if (key.size() > INT_MAX) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::optional<std::string> secureRandomBytes(std::size_t count) {
  if (count > INT_MAX) return std::nullopt;
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                 static_cast<int>(count)) != 1) {
    return std::nullopt;
  }
  return bytes;
}
