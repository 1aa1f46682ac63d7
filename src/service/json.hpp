#pragma once

#include <simdjson.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

/// Gives `text` the zeroed spare capacity that the parsers read past the
/// end, keeping its bytes and size, and returns the document in it, past one
/// leading UTF-8 byte order mark. Any part of it may then be read on demand
/// by the two functions below, where it is.
std::string_view padForParsing(std::string& text);

/// Parses `json`, a part of a text that `padForParsing` padded, as
/// `parseJson` does, where it is.
Result<simdjson::dom::element> parseJsonIn(simdjson::dom::parser& parser,
                                           std::string_view json);

/// Reads `json`, a part of a text that `padForParsing` padded, on demand as
/// an array, without building a tree of it: calls `take` with the JSON text
/// of each element that is an object, and the string value of its member
/// `keyName` as `findStringMember` finds it (none without `keyName`, or when
/// there is no such string), until `take` returns false. Only what is read
/// is checked: false when `json` is no array, or not JSON as far as it was
/// read (to its end, trailing content included, unless `take` stopped).
bool forEachObject(std::string_view json, std::string_view keyName,
                   const std::function<bool(std::string_view object,
                                            std::optional<std::string_view> key)>& take);

/// Reads `json`, as `forEachObject` does, as an object: the JSON text of the
/// member of each of `names`, chosen as `findMember` chooses, in `texts`
/// (empty for a member that is not there). False when `json` is no object,
/// or not JSON to its end.
bool objectMembers(std::string_view json, std::span<const std::string_view> names,
                   std::vector<std::string_view>& texts);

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
