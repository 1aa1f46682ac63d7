#include "driver.hpp"

#include <unistd.h>

#include <cstdio>

#include "playback/speaker.hpp"
#include "service/config.hpp"
#include "service/state_file.hpp"
#include "service/timeline_answer.hpp"
#include "speech/emoji_names.hpp"
#include "speech/festival.hpp"
#include "speech/speech_dispatcher.hpp"
#include "speech/status_phrases.hpp"
#include "system/console.hpp"
#include "system/signals.hpp"
#include "terminal/color.hpp"
#include "terminal/keys.hpp"
#include "terminal/listening.hpp"
#include "terminal/terminal_text.hpp"

namespace {

// One line, whatever the service or the network put in the reason.
void printErrorLine(std::string_view reason) {
  printFailureLine("error: " + neutralizeControls(reason, LineBreaks::Replace));
}

// Opens what "--new" kept of the account, saying what cannot be read or
// kept.
NewPostsState openNewPostsState(std::string_view accessToken) {
  auto opened = NewPostsState::open(accessToken);
  for (const Failure& problem : opened.Problems) printErrorLine(problem.Message);
  return std::move(opened.State);
}

// Keeps the newest of the posts heard, unless a run kept a newer one.
void keepNewestHeard(const NewPostsState& state, const std::vector<Tweet>& heard) {
  if (auto kept = state.heard(heard); !kept) printErrorLine(kept.error());
}

// The way in only saves requests: one that cannot be kept costs the next
// run the longer way, as every run took before, and is not worth a line.
void keepRoute(const RememberedRoute& remembered,
               const std::optional<TimelineRoute>& learnt) {
  if (learnt) (void)remembered.keep(learnt->V2UserId);
}

// The text of a tweet's header, safe to print. A retweet's own text is cut
// short; its original is shown whole, when the service sent it with its
// author.
std::string shownText(const Tweet& tweet) {
  const auto& original = tweet.Retweeted;
  if (original && !original->ScreenName.empty() && !original->Text.empty()) {
    return "RT @" + neutralizeControls(original->ScreenName, LineBreaks::Replace) + ": " +
           neutralizeControls(original->Text);
  }
  return neutralizeControls(tweet.Text);
}

}  // namespace

int showTimeline(const TimelineClient& client, const RunOptions& options,
                 Speaker* given) {
  std::optional<NewPostsState> onlyNew;
  if (options.OnlyNew) onlyNew = openNewPostsState(client.credentials().AccessTokenKey);
  if (!flushOut()) return 1;
  std::optional<SpeechDispatcher> dispatcher;
  std::optional<Speaker> own;
  Speaker& speaker = given != nullptr ? *given : own.emplace();
  speaker.setRate(options.Rate);
  if (options.SpeechDispatcher) {
    auto opened = SpeechDispatcher::open("tweetvox");
    if (opened) {
      dispatcher.emplace(std::move(opened.value()));
      speaker.speakThrough(&*dispatcher);
    } else {
      printErrorLine(
          opened.error() +
          "; speaking with festival and readCa.sh instead (the daemon is in the "
          "package speech-dispatcher)");
      if (!flushOut()) return 1;
    }
  }
  const bool beside = dispatcher.has_value();
  // Why the run ends is heard too, once its line is shown.
  const std::string language = listenerLanguage();
  auto say = [&](const StatusReport& report) {
    if (!flushOut() || pendingTermination() != 0) return;
    speaker.sayPhrase(statusSentence(report, language), language);
  };
  // Loading while the request is in flight, the first English tweet's voice
  // and the emoji names are ready as soon as the answer is read. The names
  // (English is every voice's fallback) only for a voice that will say them.
  bool englishVoice = speaker.startEnglishVoiceAhead();
  if (englishVoice || beside || festivalCaInstalled()) {
    EmojiNames::installed().preloadEnglish();
  }
  // Keys typed while the timeline is on its way are not shown, and they
  // count once a tweet is spoken; Ctrl-Z stops the program meanwhile too.
  ListeningSession session(STDIN_FILENO);
  ApiEndpoint endpoint = client.endpoint();
  endpoint.Connection.Cancelled = [&session] {
    session.suspendIfAsked();
    return pendingTermination() != 0;
  };
  const auto route = RememberedRoute::open(client.credentials().AccessTokenKey);
  auto fetched = getTimeline(
      TimelineClient(client.credentials(), std::move(endpoint)),
      [](std::string_view notice) { printLine(std::string(notice)); },
      onlyNew ? onlyNew->askAfter() : "", route.v2UserId());
  // Ended meanwhile: the transfer was cut short, and that is no failure to
  // report.
  if (pendingTermination() != 0) return 1;
  keepRoute(route, fetched.Route);
  auto& tweets = fetched.Posts;
  if (!tweets) {
    printErrorLine(tweets.error());
    say(reportOfTimelineFailure(tweets.error()));
    return 1;
  }
  const Color color;
  const std::vector<Tweet>& list = tweets.value();
  if (onlyNew && list.empty()) {
    printLine("no new tweets");
    say({RunOutcome::NoNewTweets});
  } else if (list.empty()) {
    say({RunOutcome::EmptyTimeline});
  }
  // A termination signal stops the run after the tweet being spoken; one
  // that comes while a tweet is shown stops it before that tweet is spoken.
  for (std::size_t i = 0; i < list.size() && pendingTermination() == 0;) {
    const Tweet& tweet = list[i];
    // Beside a screen reader, which would read the lines over the post.
    if (!beside) {
      color.Cyan(neutralizeControls(tweet.User.ScreenName, LineBreaks::Replace) + ": " +
                 shownText(tweet));
      color.Green(neutralizeControls(tweet.Lang, LineBreaks::Replace));
    }
    // Nobody reads on: the rest is neither shown nor spoken.
    if (!flushOut()) return 1;
    if (pendingTermination() != 0) break;
    switch (
        speaker.speak(tweet, i + 1 < list.size() ? &list[i + 1] : nullptr, &session)) {
      case PlaybackEnd::Quit:
        // Not all was heard: the state is left for the next "--new" run.
        return 0;
      case PlaybackEnd::Previous:
        // Before the first tweet there is none: the first is read again.
        if (i > 0) --i;
        break;
      case PlaybackEnd::Terminated:
        break;
      case PlaybackEnd::VoiceFinished:
      case PlaybackEnd::Next:
      case PlaybackEnd::TimerDue:
        ++i;
        break;
    }
  }
  // Every tweet has been shown and spoken: the next "--new" run starts
  // after them. A run ended sooner keeps the old id, so nothing unheard
  // is skipped.
  if (onlyNew && pendingTermination() == 0) keepNewestHeard(*onlyNew, list);
  if (!list.empty()) say({RunOutcome::EndOfTimeline});
  return 0;
}

