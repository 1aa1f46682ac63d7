#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <variant>

#include "system/small_file.hpp"
#include "system/unicode_text.hpp"

#include "audio/audio_file.hpp"

namespace {

// getopt_long's value for an option without a short form: past every byte,
// so that no letter is taken for it.
constexpr int kNoLetter = 0x100;

int getoptValue(const std::vector<Option>& options, const Option& option) {
  if (option.Letter != 0) return static_cast<unsigned char>(option.Letter);
  return kNoLetter + static_cast<int>(&option - options.data());
}

const Option* optionOfValue(const std::vector<Option>& options, int value) {
  for (const Option& option : options) {
    if (getoptValue(options, option) == value) return &option;
  }
  return nullptr;
}

std::string inQuotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

std::string longName(const Option& option) {
  return "--" + std::string(option.Name);
}

// getopt found no one option for a long one: none has its name, or several
// begin with it.
Failure unknownLongOption(const std::vector<Option>& options, std::string_view arg) {
  std::string_view name = arg.substr(2);
  name = name.substr(0, name.find('='));
  std::string possibilities;
  int matches = 0;
  for (const Option& option : options) {
    if (option.Name.starts_with(name)) {
      possibilities += " " + inQuotes(longName(option));
      ++matches;
    }
  }
  if (matches > 1) {
    return Failure{"option " + inQuotes(arg) +
                   " is ambiguous; possibilities:" + possibilities};
  }
  return Failure{"unrecognized option " + inQuotes(arg)};
}

// "0.25" as 250 ms: digits, and up to three after a point.
std::optional<std::chrono::milliseconds> milliseconds(std::string_view text) {
  std::size_t point = std::min(text.find('.'), text.size());
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point < text.size() ? text.substr(point + 1) : "";
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 9 || fraction.size() > 3 || !digits(whole) ||
      !digits(fraction) || (point < text.size() && fraction.empty())) {
    return std::nullopt;
  }
  long count = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), count);
  for (std::size_t i = 0; i < 3; ++i)
    count = count * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return std::chrono::milliseconds{count};
}

std::optional<long> wholeNumber(std::string_view text) {
  long number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

// Greedy, at spaces; a word longer than a line has a line of its own.
std::string wrapped(std::string_view text, std::size_t firstIndent, std::size_t indent) {
  constexpr std::size_t kLastColumn = 79;
  std::string lines(firstIndent, ' ');
  std::size_t column = firstIndent;
  bool lineEmpty = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!lineEmpty && column + 1 + word.size() > kLastColumn) {
      lines += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      lines += ' ';
      ++column;
    }
    lines += word;
    column += word.size();
    lineEmpty = false;
  }
  return lines + "\n";
}

}  // namespace

OptionEffect asksFor(Command command) {
  return [command](CommandLine& line, std::string_view) -> std::optional<std::string> {
    if (line.Does == Command::Run) line.Does = command;
    return std::nullopt;
  };
}

OptionEffect turnsOn(bool RunOptions::*field) {
  return [field](CommandLine& line, std::string_view) -> std::optional<std::string> {
    line.Run.*field = true;
    return std::nullopt;
  };
}

OptionEffect takesWholeNumber(long min, long max,
                              std::function<void(CommandLine&, long)> store) {
  return [min, max, store = std::move(store)](
             CommandLine& line, std::string_view argument) -> std::optional<std::string> {
    auto number = wholeNumber(argument);
    if (!number || *number < min || *number > max) {
      return "not a whole number from " + std::to_string(min) + " to " +
             std::to_string(max);
    }
    store(line, *number);
    return std::nullopt;
  };
}

