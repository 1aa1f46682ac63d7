#include "terminal/keys.hpp"

#include "system/ascii.hpp"

namespace {

std::string_view arrowName(char final) {
  switch (final) {
    case 'A':
      return "Up";
    case 'B':
      return "Down";
    case 'C':
      return "Right";
    case 'D':
      return "Left";
    default:
      return "";
  }
}

}  // namespace

std::optional<Key> plainKey(char byte) {
  for (const KeyBinding& binding : kKeyBindings) {
    for (char bound : {binding.Byte, binding.OtherByte}) {
      if (bound != 0 && equalsIgnoringCase(std::string_view(&byte, 1),
                                           std::string_view(&bound, 1))) {
        return binding.Action;
      }
    }
  }
  return std::nullopt;
}

std::optional<Key> arrowKey(char final) {
  for (const KeyBinding& binding : kKeyBindings) {
    if (binding.ArrowFinal != 0 && binding.ArrowFinal == final) return binding.Action;
  }
  return std::nullopt;
}

std::string keyNames(const KeyBinding& binding) {
  std::string names = binding.Byte == ' ' ? "space" : std::string(1, binding.Byte);
  if (binding.OtherByte != 0) names += ", " + std::string(1, binding.OtherByte);
  if (binding.ArrowFinal != 0) names += ", " + std::string(arrowName(binding.ArrowFinal));
  return names;
}
