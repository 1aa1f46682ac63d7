#pragma once

#include <string>
#include <string_view>

// Byte-wise helpers for the ASCII parts of protocols (HTTP field names, JSON
// member names, OAuth's encoding); every other byte is left as it is.

/// Whether `c` is one of the ASCII digits 0 to 9.
bool isAsciiDigit(char c);

/// Whether `text` is one or more ASCII digits and nothing else.
bool isAsciiDigits(std::string_view text);

/// Whether `c` is an ASCII letter or digit.
bool isAsciiAlphanumeric(char c);

/// The text with ASCII capital letters made small; other bytes unchanged.
std::string asciiLower(std::string_view text);

/// The text with ASCII small letters made capital; other bytes unchanged.
std::string asciiUpper(std::string_view text);

/// Whether two names are equal without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
