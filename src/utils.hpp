#pragma once

#include <string>
#include <string_view>

/// The text with ASCII capital letters made small; other bytes unchanged.
std::string asciiLower(std::string_view text);

/// Whether two names are equal without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
