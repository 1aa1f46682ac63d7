#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/podcast_folder.hpp"
#include "service/poll_policy.hpp"
#include "service/sources.hpp"
#include "service/timeline_answer.hpp"
#include "system/result.hpp"

/// What the command line asks of a run.
struct RunOptions {
  /// "--new": only the posts newer than the newest one heard in the last
  /// such run of the same account, which the state file keeps.
  bool OnlyNew = false;
  /// "--speech-dispatcher": every post and phrase through the
  /// speech-dispatcher daemon, beside a screen reader.
  bool SpeechDispatcher = false;
  /// "--quiet": print nothing but failures; speak as ever.
  bool Quiet = false;
  /// "--rate": how fast the voices speak, -100 to 100; 0 is their own pace.
  int Rate = 0;
  /// "--follow": after the timeline, stay and read the new posts as they
  /// come, every `Every` or as often as the rate limit allows.
  bool Follow = false;
  PollDuration Every = kDefaultPollInterval;
  /// "--max": the most posts one read takes, page after page.
  std::size_t MaxPosts = kPostsAsked;
  bool NoRetweets = false;
  bool NoReplies = false;
  /// "--save": the file the run's speech is written to, instead of played;
  /// empty for none. Its extension names its format.
  std::string SaveTo{};
  /// "--podcast": the folder this run adds an episode to; empty for none.
  std::string PodcastDir{};
  /// "--keep": how many of the podcast's episodes are kept.
  std::size_t EpisodesKept = kDefaultEpisodesKept;
  /// "--client-id": the app's OAuth 2.0 client ID, for "--sign-in".
  std::string ClientId{};
  /// "--demo": the sample timeline shipped with the program instead of the
  /// service's.
  bool Demo = false;
  /// "--from": the posts of this file, a saved answer of the service,
  /// instead of the service's; empty for the service.
  std::string From{};
  /// "--mentions", "--list", "--thread", "--search": where the posts come
  /// from; the home timeline when none of them is asked for.
  Source PostsFrom{};
};

/// What the command line asks the program to do.
enum class Command { Run, Help, Version, SignIn, SignOut };

/// A command line as read.
struct CommandLine {
  Command Does = Command::Run;
  RunOptions Run;
  /// Whether "--every" was given, which only "--follow" takes.
  bool EveryGiven = false;
  /// Why the options together cannot be had, worded as the line to print;
  /// empty while they can. An option's effect sets it.
  std::string Refused{};
};

/// What an option does to the command line, given its argument (empty for
/// an option that takes none): nothing when it is done, or why the argument
/// is refused ("not a whole number from 1 to 200").
using OptionEffect =
    std::function<std::optional<std::string>(CommandLine&, std::string_view argument)>;

/// One option of the command line.
struct Option {
  /// Its long name, without "--".
  std::string_view Name{};
  /// Its short form, or 0 for none.
  char Letter = 0;
  /// How the help names its argument ("SECONDS"); empty when it takes none.
  std::string_view Argument{};
  /// What it does, as `--help`, the manual and the README say it.
  std::string_view Help{};
  OptionEffect Effect{};
};

/// An option that asks for `command` instead of a run; the first such
/// option on a command line wins.
OptionEffect asksFor(Command command);

/// An option that turns `field` on.
OptionEffect turnsOn(bool RunOptions::*field);

/// An option whose argument is a whole number from `min` to `max`, which is
/// handed to `store`.
OptionEffect takesWholeNumber(long min, long max,
                              std::function<void(CommandLine&, long)> store);

/// An option whose argument is a number of seconds from `min` to `max`,
/// whole or with up to three decimals ("0.25"), handed to `store` in
/// milliseconds.
OptionEffect takesSeconds(
    std::chrono::milliseconds min, std::chrono::milliseconds max,
    std::function<void(CommandLine&, std::chrono::milliseconds)> store);

/// How a run ended, for `main` alone to turn into the exit status.
enum class RunEnd {
  /// All was heard (an empty timeline too), the listener quit, or the help
  /// or the version was printed.
  Done,
  /// It failed, after saying why, or nobody read its output.
  Failed,
  /// A termination signal ended it, on whichever path.
  Terminated,
  /// The command line could not be read.
  CommandLineRefused,
};
/// An option that asks for the source `kind` instead of the home timeline,
/// its argument checked as `refusedArgument` checks it; a second source on
/// the same command line is refused.
OptionEffect takesSource(SourceKind kind);

/// Every option, in the order the help lists them.
const std::vector<Option>& commandLineOptions();

/// Reads `args` (the program's name left out) against `options` as GNU
/// programs read their command lines with getopt_long: "--name=VALUE" and
/// "--name VALUE", a unique abbreviation of a long name, short options
/// alone or together ("-fq"), and "--" before operands. The program takes
/// no operands. A failure is the line to print after "tweetvox: ", worded as
/// getopt words it ("unrecognized option '--nwe'").
Result<CommandLine> parseCommandLine(const std::vector<Option>& options,
                                     const std::vector<std::string>& args);

/// Why the options of `line` do not go together, worded as the rest of
/// `parseCommandLine`'s failures ("option '--every' needs '--follow'"); none
/// when they do.
std::optional<std::string> refusedCombination(const CommandLine& line);

/// What a file of defaults gives: the options of its good lines, as a
/// command line writes them ("--rate=30"), and one line for each problem.
struct Defaults {
  std::vector<std::string> Args;
  std::vector<std::string> Problems;
};

/// The defaults in `path`: one long option a line without its dashes
/// ("rate=30", "no-retweets"), blank lines and lines that start with "#"
/// aside. Read as a small file (a regular file of at most 64 KiB, UTF-8);
/// one that cannot be read gives one problem and no options, and a line
/// that is no option `options` takes for a run gives one problem naming the
/// file and the line, and is left out. No file, no defaults.
Defaults readDefaults(const std::vector<Option>& options,
                      const std::filesystem::path& path);

/// Where the listener's defaults are: $XDG_CONFIG_HOME/tweetvox/config (an
/// absolute XDG_CONFIG_HOME), else ~/.config/tweetvox/config; none without
/// either.
std::optional<std::filesystem::path> defaultsPath(const char* configHome,
                                                  const char* home);

/// An option as the help writes it: "--new", "-f, --follow",
/// "--every=SECONDS".
std::string optionNames(const Option& option);

/// `text` in lines of at most 79 columns, each ending in a line feed.
std::string wrapText(std::string_view text);

/// Two columns of a help text, each row's name indented by two spaces and
/// its text beside it, wrapped to 79 columns under the text's column.
std::string helpColumns(
    const std::vector<std::pair<std::string, std::string_view>>& rows);
