#include "driver.hpp"

#include "color.hpp"
#include "config.hpp"
#include "console.hpp"
#include "festival.hpp"
#include "terminal_text.hpp"

int showTimeline(const TimelineClient& client) {
  flushOut();
  auto tweets = getTimeline(client);
  if (!tweets) {
    printLine("error: " + neutralizeControls(tweets.error()));
    flushOut();
    return 1;
  }
  const Color color;
  for (const Tweet& tweet : tweets.value()) {
    color.Cyan(neutralizeControls(tweet.User.ScreenName + ": " + tweet.Text));
    color.Green(neutralizeControls(tweet.Lang));
    speakTweet(tweet);
  }
  return 0;
}

int runTweetvox() {
  Color{}.Cyan("connecting to twitter api and getting the last tweets");
  TimelineClient client = readConfigTokensAndConnect();
  return showTimeline(client);
}
