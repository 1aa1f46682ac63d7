#pragma once

#include <string>
#include <string_view>

#include "system/result.hpp"

/// The SHA-256 of `data` in lower-case hexadecimal digits, or OpenSSL's
/// reason why there is none.
Result<std::string> sha256Hex(std::string_view data);
