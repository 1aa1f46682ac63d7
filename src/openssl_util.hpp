#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);

/// The raw 20-byte HMAC-SHA1 of `data` under `key`; nullopt if OpenSSL fails.
std::optional<std::string> hmacSha1(std::string_view key, std::string_view data);

/// `count` bytes from OpenSSL's secure random generator; nullopt if it has
/// no entropy to give.
std::optional<std::string> secureRandomBytes(std::size_t count);
