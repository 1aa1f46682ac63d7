#pragma once

#include <string>
#include <string_view>

#include "wording/run.hpp"

/// `text` as the voice for `language` is to be given it: where that voice
/// says no digits (`LanguageFacts::ReadsDigits`), each number written in
/// digits is put in the language's words, by ICU's spell-out rules for it;
/// for any other voice, `text` as it is. A number is read as a listener
/// would say it: "1,234" and "3.5" by their value, "10:30" as hours and
/// minutes, "-5" with its sign; a phone number ("054-1234567",
/// "+972 54 123 4567"), a string of seven digits or more and one that starts
/// with a zero ("007") digit by digit. What stands between two numbers
/// ("2020-2024", "3/4") stays as it is, and so does everything else; a
/// number written against a letter ("ב3") is set apart from it by a space.
std::string numbersInWords(std::string_view text, std::string_view language);

/// Each run's words by `numbersInWords` in the run's language.
Runs numbersInWords(Runs runs);