namespace {

// The help, from the tables of options and keys it lists.
std::string usage() {
  std::vector<std::pair<std::string, std::string_view>> options;
  for (const Option& option : commandLineOptions()) {
    options.emplace_back(optionNames(option), option.Help);
  }
  std::vector<std::pair<std::string, std::string_view>> keys;
  for (const KeyBinding& binding : kKeyBindings) {
    keys.emplace_back(keyNames(binding), binding.Help);
  }
  return "Usage: tweetvox [OPTION]...\n" +
         wrapText("Reads your Twitter home timeline aloud: fetches its " +
                  std::to_string(kPostsAsked) +
                  " most recent tweets, shows each one and speaks it, then ends. "
                  "English tweets are spoken by") +
         "  " + englishVoiceCommand() + "\n" +
         "and every other language by ./readCa.sh.\n"
         "\n"
         "Files, in the current directory:\n" +
         helpColumns({{"twitterConfig.json",
                       "the four OAuth 1.0a credentials of your Twitter app"},
                      {"readCa.sh", "speaks a tweet that is not in English"}}) +
         "\n"
         "Options:\n" +
         helpColumns(options) +
         "\n"
         "Keys, while a tweet is spoken, when standard input is a terminal:\n" +
         helpColumns(keys) +
         "Ctrl-Z stops the voice with tweetvox, and fg lets both go on.\n"
         "\n" +
         wrapText(
             "The newest tweet heard with --new and, for an app that API v1.1 "
             "refuses, the account's way in to API v2 are kept in "
             "$XDG_STATE_HOME/tweetvox/ (by default ~/.local/state/tweetvox/), one "
             "file per account.") +
         "\n"
         "The manual: man tweetvox\n";
}

// Where a command line is refused, as getopt's programs say it.
void refuseCommandLine(std::string_view reason) {
  std::string lines = "tweetvox: " + std::string(reason) +
                      "\nTry 'tweetvox --help' for more information.\n";
  // Nothing better to do when even standard error cannot be written: the
  // exit status still says it.
  (void)std::fwrite(lines.data(), 1, lines.size(), stderr);
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args) {
  auto line = parseCommandLine(commandLineOptions(), args);
  if (!line) {
    refuseCommandLine(line.error());
    return 2;
  }
  switch (line.value().Does) {
    case Command::Help:
      writeOut(usage());
      return flushOut() ? 0 : 1;
    case Command::Version:
      printLine("tweetvox " TWEETVOX_VERSION);
      return flushOut() ? 0 : 1;
    case Command::Run:
      break;
  }
  return runTweetvox(line.value().Run);
}

int runTweetvox(const RunOptions& options) {
  if (options.Quiet) setPrinting(Printing::FailuresOnly);
  // Festival loads while the credentials are read and the request is in
  // flight, so that a slow link hides its load. Through the daemon, no
  // Festival speaks.
  std::optional<Speaker> early;
  if (!options.SpeechDispatcher) {
    early.emplace();
    early->setRate(options.Rate);
    early->startEnglishVoiceAhead();
  }
  Color{}.Cyan("connecting to twitter api and getting the last tweets");
  TimelineClient client = readConfigTokensAndConnect();
  return showTimeline(client, options, early ? &*early : nullptr);
}