OptionEffect takesSeconds(
    std::chrono::milliseconds min, std::chrono::milliseconds max,
    std::function<void(CommandLine&, std::chrono::milliseconds)> store) {
  return [min, max, store = std::move(store)](
             CommandLine& line, std::string_view argument) -> std::optional<std::string> {
    auto duration = milliseconds(argument);
    if (!duration || *duration < min || *duration > max) {
      auto seconds = [](std::chrono::milliseconds d) {
        std::string text = std::to_string(d.count() / 1000);
        if (d.count() % 1000 != 0) {
          std::string fraction = std::to_string(1000 + d.count() % 1000).substr(1);
          text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
        }
        return text;
      };
      return "not a number of seconds from " + seconds(min) + " to " + seconds(max);
    }
    store(line, *duration);
    return std::nullopt;
  };
}

OptionEffect takesSource(SourceKind kind) {
  return
      [kind](CommandLine& line, std::string_view argument) -> std::optional<std::string> {
        if (auto refused = refusedArgument(kind, argument)) return refused;
        const SourceKind asked = line.Run.PostsFrom.Kind;
        if (asked != SourceKind::HomeTimeline && line.Refused.empty()) {
          line.Refused = "only one source at a time: --" +
                         std::string(sourceRow(asked).Option) + " and --" +
                         std::string(sourceRow(kind).Option);
        }
        line.Run.PostsFrom = {kind, std::string(argument)};
        return std::nullopt;
      };
}

