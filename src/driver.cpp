#include "driver.hpp"

#include "color.hpp"
#include "config.hpp"
#include "console.hpp"
#include "festival.hpp"
#include "terminal_text.hpp"
#include "termination.hpp"

int showTimeline(const TimelineClient& client) {
  if (!flushOut()) return 1;
  auto tweets = getTimeline(
      client, [](std::string_view notice) { printLine(std::string(notice)); });
  // Ended meanwhile: the transfer was cut short, and that is no failure to
  // report.
  if (pendingTermination() != 0) return 1;
  if (!tweets) {
    printLine("error: " + neutralizeControls(tweets.error()));
    return 1;
  }
  const Color color;
  const std::vector<Tweet>& list = tweets.value();
  Speaker speaker;
  // A termination signal stops the run after the tweet being spoken; one
  // that comes while a tweet is shown stops it before that tweet is spoken.
  for (std::size_t i = 0; i < list.size() && pendingTermination() == 0; ++i) {
    const Tweet& tweet = list[i];
    color.Cyan(neutralizeControls(tweet.User.ScreenName + ": " + tweet.Text));
    color.Green(neutralizeControls(tweet.Lang));
    // Nobody reads on: the rest is neither shown nor spoken.
    if (!flushOut()) return 1;
    if (pendingTermination() != 0) break;
    speaker.speak(tweet, i + 1 < list.size() ? &list[i + 1] : nullptr);
  }
  return 0;
}

namespace {

constexpr std::string_view kUsage =
    "Usage: tweetvox [--help | --version]\n"
    "Reads your Twitter home timeline aloud: fetches its 50 most recent tweets,\n"
    "shows each one and speaks it, English through Festival (festival --tts) and\n"
    "every other language through ./readCa.sh, then ends. Other arguments are\n"
    "ignored.\n"
    "\n"
    "Files, in the current directory:\n"
    "  twitterConfig.json  the four OAuth 1.0a credentials of your Twitter app\n"
    "  readCa.sh           speaks a tweet that is not in English\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual: man tweetvox\n";

}  // namespace

int runCommandLine(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help") {
      writeOut(kUsage);
      return flushOut() ? 0 : 1;
    }
    if (arg == "--version") {
      printLine("tweetvox " TWEETVOX_VERSION);
      return flushOut() ? 0 : 1;
    }
  }
  return runTweetvox();
}

int runTweetvox() {
  Color{}.Cyan("connecting to twitter api and getting the last tweets");
  TimelineClient client = readConfigTokensAndConnect();
  return showTimeline(client);
}
