#include "json_member.hpp"

#include <algorithm>

namespace {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, asciiLower, asciiLower);
}

const nlohmann::json* findMember(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoringCase(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string stringMember(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* member = findMember(object, name);
  if (member == nullptr || !member->is_string()) return {};
  return member->get<std::string>();
}