const std::vector<Option>& commandLineOptions() {
  static const std::vector<Option> options = {
      {.Name = "new",
       .Help = "only the tweets newer than the newest one heard in the last --new run "
               "of this account from the same source",
       .Effect = turnsOn(&RunOptions::OnlyNew)},
      {.Name = "speech-dispatcher",
       .Help =
           "speak through the speech-dispatcher daemon, never over a screen reader "
           "that uses it; only error lines are printed, so that it does not read "
           "again what is said",
       .Effect = turnsOn(&RunOptions::SpeechDispatcher)},
      {.Name = "quiet",
       .Help = "print nothing but errors, and speak as ever: for a screen reader's user "
               "who keeps tweetvox's own voices",
       .Effect = turnsOn(&RunOptions::Quiet)},
      {.Name = "rate",
       .Argument = "PERCENT",
       .Help =
           "how fast to speak, from -100 (half the voices' own pace) to 100 (two and a "
           "half times it); 0, their own, is the default",
       .Effect = takesWholeNumber(
           -100, 100,
           [](CommandLine& line, long rate) { line.Run.Rate = static_cast<int>(rate); })},
      {.Name = "follow",
       .Letter = 'f',
       .Help = "after the timeline, stay and read the new posts as they come, oldest "
               "first, until q or a signal",
       .Effect = turnsOn(&RunOptions::Follow)},
      {.Name = "every",
       .Argument = "SECONDS",
       .Help = "with --follow, ask for new posts every SECONDS (default 60; 0.001 to "
               "86400), or less often when the service's rate limit asks it",
       .Effect = takesSeconds(std::chrono::milliseconds{1}, std::chrono::hours{24},
                              [](CommandLine& line, std::chrono::milliseconds every) {
                                line.Run.Every = every;
                                line.EveryGiven = true;
                              })},
      {.Name = "max",
       .Argument = "N",
       .Help = "read up to N posts (default 50, at most 800), page after page, and say "
               "when newer ones were left unread",
       .Effect = takesWholeNumber(1, static_cast<long>(kMostPostsRead),
                                  [](CommandLine& line, long most) {
                                    line.Run.MaxPosts = static_cast<std::size_t>(most);
                                  })},
      {.Name = "no-retweets",
       .Help = "leave out retweets",
       .Effect = turnsOn(&RunOptions::NoRetweets)},
      {.Name = "no-replies",
       .Help = "leave out replies",
       .Effect = turnsOn(&RunOptions::NoReplies)},
      {.Name = "save",
       .Argument = "FILE",
       .Help = "write what would be heard into FILE instead of playing it, with a mark "
               "where each post begins; its extension says how: .opus or .ogg (Ogg "
               "Opus), .mp3, .flac or .wav",
       .Effect = [](CommandLine& line,
                    std::string_view file) -> std::optional<std::string> {
         if (file.empty() || !audioFormatOf(std::string(file)))
           return "not a file name ending in .opus, .ogg, .mp3, .flac or .wav";
         line.Run.SaveTo = std::string(file);
         return std::nullopt;
       }},
      {.Name = "podcast",
       .Argument = "DIR",
       .Help = "save the run as an episode of a podcast in DIR (an MP3 file named by the "
               "date and time) and write DIR/feed.xml anew, its RSS feed, for a podcast "
               "app to follow",
       .Effect = [](CommandLine& line,
                    std::string_view dir) -> std::optional<std::string> {
         if (dir.empty()) return "not a folder";
         line.Run.PodcastDir = std::string(dir);
         return std::nullopt;
       }},
      {.Name = "keep",
       .Argument = "N",
       .Help = "with --podcast, keep the newest N episodes (default 30, at most 1000) and "
               "remove the older ones",
       .Effect = takesWholeNumber(1, 1000,
                                  [](CommandLine& line, long kept) {
                                    line.Run.EpisodesKept = static_cast<std::size_t>(kept);
                                  })},
      {.Name = "bookmarks",
       .Help = "read the account's bookmarks instead of its home timeline (signed in "
               "with --sign-in only)",
       .Effect = takesSource(SourceKind::Bookmarks)},
      {.Name = "sign-in",
       .Help = "sign in to the account in a browser, with OAuth 2.0, and keep its "
               "tokens for the runs that have no twitterConfig.json",
       .Effect = asksFor(Command::SignIn)},
      {.Name = "client-id",
       .Argument = "ID",
       .Help = "with --sign-in, the OAuth 2.0 client ID of your app",
       .Effect = [](CommandLine& line, std::string_view id) -> std::optional<std::string> {
         if (id.empty() || id.size() > 256 ||
             !std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
           return "not a client ID";
         }
         line.Run.ClientId = std::string(id);
         return std::nullopt;
       }},
      {.Name = "sign-out",
       .Help = "revoke the signed-in account's tokens at the service and forget them",
       .Effect = asksFor(Command::SignOut)},
      {.Name = "demo",
       .Help = "read a sample timeline shipped with tweetvox through the voices, with "
               "every key, and make no request: no account needed",
       .Effect = turnsOn(&RunOptions::Demo)},
      {.Name = "from",
       .Argument = "FILE",
       .Help = "read the posts of FILE, a saved answer of the service (API v1.1 or v2), "
               "instead of asking the service",
       .Effect = [](CommandLine& line,
                    std::string_view file) -> std::optional<std::string> {
         if (file.empty()) return "not a file name";
         line.Run.From = std::string(file);
         return std::nullopt;
       }},
      {.Name = "mentions",
       .Help = "read the posts that mention you instead of the home timeline",
       .Effect = takesSource(SourceKind::Mentions)},
      {.Name = "list",
       .Argument = sourceRow(SourceKind::List).Argument,
       .Help = "read the posts of the list ID (the digits at the end of its address) "
               "instead of the home timeline",
       .Effect = takesSource(SourceKind::List)},
      {.Name = "thread",
       .Argument = sourceRow(SourceKind::Thread).Argument,
       .Help = "read the conversation that the post POST_ID (the digits at the end of "
               "its address) belongs to, from its first post on, oldest first; the "
               "service finds the replies of the last 7 days only",
       .Effect = takesSource(SourceKind::Thread)},
      {.Name = "search",
       .Argument = sourceRow(SourceKind::Search).Argument,
       .Help = "read the posts of the last 7 days that match QUERY (up to 512 "
               "characters, in the service's search syntax) instead of the home timeline",
       .Effect = takesSource(SourceKind::Search)},
      {.Name = "help",
       .Letter = 'h',
       .Help = "print a short usage text and exit",
       .Effect = asksFor(Command::Help)},
      {.Name = "version",
       .Letter = 'V',
       .Help = "print the version and exit",
       .Effect = asksFor(Command::Version)},
  };
  return options;
}

