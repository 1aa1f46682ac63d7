#include "system/markup.hpp"

void appendMarkupEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

std::string markupEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  appendMarkupEscaped(escaped, text);
  return escaped;
}
