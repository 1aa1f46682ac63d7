#include "wording/number_words.hpp"

#include <unicode/uchar.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "system/unicode_text.hpp"
#include "wording/languages.hpp"

namespace {

struct FormatCloser {
  void operator()(UNumberFormat* format) const { unum_close(format); }
};
using NumberFormat = std::unique_ptr<UNumberFormat, FormatCloser>;

// A language's spell-out rules, and the signs its numbers are written with.
struct Speller {
  NumberFormat Words;
  UChar32 Decimal = '.';
  UChar32 Grouping = ',';
};

std::string utf8(const std::u16string& text) {
  // A UTF-16 unit takes three bytes of UTF-8 at most.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
  out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// The one character of a number format's symbol, or `otherwise`.
UChar32 symbolOf(const UNumberFormat* format, UNumberFormatSymbol symbol, UChar32 otherwise) {
  UChar text[8];
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = unum_getSymbol(format, symbol, text, 8, &error);
  return U_SUCCESS(error) && length == 1 ? text[0] : otherwise;
}

// The speller of `language`, made when it is first needed; null when ICU
// has no spell-out rules for it.
const Speller* spellerOf(std::string_view language) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Speller>, std::less<>> spellers;
  std::lock_guard lock(mutex);
  if (auto found = spellers.find(language); found != spellers.end()) return found->second.get();
  std::string locale(language);
  UErrorCode error = U_ZERO_ERROR;
  NumberFormat words(unum_open(UNUM_SPELLOUT, nullptr, 0, locale.c_str(), nullptr, &error));
  std::unique_ptr<Speller> made;
  if (U_SUCCESS(error) && words) {
    made = std::make_unique<Speller>();
    made->Words = std::move(words);
    NumberFormat digits(unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &error));
    if (U_SUCCESS(error) && digits) {
      made->Decimal = symbolOf(digits.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL, '.');
      made->Grouping = symbolOf(digits.get(), UNUM_GROUPING_SEPARATOR_SYMBOL, ',');
    }
  }
  return spellers.emplace(locale, std::move(made)).first->second.get();
}

