#include "service/json.hpp"

#include <cstddef>

#include "service/http.hpp"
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
  std::string_view document = padForParsing(text);
  return parser.parse(document.data(), document.size(), false).get(root);
}

// A name chosen as `findMember` chooses: the exact one, its last value when
// repeated, else the first in byte order equal to it without regard to
// ASCII letter case.
class MemberChoice {
 public:
  explicit MemberChoice(std::string_view name) : name_(name) {}

  // Whether the member `key` is now the one chosen, over any before it.
  bool offer(std::string_view key) {
    if (key == name_) {
      exact_ = true;
      return true;
    }
    if (exact_ || !equalsIgnoringCase(key, name_) || (chosen_ && key > folded_)) {
      return false;
    }
    chosen_ = true;
    folded_ = key;
    return true;
  }

 private:
  std::string_view name_;
  bool exact_ = false;
  bool chosen_ = false;
  std::string folded_;
};

// The JSON text of a value read on demand: an object or array whole,
// anything else its one token.
simdjson::simdjson_result<std::string_view> rawJson(simdjson::ondemand::value value) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (auto error = value.get_object().get(object)) return error;
      return object.raw_json();
    }
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (auto error = value.get_array().get(array)) return error;
      return array.raw_json();
    }
    default:
      return value.raw_json_token();
  }
}

// Whether the JSON text `json` nests arrays and objects no deeper than the
// tree parser takes: a value skipped unread is held to the same limit as
// one that is read.
bool nestsWithinLimit(std::string_view json) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > simdjson::DEFAULT_MAX_DEPTH) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Whether all of the document has been read: nothing but white space
// follows what was.
bool atEnd(simdjson::ondemand::document& document) {
  const char* at = nullptr;
  return document.current_location().get(at) == simdjson::OUT_OF_BOUNDS;
}

// Starts reading `json`, part of a padded text, on demand.
simdjson::error_code iterate(simdjson::ondemand::parser& parser, std::string_view json,
                             simdjson::ondemand::document& document) {
  return parser
      .iterate(json.data(), json.size(), json.size() + simdjson::SIMDJSON_PADDING)
      .get(document);
}

}  // namespace

Result<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                         std::string& text) {
  return parseJsonIn(parser, padForParsing(text));
}

Result<simdjson::dom::element> parseJsonIn(simdjson::dom::parser& parser,
                                           std::string_view json) {
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(json.data(), json.size(), false).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // The values live in the parser, so the rewritten text may go.
    std::string readable = nullUnholdableNumbers(json);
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

std::string_view padForParsing(std::string& text) {
  static_assert(simdjson::SIMDJSON_PADDING <= kBodySpareBytes);
  std::size_t size = text.size();
  text.append(simdjson::SIMDJSON_PADDING, '\0');
  text.resize(size);
  std::string_view document(text);
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  return document;
}

bool forEachObject(std::string_view json, std::string_view keyName,
                   const std::function<bool(std::string_view object,
                                            std::optional<std::string_view> key)>& take) {
  namespace ondemand = simdjson::ondemand;
  ondemand::parser parser;
  ondemand::document document;
  ondemand::array array;
  if (iterate(parser, json, document) || document.get_array().get(array)) return false;
  for (auto element : array) {
    ondemand::value value;
    ondemand::object object;
    ondemand::json_type type;
    if (element.type().get(type)) return false;
    if (type != ondemand::json_type::object) {
      std::string_view skipped;
      if (element.get(value) || rawJson(value).get(skipped) ||
          !nestsWithinLimit(skipped)) {
        return false;
      }
      continue;
    }
    if (element.get_object().get(object)) return false;
    std::optional<std::string_view> key;
    if (!keyName.empty()) {
      MemberChoice choice(keyName);
      for (auto field : object) {
        std::string_view name;
        if (field.unescaped_key().get(name)) return false;
        if (!choice.offer(name)) continue;
        std::string_view value;
        key = field.value().get_string().get(value) ? std::nullopt : std::optional(value);
      }
      if (object.reset().error()) return false;
    }
    std::string_view text;
    if (object.raw_json().get(text)) return false;
    if (!take(text, key)) return true;
  }
  return atEnd(document);
}

bool objectMembers(std::string_view json, std::span<const std::string_view> names,
                   std::vector<std::string_view>& texts) {
  namespace ondemand = simdjson::ondemand;
  ondemand::parser parser;
  ondemand::document document;
  ondemand::object object;
  if (iterate(parser, json, document) || document.get_object().get(object)) return false;
  std::vector<MemberChoice> choices(names.begin(), names.end());
  texts.assign(names.size(), {});
  for (auto field : object) {
    std::string_view name;
    if (field.unescaped_key().get(name)) return false;
    std::string_view text;
    if (rawJson(field.value()).get(text)) return false;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i].offer(name)) texts[i] = text;
    }
  }
  return atEnd(document);
}
