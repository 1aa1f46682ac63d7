#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"

/// The name of the ICU data package the catalogue is built into.
inline constexpr const char* kPhrasePackage = "tweetvox_phrases";

/// What is wrong with one phrase of the catalogue, one line each; none when
/// it is sound. `pattern` is phrase `key` in `language`, and `english` the
/// same phrase in English (empty when English lacks it). A sound phrase is
/// an ICU MessageFormat pattern that reads in its language, with every
/// apostrophe written twice, the arguments of English's (by name, and which
/// are counted), and for each counted one a form for every CLDR plural
/// category its language gives a count of 0-200 or a few large ones (or a
/// form for that very count, "=1").
std::vector<std::string> phraseProblems(std::string_view language, std::string_view key,
                                        std::string_view pattern,
                                        std::string_view english);

/// The phrases of `language` in the ICU data package `package` (set up
/// already, by `udata_setAppData`), each pattern by its key; fails with
/// ICU's reason when the package has no such language.
Result<std::map<std::string, std::string>> cataloguePhrases(const char* package,
                                                           const std::string& language);

/// What is wrong with the catalogue in the ICU data package `package` (set
/// up already, by `udata_setAppData`): a language of `languages` it lacks,
/// a key English has that a language lacks or the other way round, and each
/// phrase's `phraseProblems`.
std::vector<std::string> catalogueProblems(const char* package,
                                           const std::vector<std::string>& languages);