Result<CommandLine> parseCommandLine(const std::vector<Option>& options,
                                     const std::vector<std::string>& args) {
  // A leading ':' has getopt tell a missing argument (':') from an unknown
  // option ('?').
  std::string letters = ":";
  std::vector<std::string> names;
  names.reserve(options.size());
  std::vector<option> longOptions;
  for (const Option& option : options) {
    int hasArgument = option.Argument.empty() ? no_argument : required_argument;
    if (option.Letter != 0) {
      letters += option.Letter;
      if (hasArgument == required_argument) letters += ':';
    }
    names.emplace_back(option.Name);
    longOptions.push_back(
        {names.back().c_str(), hasArgument, nullptr, getoptValue(options, option)});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // An argv as main has it, the program's name first; getopt reorders its
  // pointers, never the strings.
  std::vector<std::string> strings = {"tweetvox"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& string : strings) argv.push_back(string.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());

  // 0, not 1: glibc forgets what it kept of an earlier command line.
  optind = 0;
  opterr = 0;
  CommandLine line;
  for (;;) {
    int value =
        getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), nullptr);
    if (value == -1) break;
    const Option* option =
        optionOfValue(options, value == '?' || value == ':' ? optopt : value);
    if (value == ':') {
      // Short ("-e") or long, as it was written; getopt has moved past it.
      if (std::string_view(argv[optind - 1]).starts_with("--")) {
        return Failure{"option " + inQuotes(longName(*option)) + " requires an argument"};
      }
      return Failure{"option requires an argument -- " +
                     inQuotes(std::string(1, static_cast<char>(optopt)))};
    }
    if (value == '?') {
      if (optopt == 0) return unknownLongOption(options, argv[optind - 1]);
      if (option == nullptr) {
        return Failure{"invalid option -- " +
                       inQuotes(std::string(1, static_cast<char>(optopt)))};
      }
      return Failure{"option " + inQuotes(longName(*option)) +
                     " doesn't allow an argument"};
    }
    std::string argument = optarg != nullptr ? optarg : "";
    if (auto refused = option->Effect(line, argument)) {
      return Failure{"invalid argument " + inQuotes(argument) + " for " +
                     inQuotes(longName(*option)) + ": " + *refused};
    }
    if (!line.Refused.empty()) return Failure{line.Refused};
  }
  if (optind < argc) return Failure{"extra operand " + inQuotes(argv[optind])};
  if (line.Does == Command::Run &&
      (!line.Run.SaveTo.empty() || !line.Run.PodcastDir.empty())) {
    std::string saving = line.Run.SaveTo.empty() ? "'--podcast'" : "'--save'";
    if (!line.Run.SaveTo.empty() && !line.Run.PodcastDir.empty()) {
      return Failure{"'--save' cannot be used with '--podcast': an episode is a file of "
                     "its own"};
    }
    if (line.Run.Follow) {
      return Failure{saving +
                     " cannot be used with '--follow': the file would never be whole"};
    }
    if (line.Run.SpeechDispatcher) {
      return Failure{saving +
                     " cannot be used with '--speech-dispatcher': the daemon only plays "
                     "speech, it cannot write it to a file"};
    }
  }
  return line;
}

