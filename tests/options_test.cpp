#include "options.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace {

// A table such as later options make it: a flag with a short form, two names
// that begin alike, and a number with a range.
class OptionParserTest : public testing::Test {
 protected:
  const std::vector<Option> options_ = {
      {.Name = "new", .Letter = 'n', .Effect = turnsOn(&RunOptions::OnlyNew)},
      {.Name = "no-retweets",
       .Effect = [this](CommandLine&, std::string_view) -> std::optional<std::string> {
         noRetweets_ = true;
         return std::nullopt;
       }},
      {.Name = "every",
       .Letter = 'e',
       .Argument = "SECONDS",
       .Effect = takesWholeNumber(
           30, 86400, [this](CommandLine&, long seconds) { every_ = seconds; })},
      {.Name = "help", .Effect = asksFor(Command::Help)},
      {.Name = "version", .Effect = asksFor(Command::Version)},
  };
  bool noRetweets_ = false;
  long every_ = 0;
};

TEST_F(OptionParserTest, ReadsACommandLineAsGetoptLongDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Command does = Command::Run;
    bool onlyNew = false;
    bool noRetweets = false;
    long every = 0;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"a flag", {"--new"}, Command::Run, true},
      {"its short form", {"-n"}, Command::Run, true},
      {"a unique abbreviation", {"--ne"}, Command::Run, true},
      {"the other flag of the same beginning", {"--no"}, Command::Run, false, true},
      {"a number after =", {"--every=60"}, Command::Run, false, false, 60},
      {"a number as the next argument",
       {"--every", "60"},
       Command::Run,
       false,
       false,
       60},
      {"a number glued to the short form", {"-e60"}, Command::Run, false, false, 60},
      {"short options together, the number next",
       {"-ne", "30"},
       Command::Run,
       true,
       false,
       30},
      {"the range's ends",
       {"-e", "30", "--every=86400"},
       Command::Run,
       false,
       false,
       86400},
      {"an option after \"--\" is none", {"--"}, Command::Run},
      {"help", {"--new", "--help"}, Command::Help, true},
      {"the first of help and version wins", {"--version", "--help"}, Command::Version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    noRetweets_ = false;
    every_ = 0;
    auto line = parseCommandLine(options_, c.args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line.value().Does, c.does);
    EXPECT_EQ(line.value().Run.OnlyNew, c.onlyNew);
    EXPECT_EQ(noRetweets_, c.noRetweets);
    EXPECT_EQ(every_, c.every);
  }
}

TEST_F(OptionParserTest, RefusesWhatItCannotReadInGetoptsWords) {
  const std::string range = ": not a whole number from 30 to 86400";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"a misspelt option", {"--nwe"}, "unrecognized option '--nwe'"},
      {"a misspelt option with a value", {"--nwe=1"}, "unrecognized option '--nwe=1'"},
      {"an abbreviation of two",
       {"--n"},
       "option '--n' is ambiguous; possibilities: '--new' '--no-retweets'"},
      {"an unknown short option", {"-x"}, "invalid option -- 'x'"},
      {"an unknown one among short ones", {"-nx"}, "invalid option -- 'x'"},
      {"a value for a flag", {"--new=yes"}, "option '--new' doesn't allow an argument"},
      {"no value at the end", {"--every"}, "option '--every' requires an argument"},
      {"no value after an abbreviation",
       {"--ev"},
       "option '--every' requires an argument"},
      {"no value after the short form", {"-e"}, "option requires an argument -- 'e'"},
      {"below the range", {"--every=29"}, "invalid argument '29' for '--every'" + range},
      {"above the range",
       {"-e", "86401"},
       "invalid argument '86401' for '--every'" + range},
      {"not a number", {"--every=soon"}, "invalid argument 'soon' for '--every'" + range},
      {"a unit after the number",
       {"--every=60s"},
       "invalid argument '60s' for '--every'" + range},
      {"a sign", {"--every=+60"}, "invalid argument '+60' for '--every'" + range},
      {"space before the number",
       {"--every= 60"},
       "invalid argument ' 60' for '--every'" + range},
      {"an empty value", {"--every="}, "invalid argument '' for '--every'" + range},
      {"beyond any long",
       {"--every=99999999999999999999"},
       "invalid argument '99999999999999999999' for '--every'" + range},
      // The program takes no operands: a word without dashes is a mistake too.
      {"an operand", {"new"}, "extra operand 'new'"},
      {"an operand before an option", {"new", "--new"}, "extra operand 'new'"},
      {"an option after \"--\"", {"--", "--new"}, "extra operand '--new'"},
      {"a lone dash", {"-"}, "extra operand '-'"},
      {"a mistake after help", {"--help", "--nwe"}, "unrecognized option '--nwe'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = parseCommandLine(options_, c.args);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), c.error);
  }
}

