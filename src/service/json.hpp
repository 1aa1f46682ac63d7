#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "system/result.hpp"

/// Parses a whole JSON document with `parser`, which holds the values until
/// its next parse. The document is checked to its end: invalid UTF-8, lone
/// surrogate escapes, trailing content and nesting deeper than 1024 levels
/// are refused. One leading UTF-8 byte order mark is skipped, and a number
/// too large for a 64-bit integer or a double is read as null: the program
/// reads none such, and it must not make the document unreadable. The text is
/// read in place: its string gains the zeroed spare capacity that the
/// parser reads past the end, and keeps its bytes and size.
Result<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                         std::string& text);

/// The member of a JSON object with this name: the exact name if present
/// (its last value, when the name is repeated), otherwise the first name in
/// byte order that equals it without regard to ASCII letter case. None when
/// there is no such member or when `object` is not an object.
std::optional<simdjson::dom::element> findMember(simdjson::dom::element object,
                                                 std::string_view name);

/// The string value of the member; none when it is missing or not a string.
std::optional<std::string_view> findStringMember(simdjson::dom::element object,
                                                 std::string_view name);

/// The string value of the member, or "" when it is missing or not a string.
std::string stringMember(simdjson::dom::element object, std::string_view name);
