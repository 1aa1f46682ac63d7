#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The primary language subtag of a language tag in lower case ("pt" for
/// "pt-BR", "zh" for CLDR's "zh_Hant"); none when `tag` is not a
/// well-formed BCP 47 tag: subtags of one to eight ASCII letters and
/// digits, the first of two to eight letters, at most 35 characters.
std::optional<std::string> primaryLanguage(std::string_view tag);

/// The primary language subtag of a well-formed tag as it stands in `tag`,
/// in its own case; none when `primaryLanguage` has none.
std::optional<std::string_view> primarySubtag(std::string_view tag);