TEST_F(OptionParserTest, NamesAnOptionAsTheHelpWritesIt) {
  std::vector<std::string> names;
  for (const Option& option : options_) names.push_back(optionNames(option));
  EXPECT_EQ(names,
            (std::vector<std::string>{"-n, --new", "--no-retweets", "-e, --every=SECONDS",
                                      "--help", "--version"}));
}

TEST(HelpTextTest, WrapsToSeventyNineColumns) {
  const std::string words =
      "one two three four five six seven eight nine ten eleven twelve thirteen "
      "fourteen fifteen sixteen";
  EXPECT_EQ(wrapText(words),
            "one two three four five six seven eight nine ten eleven twelve thirteen\n"
            "fourteen fifteen sixteen\n");
  const std::string longWord(100, 'x');
  EXPECT_EQ(wrapText("a " + longWord + " b"), "a\n" + longWord + "\nb\n");
  EXPECT_EQ(
      helpColumns({{"--new", words}, {"-e, --every=SECONDS", "short"}}),
      "  --new                one two three four five six seven eight nine ten eleven\n"
      "                       twelve thirteen fourteen fifteen sixteen\n"
      "  -e, --every=SECONDS  short\n");
}

// The sources as the program's own table takes them: one at a time, each
// argument checked before anything is asked of the service.
TEST(SourceOptionsTest, TakesOneSourceAndChecksItsArgument) {
  const std::string longest(kLongestQuery, 'q');
  // 512 characters of two bytes each are still 512 characters.
  std::string longestAccented;
  for (std::size_t i = 0; i < kLongestQuery; ++i) longestAccented += "\u00e9";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Source from;
    std::string error;  // empty when the line is taken
  };
  const Case cases[] = {
      {"none: the home timeline", {"--new"}, {}, ""},
      {"mentions", {"--mentions", "--follow"}, {SourceKind::Mentions}, ""},
      {"a list", {"--list=84839422"}, {SourceKind::List, "84839422"}, ""},
      {"a thread",
       {"--thread", "1293593516040269825"},
       {SourceKind::Thread, "1293593516040269825"},
       ""},
      {"a search as given",
       {"--search=caf\u00e9 -is:retweet"},
       {SourceKind::Search, "caf\u00e9 -is:retweet"},
       ""},
      {"the longest query", {"--search=" + longest}, {SourceKind::Search, longest}, ""},
      {"the longest query in characters",
       {"--search=" + longestAccented},
       {SourceKind::Search, longestAccented},
       ""},
      {"a list id with a leading zero",
       {"--list=084839422"},
       {},
       "invalid argument '084839422' for '--list': not a list id (its digits, as in the "
       "list's address)"},
      {"a list's name",
       {"--list=friends"},
       {},
       "invalid argument 'friends' for '--list': not a list id (its digits, as in the "
       "list's address)"},
      {"a post's address",
       {"--thread=https://x.com/a/status/1"},
       {},
       "invalid argument 'https://x.com/a/status/1' for '--thread': not a post id (its "
       "digits, as in the post's address)"},
      {"a post id beyond 64 bits",
       {"--thread=18446744073709551616"},
       {},
       "invalid argument '18446744073709551616' for '--thread': not a post id (its "
       "digits, as in the post's address)"},
      {"an empty query",
       {"--search="},
       {},
       "invalid argument '' for '--search': not a query of 1 to 512 characters"},
      {"a query too long",
       {"--search=" + longest + "q"},
       {},
       "invalid argument '" + longest +
           "q' for '--search': not a query of 1 to 512 "
           "characters"},
      {"a query not in UTF-8",
       {"--search=caf\xe9"},
       {},
       "invalid argument 'caf\xe9' for '--search': not UTF-8 text"},
      {"two sources",
       {"--mentions", "--list=1"},
       {},
       "only one source at a time: --mentions and --list"},
      {"the same source twice",
       {"--search=a", "--search=b"},
       {},
       "only one source at a time: --search and --search"},
      {"a source and the bookmarks",
       {"--list=1", "--bookmarks"},
       {},
       "only one source at a time: --list and --bookmarks"},
      {"a source and a saved answer",
       {"--mentions", "--from=answer.json"},
       {},
       "option '--mentions' cannot be used with '--from'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = parseCommandLine(commandLineOptions(), c.args);
    std::optional<std::string> refused =
        line ? refusedCombination(line.value()) : std::optional(line.error());
    if (!c.error.empty()) {
      EXPECT_EQ(refused, c.error);
      continue;
    }
    ASSERT_FALSE(refused) << *refused;
    EXPECT_EQ(line.value().Run.PostsFrom, c.from);
  }
}

