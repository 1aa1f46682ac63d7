#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

/// Whether two names are equal without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// The member of a JSON object with this name: the exact name if present,
/// otherwise the first one equal to it without regard to ASCII letter case.
/// Null when there is none or when `object` is not an object.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view name);

/// The string value of the member, or "" when it is missing or not a string.
std::string stringMember(const nlohmann::json& object, std::string_view name);
