#include "json.hpp"

#include <cstddef>

#include "utils.hpp"

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the digits of an integer, with or without a minus sign, stand for
// a number beyond what 64 bits hold (int64 below zero, uint64 above).
bool beyond64Bits(std::string_view integer) {
  bool negative = integer.front() == '-';
  std::string_view digits = negative ? integer.substr(1) : integer;
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// The text with ".0" after every integer too large for 64 bits, outside
// strings, so that it is read as a floating-point number; nothing else
// changes. Empty when there is no such integer.
std::string widenLargeIntegers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && !isDigit(c)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    std::string_view integer = text.substr(i, end - i);
    bool fraction =
        end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
    std::string_view digits = integer.substr(integer.front() == '-' ? 1 : 0);
    if (!fraction && !digits.empty() && digits.front() != '0' && beyond64Bits(integer)) {
      out.append(text.substr(copied, end - copied));
      out += ".0";
      copied = end;
    }
    i = end - 1;
  }
  if (copied == 0) return {};
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Result<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                         const std::string& text) {
  // The parser reads past the end of what it parses, so the text is copied
  // unless its string has room for that.
  if (text.starts_with(kByteOrderMark) || text.capacity() - text.size() < kJsonPadding) {
    return parseJson(parser, std::string_view(text));
  }
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(text.data(), text.size(), false).get(root);
  if (error == simdjson::NUMBER_ERROR) return parseJson(parser, std::string_view(text));
  if (error) return Failure{simdjson::error_message(error)};
  return root;
}

Result<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                         std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(text.data(), text.size()).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    std::string widened = widenLargeIntegers(text);
    if (!widened.empty()) error = parser.parse(widened).get(root);
  }
  if (error) return Failure{simdjson::error_message(error)};
  return root;
}

std::optional<simdjson::dom::element> findMember(simdjson::dom::element object,
                                                 std::string_view name) {
  simdjson::dom::object fields;
  if (object.get(fields)) return std::nullopt;
  std::optional<simdjson::dom::element> exact;
  std::optional<simdjson::dom::element> folded;
  std::string_view foldedKey;
  for (simdjson::dom::key_value_pair field : fields) {
    if (field.key == name) {
      exact = field.value;
    } else if (!exact && equalsIgnoringCase(field.key, name) &&
               (!folded || field.key <= foldedKey)) {
      folded = field.value;
      foldedKey = field.key;
    }
  }
  return exact ? exact : folded;
}

std::optional<std::string_view> findStringMember(simdjson::dom::element object,
                                                 std::string_view name) {
  std::string_view value;
  if (auto member = findMember(object, name); member && !member->get(value)) return value;
  return std::nullopt;
}

std::string stringMember(simdjson::dom::element object, std::string_view name) {
  return std::string(findStringMember(object, name).value_or(""));
}