// The listener's defaults: each good line an option of the real table, each
// bad one said with the file and the line and left out.
TEST(DefaultsTest, TakesTheGoodLinesAndSaysTheBadOnes) {
  testing_support::TempDir dir;
  const std::filesystem::path file = dir.write(
      "config",
      "# my defaults\n"
      "rate=30\n"
      "\n"
      "  no-retweets  \n"
      "rat=30\n"
      "rate=500\n"
      "help\n"
      "max=10\r\n"
      "every=120\n");
  Defaults defaults = readDefaults(commandLineOptions(), file);
  EXPECT_EQ(defaults.Args, (std::vector<std::string>{"--rate=30", "--no-retweets",
                                                     "--max=10", "--every=120"}));
  const std::string at = file.string() + ": line ";
  EXPECT_EQ(defaults.Problems,
            (std::vector<std::string>{
                at + "5: unrecognized option '--rat=30'; the line is left out",
                at + "6: invalid argument '500' for '--rate': not a whole number from "
                     "-100 to 100; the line is left out",
                at + "7: '--help' is no default for a run; the line is left out"}));
  // The command line, after them, wins.
  std::vector<std::string> args = defaults.Args;
  args.push_back("--rate=-20");
  auto line = parseCommandLine(commandLineOptions(), args);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line.value().Run.Rate, -20);
  EXPECT_TRUE(line.value().Run.NoRetweets);
  EXPECT_EQ(line.value().Run.MaxPosts, 10u);
}

TEST(DefaultsTest, ReadsNoFileThatIsNotSmallTextAndSaysSoOnce) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  dir.write("latin1", "rate=30\n# caf\xe9\n");
  dir.write("huge", std::string(65 * 1024, '#'));
  struct Case {
    const char* name;
    std::string problem;  // after the path
  };
  const Case cases[] = {
      {"fifo", ": not a regular file; no defaults read"},
      {"latin1", ": not UTF-8 text; no defaults read"},
      {"huge", ": too large; no defaults read"},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Defaults defaults = readDefaults(commandLineOptions(), dir.path() / c.name);
    EXPECT_TRUE(defaults.Args.empty());
    std::vector<std::string> expected;
    if (!c.problem.empty()) expected.push_back((dir.path() / c.name).string() + c.problem);
    EXPECT_EQ(defaults.Problems, expected);
  }
  EXPECT_EQ(defaultsPath("/etc/xdg", "/home/a"), "/etc/xdg/tweetvox/config");
  EXPECT_EQ(defaultsPath("relative", "/home/a"), "/home/a/.config/tweetvox/config");
  EXPECT_EQ(defaultsPath(nullptr, nullptr), std::nullopt);
}

}  // namespace
