#include "driver.hpp"

#include "color.hpp"
#include "config.hpp"
#include "console.hpp"
#include "festival.hpp"
#include "terminal_text.hpp"

int showTimeline(const TimelineClient& client) {
  if (!flushOut()) return 1;
  auto tweets = getTimeline(
      client, [](std::string_view notice) { printLine(std::string(notice)); });
  if (!tweets) {
    printLine("error: " + neutralizeControls(tweets.error()));
    return 1;
  }
  const Color color;
  for (const Tweet& tweet : tweets.value()) {
    color.Cyan(neutralizeControls(tweet.User.ScreenName + ": " + tweet.Text));
    color.Green(neutralizeControls(tweet.Lang));
    // Nobody reads on: the rest is neither shown nor spoken.
    if (!flushOut()) return 1;
    speakTweet(tweet);
  }
  return 0;
}

int runTweetvox() {
  Color{}.Cyan("connecting to twitter api and getting the last tweets");
  TimelineClient client = readConfigTokensAndConnect();
  return showTimeline(client);
}
