#include "service/json.hpp"

#include <cstddef>

#include "system/ascii.hpp"

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

std::size_t digitsEnd(std::string_view text, std::size_t i) {
  while (i < text.size() && isAsciiDigit(text[i])) ++i;
  return i;
}

// The text with every number outside strings that the parser cannot hold
// replaced by null; nothing else changes. Empty when there is none. A
// number is taken whole, its fraction and exponent with it.
std::string nullUnholdableNumbers(std::string_view text) {
  simdjson::dom::parser numbers;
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
    if (c != '-' && !isAsciiDigit(c)) continue;
    // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t start = c == '-' ? i + 1 : i;
    std::size_t end = digitsEnd(text, start);
    bool wellFormed = end > start && (text[start] != '0' || end == start + 1);
    if (end < text.size() && text[end] == '.') {
      std::size_t fraction = end + 1;
      end = digitsEnd(text, fraction);
      wellFormed = wellFormed && end > fraction;
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
        ++exponent;
      }
      end = digitsEnd(text, exponent);
      wellFormed = wellFormed && end > exponent;
    }
    // A number that is not JSON stays, for the parser to refuse.
    if (wellFormed && numbers.parse(std::string(text.substr(i, end - i))).error() ==
                          simdjson::NUMBER_ERROR) {
      out.append(text.substr(copied, i - copied));
      out += "null";
      copied = end;
    }
    i = end - 1;
  }
  if (copied == 0) return {};
  out.append(text.substr(copied));
  return out;
}

// Parses `text` where it is, after giving its string the spare capacity
// that the parser reads past the end, zeroed so that no byte it reads is
// undefined.
simdjson::error_code parseInPlace(simdjson::dom::parser& parser, std::string& text,
                                  simdjson::dom::element& root) {
  std::size_t size = text.size();
  text.append(simdjson::SIMDJSON_PADDING, '\0');
  text.resize(size);
  std::string_view document(text);
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  return parser.parse(document.data(), document.size(), false).get(root);
}

}  // namespace

Result<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                         std::string& text) {
  simdjson::dom::element root;
  simdjson::error_code error = parseInPlace(parser, text, root);
  if (error == simdjson::NUMBER_ERROR) {
    // The values live in the parser, so the rewritten text may go.
    std::string readable = nullUnholdableNumbers(text);
    if (!readable.empty()) error = parseInPlace(parser, readable, root);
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