std::optional<std::string> refusedCombination(const CommandLine& line) {
  // Asked for the help or the version, nothing else is done anyway.
  if (line.Does != Command::Run) return std::nullopt;
  if (line.EveryGiven && !line.Run.Follow) return "option '--every' needs '--follow'";
  if (!line.Run.ClientId.empty()) return "option '--client-id' needs '--sign-in'";
  if (const SourceRow& row = sourceRow(line.Run.PostsFrom.Kind);
      row.NotByPost && (line.Run.OnlyNew || line.Run.Follow)) {
    return "option '--" + std::string(row.Option) +
           "' cannot be used with '--new' or '--follow': " + std::string(row.Option) +
           " come in the order they were made, not by post";
  }
  const RunOptions& run = line.Run;
  // A timeline that is not the service's has nothing new to ask for.
  for (auto [given, name] : {std::pair{run.Demo, "'--demo'"},
                             std::pair{!run.From.empty(), "'--from'"}}) {
    if (!given) continue;
    if (run.OnlyNew) return std::string("option ") + name + " cannot be used with '--new'";
    if (run.Follow)
      return std::string("option ") + name + " cannot be used with '--follow'";
  }
  if (run.Demo && !run.From.empty()) return "option '--demo' cannot be used with '--from'";
  // One source at a time, and a source is the service's.
  if (run.PostsFrom.Kind != SourceKind::HomeTimeline) {
    const std::string source =
        "option '--" + std::string(sourceRow(run.PostsFrom.Kind).Option) + "'";
    if (run.Demo) return source + " cannot be used with '--demo'";
    if (!run.From.empty()) return source + " cannot be used with '--from'";
  }
  return std::nullopt;
}

Defaults readDefaults(const std::vector<Option>& options,
                      const std::filesystem::path& path) {
  constexpr std::size_t kMostDefaultsBytes = 64 * 1024;
  Defaults defaults;
  SmallFile file = readSmallFile(path, kMostDefaultsBytes);
  if (auto* failure = std::get_if<FileFailure>(&file)) {
    if (failure->Cause != FileCause::Missing) {
      defaults.Problems.push_back(failure->Message + "; no defaults read");
    }
    return defaults;
  }
  std::string_view content = std::get<std::string>(file);
  if (!isUtf8(content) || content.find('\0') != std::string_view::npos) {
    defaults.Problems.push_back(path.string() + ": not UTF-8 text; no defaults read");
    return defaults;
  }
  std::size_t number = 0;
  while (std::optional<std::string_view> next = nextLine(content)) {
    ++number;
    std::string_view line = *next;
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    const std::string arg = "--" + std::string(line);
    auto alone = parseCommandLine(options, {arg});
    std::optional<std::string> refused;
    // A file keeps an option's whole name: an abbreviation that is unique
    // today is another option's tomorrow.
    const std::string_view name = line.substr(0, line.find('='));
    if (std::none_of(options.begin(), options.end(),
                     [&](const Option& option) { return option.Name == name; })) {
      refused = "unrecognized option " + inQuotes(arg);
    } else if (!alone) {
      refused = alone.error();
    } else if (alone.value().Does != Command::Run) {
      refused = "'" + arg + "' is no default for a run";
    }
    if (refused) {
      defaults.Problems.push_back(path.string() + ": line " + std::to_string(number) +
                                  ": " + *refused + "; the line is left out");
      continue;
    }
    defaults.Args.push_back(arg);
  }
  return defaults;
}

std::optional<std::filesystem::path> defaultsPath(const char* configHome,
                                                  const char* home) {
  std::filesystem::path base;
  if (configHome != nullptr && std::filesystem::path(configHome).is_absolute()) {
    base = configHome;
  } else if (home != nullptr && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "tweetvox" / "config";
}

std::string optionNames(const Option& option) {
  std::string names;
  if (option.Letter != 0) names = "-" + std::string(1, option.Letter) + ", ";
  names += longName(option);
  if (!option.Argument.empty()) names += "=" + std::string(option.Argument);
  return names;
}

std::string wrapText(std::string_view text) {
  return wrapped(text, 0, 0);
}

std::string helpColumns(
    const std::vector<std::pair<std::string, std::string_view>>& rows) {
  std::size_t widest = 0;
  for (const auto& [name, text] : rows) widest = std::max(widest, name.size());
  const std::size_t column = 2 + widest + 2;
  std::string lines;
  for (const auto& [name, text] : rows) {
    std::string start = "  " + name + std::string(column - 2 - name.size(), ' ');
    lines += start + wrapped(text, column, column).substr(column);
  }
  return lines;
}