template <typename Value, typename Format>
std::string spelled(const Speller& speller, Value value, Format format) {
  std::u16string words(64, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = format(speller.Words.get(), value, words.data(),
                          static_cast<int32_t>(words.size()), nullptr, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    words.resize(static_cast<std::size_t>(length));
    error = U_ZERO_ERROR;
    length = format(speller.Words.get(), value, words.data(),
                    static_cast<int32_t>(words.size()), nullptr, &error);
  }
  if (U_FAILURE(error)) return {};
  words.resize(static_cast<std::size_t>(length));
  return utf8(words);
}

std::string wordsOf(const Speller& speller, std::int64_t value) {
  return spelled(speller, value, unum_formatInt64);
}

bool isDigit(UChar32 c) {
  return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Bidirectional marks and controls, which a voice does not hear.
bool isBidiControl(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

// The longest number cardinals are read for: a larger one is a code, an id
// or a phone number, which a listener takes in digit by digit.
constexpr std::size_t kLongestCardinal = 6;

// A number as it is written: runs of digits (as ASCII digits) and what
// stands between each two of them, one character each.
struct Written {
  std::vector<std::string> Groups;
  std::vector<UChar32> Between;
  std::vector<std::string> BetweenText;
  std::size_t End = 0;
};

// What may stand between two runs of digits of one number.
bool joinsDigits(UChar32 c, const Speller& speller) {
  return c == ',' || c == '.' || c == ':' || c == '-' || c == '/' || c == ' ' ||
         c == 0x2013 || c == speller.Decimal || c == speller.Grouping;
}

Written readNumber(std::string_view text, std::size_t at, const Speller& speller) {
  Written number;
  for (;;) {
    std::string digits;
    while (at < text.size()) {
      CodePoint c = codePointAt(text, at);
      if (!isDigit(c.Value)) break;
      digits += static_cast<char>('0' + u_charDigitValue(c.Value));
      at += c.Length;
    }
    number.Groups.push_back(std::move(digits));
    number.End = at;
    if (at >= text.size()) break;
    CodePoint sign = codePointAt(text, at);
    if (!joinsDigits(sign.Value, speller) || at + sign.Length >= text.size() ||
        !isDigit(codePointAt(text, at + sign.Length).Value)) {
      break;
    }
    number.Between.push_back(sign.Value);
    number.BetweenText.emplace_back(text.substr(at, sign.Length));
    at += sign.Length;
  }
  return number;
}

bool startsWithZero(const std::string& digits) {
  return digits.size() > 1 && digits[0] == '0';
}

std::int64_t valueOf(std::string_view digits) {
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::string oneByOne(const Speller& speller, const std::string& digits) {
  std::string out;
  for (char digit : digits) {
    if (!out.empty()) out += ' ';
    out += wordsOf(speller, digit - '0');
  }
  return out;
}

// Digits alone: their value, or one by one when that is how they are read.
std::string plainDigits(const Speller& speller, const std::string& digits) {
  if (digits.size() > kLongestCardinal || startsWithZero(digits)) {
    return oneByOne(speller, digits);
  }
  return wordsOf(speller, valueOf(digits));
}

// The digits of one part of a number: those between the signs that join
// two numbers ("-", "/", a space), with what joins them inside ("," "."
// ":"), from `first` to `last` (both included).
std::string piece(const Speller& speller, const Written& number, std::size_t first,
                  std::size_t last, bool negative) {
  const auto& groups = number.Groups;
  const auto& between = number.Between;
  std::size_t count = last - first + 1;
  auto allBetween = [&](UChar32 sign) {
    for (std::size_t i = first; i < last; ++i) {
      if (between[i] != sign) return false;
    }
    return true;
  };
  // A time: hours, then minutes (and seconds) of two digits.
  if (!negative && (count == 2 || count == 3) && allBetween(':') &&
      groups[first].size() <= 2) {
    bool clock = true;
    for (std::size_t i = first + 1; i <= last; ++i) {
      clock = clock && groups[i].size() == 2 && valueOf(groups[i]) <= 59;
    }
    if (clock) {
      std::string out = wordsOf(speller, valueOf(groups[first]));
      for (std::size_t i = first + 1; i <= last; ++i) {
        // "10:00" is ten; "10:05" ten, zero, five.
        if (count == 2 && groups[i] == "00") continue;
        out += ' ';
        out += groups[i][0] == '0' ? oneByOne(speller, groups[i])
                                   : wordsOf(speller, valueOf(groups[i]));
      }
      return out;
    }
  }
  // "1,234", "1,234,567.5", "3.5": a value, with a fraction or without.
  std::size_t grouped = first;
  while (grouped < last && between[grouped] == speller.Grouping &&
         groups[grouped + 1].size() == 3) {
    ++grouped;
  }
  bool fraction = grouped + 1 == last && between[grouped] == speller.Decimal;
  std::size_t digits = 0;
  for (std::size_t i = first; i <= last; ++i) digits += groups[i].size();
  bool leadOk = groups[first].size() <= (grouped > first ? 3 : kLongestCardinal) &&
                (!startsWithZero(groups[first]) || (fraction && grouped == first));
  if ((grouped == last || fraction) && count > 1 && leadOk && digits <= 15) {
    std::string whole;
    for (std::size_t i = first; i <= grouped; ++i) whole += groups[i];
    if (!fraction) return wordsOf(speller, negative ? -valueOf(whole) : valueOf(whole));
    std::string written = whole + "." + groups[last];
    double value = 0;
    std::from_chars(written.data(), written.data() + written.size(), value);
    return spelled(speller, negative ? -value : value, unum_formatDouble);
  }
  // Anything else: each run of digits alone, and what stands between them.
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) out += number.BetweenText[i - 1];
    if (i == first && negative && !startsWithZero(groups[i]) &&
        groups[i].size() <= kLongestCardinal) {
      out += wordsOf(speller, -valueOf(groups[i]));
    } else {
      out += plainDigits(speller, groups[i]);
    }
  }
  return out;
}

bool joinsNumbers(UChar32 c) {
  return c == '-' || c == '/' || c == ' ' || c == 0x2013;
}

// The words of `number`; `plus` and `negative` say whether a "+" or a "-"
// stood right before it.
std::string spell(const Speller& speller, const Written& number, bool plus, bool negative) {
  const auto& groups = number.Groups;
  const auto& between = number.Between;
  // A phone number: runs of digits apart, after a "+" or from a zero, said
  // digit by digit, each run after a pause.
  bool phone = plus || startsWithZero(groups[0]);
  for (UChar32 sign : between) phone = phone && (sign == '-' || sign == ' ');
  if (phone && groups.size() > 1) {
    std::string out;
    for (const std::string& digits : groups) {
      if (!out.empty()) out += ", ";
      out += oneByOne(speller, digits);
    }
    return out;
  }
  if (plus) return oneByOne(speller, groups[0]);
  std::string out;
  std::size_t first = 0;
  for (std::size_t i = 0; i <= between.size(); ++i) {
    if (i < between.size() && !joinsNumbers(between[i])) continue;
    out += piece(speller, number, first, i, negative && first == 0);
    if (i < between.size()) out += number.BetweenText[i];
    first = i + 1;
  }
  return out;
}

// The character before byte `at` of `text`, past bidirectional marks, and
// where it starts; a negative value at the start of the text.
CodePoint before(std::string_view text, std::size_t& at) {
  while (at > 0) {
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    CodePoint c = codePointAt(text, start);
    at = start;
    if (!isBidiControl(c.Value)) return c;
  }
  return {-1, 0};
}

bool isLetter(UChar32 c) {
  return c >= 0 && u_isalpha(c);
}

constexpr UChar32 kMaqaf = 0x05BE;

}  // namespace

std::string numbersInWords(std::string_view text, std::string_view language) {
  const LanguageFacts* facts = languageFacts(language);
  if (!facts || facts->ReadsDigits) return std::string(text);
  std::size_t firstDigit = 0;
  while (firstDigit < text.size() && !isDigit(codePointAt(text, firstDigit).Value)) {
    firstDigit += codePointAt(text, firstDigit).Length;
  }
  if (firstDigit == text.size()) return std::string(text);
  const Speller* speller = spellerOf(facts->Tag);
  if (!speller) return std::string(text);
  std::string out(text.substr(0, firstDigit));
  for (std::size_t at = firstDigit; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    if (!isDigit(c.Value)) {
      out.append(text.substr(at, c.Length));
      at += c.Length;
      continue;
    }
    // A sign right before the number, at the start of a word, is its own.
    std::size_t signAt = out.size();
    CodePoint sign = before(out, signAt);
    std::size_t ahead = signAt;
    CodePoint beforeSign = before(out, ahead);
    bool hasSign = (sign.Value == '+' || sign.Value == '-' || sign.Value == 0x2212) &&
                   (beforeSign.Value < 0 || isWhitespace(beforeSign.Value) ||
                    beforeSign.Value == '(');
    bool plus = hasSign && sign.Value == '+';
    bool negative = hasSign && sign.Value != '+';
    if (negative) out.erase(signAt, sign.Length);
    // "ב־3": a maqaf would be read by its name, a hyphen is not.
    std::size_t glueAt = out.size();
    CodePoint glue = before(out, glueAt);
    if (glue.Value == kMaqaf) {
      std::string after = out.substr(glueAt + glue.Length);
      out.resize(glueAt);
      out += '-';
      out += after;
    }
    Written number = readNumber(text, at, *speller);
    std::size_t lastAt = out.size();
    if (isLetter(before(out, lastAt).Value)) out += ' ';
    out += spell(*speller, number, plus, negative);
    at = number.End;
    if (at < text.size() && isLetter(codePointAt(text, at).Value)) out += ' ';
  }
  return out;
}

Runs numbersInWords(Runs runs) {
  for (SpokenRun& run : runs) run.Words = numbersInWords(run.Words, run.Language);
  return runs;
}
