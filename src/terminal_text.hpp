#pragma once

#include <string>
#include <string_view>

/// Makes text from the network safe to print on a terminal: every C0 control
/// byte but line feed and tab, DEL, and the C1 controls (U+0080 to U+009F
/// in UTF-8) become U+FFFD. All other bytes, valid UTF-8 or not, are kept.
std::string neutralizeControls(std::string_view text);
