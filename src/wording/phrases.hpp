#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

/// How a language's nouns change with a count of two or more, and so which
/// of a counted phrase's forms ("2 fotky|5 fotek") goes with a number.
enum class PluralRule {
  /// One form for every count above one.
  Same,
  /// Russian, Ukrainian, Polish: 2-4, 22-24... and the rest.
  Slavic,
  /// Czech: 2-4 and the rest.
  Czech,
  /// Arabic: 2, 3-10, 11-99 and the rest (100, 101...) by the last two digits.
  Arabic,
  /// Romanian: up to 19 and from 20 ("de") by the last two digits.
  Romanian,
};

/// The few phrases a post is framed with, in the language of the voice that
/// reads it. "{1}" and "{2}" stand for what is filled in; a counted phrase
/// has one form per plural class of its language, parted by "|".
struct Phrases {
  std::string_view Language;
  PluralRule Plurals;
  std::string_view Retweeted;         // the author, the original's author
  std::string_view RetweetedUnnamed;  // the author
  std::string_view ReplyingTo;        // whom, as a list of names
  std::string_view Quoting;           // the quoted post's author
  std::string_view QuotingUnnamed;
  std::string_view Posted;  // the author, what the post holds
  std::string_view Two;     // two names
  std::string_view Others;  // the first names, how many others (counted)
  std::string_view ListComma;
  std::string_view ALink;
  std::string_view ALinkTo;         // the site
  std::string_view DescribedPhoto;  // its description
  std::string_view APhoto;
  std::string_view Photos;  // how many (counted)
  std::string_view AVideo;
  std::string_view Videos;  // counted
  std::string_view AnAnimatedGif;
  std::string_view AnimatedGifs;  // counted
  std::string_view EmojiRun;      // the emoji's name, how many (counted)
  std::string_view EmojiMore;     // how many more (counted)
  std::string_view Number;        // a number after "#"
  std::string_view ScriptText;    // a language's name: text the voice cannot read
  std::string_view WroteIn;       // the author, a language's name
  std::string_view TagIn;         // a language's name
  std::string_view AnEmoji;       // for one whose name the voice cannot read
};

/// The phrases for a voice that speaks `language` (a tag such as "pt-BR"):
/// English for a language without its own and for what is not a tag.
const Phrases& phrasesFor(std::string_view language);

/// The phrases of `language` itself; none when it has none of its own.
const Phrases* ownPhrasesFor(std::string_view language);

/// The name of `language` (a primary subtag such as "ja") in the words of
/// the voice that speaks `inLanguage` ("japonés" in "es"), from ICU's CLDR
/// data, or in kana for Japanese; the tag itself when there is none.
std::string languageName(std::string_view language, std::string_view inLanguage);

/// Every language's phrases, English's first.
std::span<const Phrases> allPhrases();

/// `pattern` with "{1}", "{2}"... replaced by `values`, in order. Only the
/// pattern is read for places: a value is copied as it is.
std::string fill(std::string_view pattern,
                 std::initializer_list<std::string_view> values);

/// The form of the counted `pattern` that goes with `count` (two or more) in
/// the language of `phrases`, filled with `values`.
std::string fillCounted(const Phrases& phrases, std::string_view pattern,
                        std::size_t count,
                        std::initializer_list<std::string_view> values);
