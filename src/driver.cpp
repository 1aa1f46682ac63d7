#include "driver.hpp"

#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <span>
#include "audio/podcast_folder.hpp"
#include "audio/speech_recording.hpp"
#include "playback/playback_loop.hpp"
#include "sign_in.hpp"
#include "playback/speaker.hpp"
#include "service/config.hpp"
#include "service/mute_list.hpp"
#include "service/oauth2.hpp"
#include "service/poll_policy.hpp"
#include "service/post_id.hpp"
#include "service/saved_answer.hpp"
#include "service/state_file.hpp"
#include "service/timeline_answer.hpp"
#include "system/console.hpp"
#include "system/signals.hpp"
#include "terminal/color.hpp"
#include "terminal/keys.hpp"
#include "terminal/listening.hpp"
#include "terminal/terminal_text.hpp"
#include "voices/festival.hpp"
#include "voices/speech_dispatcher.hpp"
#include "wording/announcement.hpp"
#include "wording/catalogue.hpp"
#include "wording/emoji_names.hpp"
#include "wording/status_phrases.hpp"

namespace {

// One line, whatever the service or the network put in the reason.
void printErrorLine(std::string_view reason) {
  printFailureLine("error: " + neutralizeControls(reason, LineBreaks::Replace));
}

// Opens what "--new" kept of the account for `source`, saying what cannot
// be read or kept.
NewPostsState openNewPostsState(std::string_view accessToken, const Source& source) {
  auto key = stateKeyOf(source);
  auto opened = key ? NewPostsState::open(accessToken, *key)
                    : NewPostsState::open(Failure{"OpenSSL could not hash the query"});
  for (const Failure& problem : opened.Problems) printErrorLine(problem.Message);
  return std::move(opened.State);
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

// The listener's mute list; an empty one, after its line, when it cannot be
// used.
MuteList readListenersMuteList() {
  auto path = muteListPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!path) return {};
  auto list = readMuteList(*path);
  if (!list) {
    printErrorLine(list.error());
    return {};
  }
  if (std::string ignored = ignoredEntriesLine(list.value(), *path); !ignored.empty())
    printErrorLine(ignored);
  return std::move(list.value());
}

// "1 muted post", "2 muted posts".
std::string mutedPosts(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " muted post" : " muted posts");
}

// How a list of posts went by.
enum class Heard { All, Quit, Terminated, OutputClosed };

// What is done with each post heard to its end, or passed over with n.
using HeardPost = std::function<void(const Tweet&)>;

// Where the listener is, for the key that asks it: a post of a list, or the
// wait for the next check.
struct Whereabouts {
  const Tweet* Post = nullptr;
  std::size_t Position = 0;
  std::size_t Total = 0;
  // When the next check is ("15:05"), while waiting.
  std::string NextCheck{};
};

// What is said for a key that asks something, with where the listener is.
using AskedKey = std::function<void(Key, const Whereabouts&)>;

// The keys as the help lists them, from the one table.
std::vector<std::pair<std::string, std::string_view>> keyRows() {
  std::vector<std::pair<std::string, std::string_view>> keys;
  for (const KeyBinding& binding : kKeyBindings) {
    keys.emplace_back(keyNames(binding), binding.Help);
  }
  return keys;
}

// The phrase that says a key, for each of the table's actions.
std::string_view keyPhrase(Key key) {
  switch (key) {
    case Key::PauseOrResume:
      return "keySpace";
    case Key::Next:
      return "keyNext";
    case Key::Previous:
      return "keyPrevious";
    case Key::Quit:
      return "keyQuit";
    case Key::Faster:
      return "keyFaster";
    case Key::Slower:
      return "keySlower";
    case Key::Help:
      return "keyHelp";
    case Key::WhereAmI:
      return "keyWhere";
  }
  return "keyHelp";
}

// How long ago the post `id` was posted, in `language`: the service's ids
// hold the time they were made, in milliseconds since its epoch.
SaidPhrase postedAgo(std::string_view id, std::string_view language) {
  constexpr std::uint64_t kIdEpochMs = 1288834974657;
  std::uint64_t value = 0;
  std::from_chars(id.data(), id.data() + id.size(), value);
  const auto postedMs = static_cast<std::int64_t>((value >> 22) + kIdEpochMs);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::int64_t minutes = std::max<std::int64_t>(0, (nowMs - postedMs) / 60000);
  if (minutes < 1) return sayPhrase("justNow", language);
  if (minutes < 60)
    return sayPhrase("minutesAgo", language, {{"count", static_cast<std::size_t>(minutes)}});
  if (minutes < 24 * 60) {
    return sayPhrase("hoursAgo", language,
                     {{"count", static_cast<std::size_t>(minutes / 60)}});
  }
  return sayPhrase("daysAgo", language,
                   {{"count", static_cast<std::size_t>(minutes / (24 * 60))}});
}

// Shows and speaks each post in turn, the listener's keys moving through
// them; `heard` is told of each post heard or passed over with n, not of
// one cut short by q or a signal. A termination signal stops it after the
// post being spoken; one that comes while a post is shown stops it before
// that post is spoken.
Heard hearPosts(const std::vector<Tweet>& list, Speaker& speaker, Listener& listener,
                bool beside, const HeardPost& heard = {}, const AskedKey& asked = {}) {
  const Color color;
  for (std::size_t i = 0; i < list.size() && pendingTermination() == 0;) {
    const Tweet& tweet = list[i];
    // Beside a screen reader, which would read the lines over the post.
    if (!beside) {
      color.Cyan(neutralizeControls(tweet.User.ScreenName, LineBreaks::Replace) + ": " +
                 shownText(tweet));
      color.Green(neutralizeControls(tweet.Lang, LineBreaks::Replace));
    }
    // Nobody reads on: the rest is neither shown nor spoken.
    if (!flushOut()) return Heard::OutputClosed;
    if (pendingTermination() != 0) break;
    auto answer = [&, i](Key key) {
      if (asked) asked(key, {.Post = &tweet, .Position = i + 1, .Total = list.size()});
    };
    switch (speaker.speak(tweet, i + 1 < list.size() ? &list[i + 1] : nullptr, &listener,
                          answer)) {
      case PlaybackEnd::Quit:
        return Heard::Quit;
      case PlaybackEnd::Previous:
        // Before the first tweet there is none: the first is read again.
        if (i > 0) --i;
        break;
      case PlaybackEnd::Terminated:
        break;
      case PlaybackEnd::VoiceFinished:
      case PlaybackEnd::Next:
      case PlaybackEnd::TimerDue:
      case PlaybackEnd::Asked:
        if (heard) heard(tweet);
        ++i;
        break;
    }
  }
  return pendingTermination() != 0 ? Heard::Terminated : Heard::All;
}

PollOutcome outcomeOf(const TimelineRead& read) {
  if (read.Posts) return PollOutcome::Answered;
  return read.Status == 429 ? PollOutcome::RateLimited : PollOutcome::Failed;
}

// The service refused the credentials (401), the request (403) or this
// app's access to the source, or no longer renews the sign-in: trying again
// will not help.
bool refusedForGood(const TimelineRead& read) {
  if (read.Posts) return false;
  FailureKind kind = read.Posts.failure().Kind;
  return kind == FailureKind::CredentialsRefused || kind == FailureKind::SignInAgain ||
         read.Status == 403 || read.NotInAccess;
}

// A whole run: the first read, what it brought, and with "--follow" every
// read after it, until the listener or a signal ends it.
class Run {
 public:
  Run(const TimelineClient& client, const RunOptions& options, Speaker* given)
      : client_(client), options_(options), given_(given) {}
  /// A run of the posts of a saved answer: no request, nothing kept.
  Run(std::vector<Tweet> saved, const RunOptions& options, Speaker* given)
      : client_(OAuthCredentials{}),
        options_(options),
        given_(given),
        saved_(std::move(saved)) {}

  RunEnd go();

 private:
  // Reads what the query asks, saying on the first read which way it went;
  // what it learns of the way in is kept for later runs.
  TimelineRead read(bool first) {
    auto notice = [first](std::string_view line) {
      if (first) printLine(std::string(line));
    };
    if (options_.PostsFrom.Kind != SourceKind::HomeTimeline) {
      // What a source's read has to tell is told as the run's own words.
      auto told = [this, first](std::string_view line) {
        if (!first) return;
        if (line == kThreadBeyondReachNotice) {
          tell(line, sayPhrase("threadBeyondReach", language_));
        } else {
          printLine(std::string(line));
        }
      };
      TimelineRead read = readSource(client_, sourceRoute_, query_, told);
      // As the way in, the id only saves a request.
      if (read.LearntAccountId) (void)remembered_.keepAccountId(*read.LearntAccountId);
      return read;
    }
    TimelineRead read = readTimeline(client_, route_, query_, notice);
    keepRoute(remembered_, read.Learnt);
    return read;
  }
  // The posts of a read that the listener has not muted, and says how many
  // newer ones were not read.
  std::vector<Tweet> wanted(std::vector<Tweet> read, bool moreLeftUnread);
  // Everything read has been through: the next read starts after it, and so
  // does the next "--new" run, also past the posts left out or muted.
  void heardAll(const TimelineRead& read);
  // The post `id` and all before it have been heard: the next "--new" run
  // starts after it.
  void keepHeard(std::string_view id);
  // What `hearPosts` does with each post heard, for posts heard oldest
  // first: the place is kept after each.
  // The last post heard is kept too, for p while waiting.
  HeardPost keepingThePlace(bool keep = true) {
    return [this, keep](const Tweet& tweet) {
      lastHeard_ = tweet;
      if (keep && kept_) keepHeard(tweet.Id);
    };
  }
  // Says, and shows unless beside a screen reader, what a key asks.
  void answer(Speaker& speaker, Key key, const Whereabouts& where);
  AskedKey answering(Speaker& speaker) {
    return [this, &speaker](Key key, const Whereabouts& where) {
      answer(speaker, key, where);
    };
  }
  // Reads every interval until the listener or a signal ends it, after the
  // first read ended as `first`.
  RunEnd follow(TimelineRead first, Speaker& speaker, ListeningSession& session);
  // Whether the request on its way is to end: the program is ending, or the
  // listener typed q. Every other key waits for the post it acts on.
  bool requestCancelled(ListeningSession& session) {
    if (pendingTermination() != 0) return true;
    std::vector<Key> later;
    for (Key key : session.keysSoFar()) {
      if (key == Key::Quit) {
        quit_ = true;
      } else {
        later.push_back(key);
      }
    }
    session.holdForLater(std::move(later));
    return quit_;
  }
  RunEnd ended(RunEnd end) const {
    if (muted_ > 0 && pendingTermination() == 0) tellMuted();
    return end;
  }
  void tellMuted() const {
    tell(mutedPosts(muted_), sayPhrase("mutedPosts", language_, {{"count", muted_}}));
  }
  // What the run has to tell, heard once: beside a screen reader, which
  // reads every line aloud, said and not printed (only error lines are
  // printed there); elsewhere printed.
  void tell(std::string_view line, const SaidPhrase& phrase) const {
    if (!beside_ || speaker_ == nullptr) {
      printLine(std::string(line));
      return;
    }
    if (!flushOut() || pendingTermination() != 0) return;
    speaker_->sayPhrase(phrase);
  }
  // A phrase that is said in any case: printed too, but beside a screen
  // reader, which would say it again.
  // Whether the listener typed q meanwhile.
  bool announce(const SaidPhrase& phrase, Listener& listener) const {
    if (!beside_) printLine(phrase.Text);
    if (!flushOut() || pendingTermination() != 0 || speaker_ == nullptr) return false;
    return speaker_->sayPhrase(phrase, &listener);
  }
  // A read of the follow that failed and will be tried again: its error
  // line, or beside a screen reader its sentence and when the next try is.
  void tellRetry(const TimelineRead& read, const NextPoll& next) const;
  // How the run ends when hearing ended it; none when all was heard.
  std::optional<RunEnd> endedBy(Heard heard) const {
    switch (heard) {
      case Heard::Quit:
        return ended(RunEnd::Done);
      case Heard::OutputClosed:
        return RunEnd::Failed;
      case Heard::Terminated:
        return RunEnd::Terminated;
      case Heard::All:
        break;
    }
    return std::nullopt;
  }

  // Why the run ends is heard too, once its line is shown.
  void sayWhy(Speaker& speaker, const StatusReport& report) const {
    if (!flushOut() || pendingTermination() != 0 || !voiced_) return;
    SaidPhrase sentence = statusSentence(report, language_);
    speaker.sayPhrase(sentence);
  }

  TimelineClient client_;
  const RunOptions& options_;
  const std::string language_ = listenerLanguage();
  Speaker* given_;
  Speaker* speaker_ = nullptr;
  bool beside_ = false;
  // Whether a voice says what is said (Festival, readCa.sh or the daemon);
  // without one, no sentence is made that nobody would hear.
  bool voiced_ = false;
  std::optional<NewPostsState> kept_;
  MuteList muteList_;
  RememberedRoute remembered_;
  TimelineRoute route_;
  SourceRoute sourceRoute_;
  TimelineQuery query_;
  std::size_t muted_ = 0;
  // The listener typed q while a request was on its way.
  bool quit_ = false;
  // Whether keeping the place has failed once: the line is not said again.
  bool keepingFailed_ = false;
  // The posts heard instead of the service's, for "--demo" and "--from".
  std::optional<std::vector<Tweet>> saved_;
  // The last post heard, which p says again while "--follow" waits.
  std::optional<Tweet> lastHeard_;
};

void Run::answer(Speaker& speaker, Key key, const Whereabouts& where) {
  SaidPhrase said;
  switch (key) {
    case Key::Faster:
    case Key::Slower:
      said = ::sayPhrase("pace", language_, {{"rate", std::to_string(speaker.rate())}});
      break;
    case Key::Help: {
      if (!beside_) writeOut(helpColumns(keyRows()));
      for (const KeyBinding& binding : kKeyBindings) {
        SaidPhrase line = ::sayPhrase(keyPhrase(binding.Action), language_);
        said.Text += (said.Text.empty() ? "" : ". ") + line.Text;
        said.Language = line.Language;
      }
      (void)flushOut();
      speaker.sayPhrase(said);
      return;
    }
    case Key::WhereAmI:
      if (!where.NextCheck.empty()) {
        said = ::sayPhrase("waiting", language_, {{"time", where.NextCheck}});
      } else if (where.Post != nullptr) {
        std::string author = where.Post->User.ScreenName;
        std::replace(author.begin(), author.end(), '_', ' ');
        // How long ago, as the screen shows it and as the voice says it.
        SaidPhrase ago = postedAgo(where.Post->Id, language_);
        auto postOf = [&](const std::string& when) {
          return ::sayPhrase("postOf", language_,
                             {{"position", std::to_string(where.Position)},
                              {"total", std::to_string(where.Total)},
                              {"author", author},
                              {"when", when}});
        };
        said = postOf(ago.Text);
        if (!ago.Spoken.empty()) said.Spoken = postOf(ago.Spoken).spokenWords();
      }
      break;
    default:
      return;
  }
  if (said.Text.empty()) return;
  if (!beside_) printLine(neutralizeControls(said.Text, LineBreaks::Replace));
  (void)flushOut();
  speaker.sayPhrase(said);
}

std::vector<Tweet> Run::wanted(std::vector<Tweet> read, bool moreLeftUnread) {
  if (moreLeftUnread) {
    tell(olderSkippedNotice(query_.MaxPosts), sayPhrase("oldestSkipped", language_));
  }
  muted_ += std::erase_if(read, [&](const Tweet& tweet) { return muteList_.mutes(tweet); });
  return read;
}

void Run::keepHeard(std::string_view id) {
  if (!kept_ || keepingFailed_) return;
  if (auto kept = kept_->heardUpTo(id); !kept) {
    keepingFailed_ = true;
    printErrorLine(kept.error());
  }
}

void Run::heardAll(const TimelineRead& read) {
  query_.SinceId = std::string(newerId(query_.SinceId, read.NewestSent));
  keepHeard(read.NewestSent);
}

RunEnd Run::go() {
  // Following keeps the newest post heard as "--new" does, in the same file.
  if (options_.OnlyNew || options_.Follow)
    kept_ = openNewPostsState(client_.accountKey(), options_.PostsFrom);
  if (!flushOut()) return RunEnd::Failed;
  std::optional<SpeechDispatcher> dispatcher;
  std::optional<Speaker> own;
  Speaker& speaker = given_ != nullptr ? *given_ : own.emplace();
  speaker_ = &speaker;
  speaker.setRate(options_.Rate);
  if (options_.SpeechDispatcher && !speakThroughTheDaemon(speaker, dispatcher) &&
      !flushOut()) {
    return RunEnd::Failed;
  }
  beside_ = dispatcher.has_value();
  // Said once here, rather than after every post that goes unspoken.
  if (!beside_) {
    for (const std::string& missing : missingVoicePackages(festivalCaInstalled()))
      printErrorLine(missing);
  }
  // Loading while the request is in flight, the first English tweet's voice
  // and the emoji names are ready as soon as the answer is read. The names
  // (English is every voice's fallback) only for a voice that will say them.
  voiced_ = speaker.startEnglishVoiceAhead() || beside_ || festivalCaInstalled();
  if (voiced_) EmojiNames::installed().preloadEnglish();
  muteList_ = readListenersMuteList();
  query_ = {.SinceId = options_.OnlyNew ? kept_->askAfter() : "",
            .MaxPosts = options_.MaxPosts,
            .NoRetweets = options_.NoRetweets,
            .NoReplies = options_.NoReplies};
  if (!saved_) {
    remembered_ = RememberedRoute::open(client_.accountKey());
    route_ = {remembered_.v2UserId()};
    sourceRoute_ = {.Of = options_.PostsFrom, .AccountId = remembered_.accountId()};
  }
  // Keys typed while the timeline is on its way are not shown, and they
  // count once a tweet is spoken; Ctrl-Z stops the program meanwhile too.
  ListeningSession session(STDIN_FILENO);
  ApiEndpoint endpoint = client_.endpoint();
  endpoint.Connection.Watch = [&session](WaitSet& set) {
    session.watch(set, SteadyClock::now());
    if (pendingTermination() == 0) set.watch(terminationFd(), POLLIN);
  };
  endpoint.Connection.Cancelled = [this, &session] { return requestCancelled(session); };
  client_ = client_.withEndpoint(std::move(endpoint));
  if (options_.Demo) {
    // What the listener hears is said first, in the listener's language.
    SaidPhrase notice = ::sayPhrase("demoNotice", language_);
    printLine(notice.Text);
    if (!flushOut()) return RunEnd::Failed;
    speaker.sayPhrase(notice);
  }
  TimelineRead first;
  if (saved_) {
    first.Posts = std::move(*saved_);
    first.NewestSent = newestId(first.Posts.value());
  } else {
    first = read(true);
  }
  // Ended meanwhile: the transfer was cut short, and that is no failure to
  // report.
  if (pendingTermination() != 0) return RunEnd::Terminated;
  if (quit_) return ended(RunEnd::Done);
  if (!first.Posts && (!options_.Follow || refusedForGood(first))) {
    printErrorLine(first.Posts.error() + first.RetryHint);
    sayWhy(speaker, reportOfTimelineFailure(first.Posts.failure(), first.RetryAt));
    return RunEnd::Failed;
  }
  if (first.Posts) {
    // What is new is heard in the order it was posted, and the place kept
    // after each post; the whole timeline in the service's order, but a
    // conversation from its start.
    std::vector<Tweet> all = std::move(first.Posts.value());
    if (options_.OnlyNew || sourceRow(options_.PostsFrom.Kind).OldestFirst)
      std::reverse(all.begin(), all.end());
    if (options_.OnlyNew && all.empty()) {
      // Said in any case: beside a screen reader, not printed too.
      if (!beside_) printLine("no new tweets");
      sayWhy(speaker, {RunOutcome::NoNewTweets});
    } else if (all.empty() && !options_.Follow) {
      sayWhy(speaker, {RunOutcome::EmptyTimeline});
    }
    bool anyRead = !all.empty();
    // Ended before all was heard, the state is left for the next run.
    if (auto status =
            endedBy(hearPosts(wanted(std::move(all), first.MoreLeftUnread), speaker, session,
                              beside_, keepingThePlace(options_.OnlyNew),
                              answering(speaker)))) {
      return *status;
    }
    // Every tweet has been shown and spoken: the next "--new" run starts
    // after them. A run ended sooner keeps the old id, so nothing unheard
    // is skipped.
    if (!options_.Follow && muted_ > 0) tellMuted();
    heardAll(first);
    if (!options_.Follow && anyRead) sayWhy(speaker, {RunOutcome::EndOfTimeline});
  }
  if (!options_.Follow) return RunEnd::Done;
  return follow(std::move(first), speaker, session);
}

void Run::tellRetry(const TimelineRead& read, const NextPoll& next) const {
  const std::string& reason = read.Posts.error();
  if (!beside_ || speaker_ == nullptr) {
    printErrorLine(reason + "; " + next.Notice);
    return;
  }
  std::time_t at =
      std::time(nullptr) + std::chrono::ceil<std::chrono::seconds>(next.Wait).count();
  std::tm local{};
  char time[32] = "";
  if (::localtime_r(&at, &local) != nullptr) std::strftime(time, sizeof time, "%H:%M", &local);
  // The failure's own sentence, without a time of its own.
  StatusReport report{reportOfTimelineFailure(read.Posts.failure()).What};
  SaidPhrase phrase =
      sayPhrase("nextTryAt", language_,
                {{"failure", statusSentence(report, language_).Text}, {"time", time}});
  if (!flushOut() || pendingTermination() != 0) return;
  speaker_->sayPhrase(phrase);
}

RunEnd Run::follow(TimelineRead last, Speaker& speaker, ListeningSession& session) {
  PollPolicy policy(options_.Every);
  // While waiting, n and p have nothing to move through; q and a signal
  // end the wait, and the loop sleeps on its timer and the keys meanwhile.
  PlaybackLoop waiting(systemLoopHost(), &session);
  bool waitingShown = false;
  for (;;) {
    NextPoll next = policy.after(outcomeOf(last), last.Limit, std::time(nullptr));
    if (!last.Posts) tellRetry(last, next);
    if (!flushOut()) return RunEnd::Failed;
    const SteadyClock::time_point due = SteadyClock::now() + next.Wait;
    const std::time_t now = std::time(nullptr);
    const std::string nextCheck = localClockTime(
        now + std::chrono::ceil<std::chrono::seconds>(next.Wait).count(), now);
    // Once a wait, on the screen, after what was heard (a failure's line says
    // when it tries again); said only when w asks.
    if (!beside_ && last.Posts && !waitingShown) {
      waitingShown = true;
      printLine(neutralizeControls(
          phraseText("waitingForPosts", language_, {{"time", nextCheck}}),
          LineBreaks::Replace));
      if (!flushOut()) return RunEnd::Failed;
    }
    for (bool waited = false; !waited;) {
      auto woke = waiting.run(nullptr, std::span(&due, 1));
      if (!woke) {
        printErrorLine(woke.error());
        return ended(RunEnd::Failed);
      }
      // Faster or slower, typed while waiting, for the next post.
      speaker.stepRate(woke.value().RateSteps);
      switch (woke.value().End) {
        case PlaybackEnd::Quit:
          return ended(RunEnd::Done);
        case PlaybackEnd::Terminated:
          return RunEnd::Terminated;
        case PlaybackEnd::TimerDue:
          waited = true;
          break;
        case PlaybackEnd::Asked:
          answer(speaker, woke.value().AskedFor, {.NextCheck = nextCheck});
          break;
        case PlaybackEnd::Previous:
          // The last post heard, again; the wait goes on.
          if (lastHeard_) {
            const std::vector<Tweet> again = {*lastHeard_};
            if (auto status = endedBy(hearPosts(again, speaker, session, beside_, {},
                                                answering(speaker)))) {
              return *status;
            }
          }
          break;
        case PlaybackEnd::Next:
        case PlaybackEnd::VoiceFinished:
          break;
      }
    }
    last = read(false);
    if (pendingTermination() != 0) return RunEnd::Terminated;
    if (quit_) return ended(RunEnd::Done);
    if (refusedForGood(last)) {
      printErrorLine(last.Posts.error());
      return ended(RunEnd::Failed);
    }
    if (!last.Posts) {
      waitingShown = false;
      continue;
    }
    // Heard in the order they were posted.
    std::vector<Tweet> list = wanted({last.Posts.value().rbegin(), last.Posts.value().rend()},
                                     last.MoreLeftUnread);
    if (!list.empty()) {
      waitingShown = false;
      // q acts while it is said, whatever its voice does.
      if (announce(newPostsAnnouncement(list.size(), language_), session)) {
        return ended(RunEnd::Done);
      }
      if (!flushOut()) return RunEnd::Failed;
      if (pendingTermination() != 0) return RunEnd::Terminated;
      if (auto status =
              endedBy(hearPosts(list, speaker, session, beside_, keepingThePlace(),
                                answering(speaker))))
        return *status;
    }
    heardAll(last);
  }
}

}  // namespace

RunEnd showTimeline(const TimelineClient& client, const RunOptions& options,
                 Speaker* given) {
  return Run(client, options, given).go();
}

RunEnd showSavedTimeline(std::vector<Tweet> posts, const RunOptions& options,
                         Speaker* given) {
  return Run(std::move(posts), options, given).go();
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
                  " most recent tweets, shows each one and speaks it, then ends, or "
                  "with --follow stays for the new ones. With --mentions, --list, "
                  "--thread or --search it reads those posts instead, in the same way. "
                  "English tweets are spoken by") +
         "  " + englishVoiceCommand() + "\n" +
         "and every other language by ./readCa.sh.\n"
         "\n"
         "Files, in the current directory:\n" +
         helpColumns({{"twitterConfig.json",
                       "the four OAuth 1.0a credentials of your Twitter app"},
                      {"readCa.sh", "speaks a tweet that is not in English"}}) +
         wrapText("Without twitterConfig.json, the tokens that --sign-in keeps in "
                  "$XDG_CONFIG_HOME/tweetvox/tokens (by default ~/.config/tweetvox/) "
                  "are used.") +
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

RunEnd runCommandLine(const std::vector<std::string>& args) {
  // The listener's defaults come first, so that the command line wins; a
  // line that is no default is said and left out, and the run goes on.
  std::vector<std::string> all;
  if (auto path = defaultsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))) {
    Defaults defaults = readDefaults(commandLineOptions(), *path);
    for (const std::string& problem : defaults.Problems) printErrorLine(problem);
    all = std::move(defaults.Args);
  }
  // Only the command line's own --every asks for --follow.
  auto given = parseCommandLine(commandLineOptions(), args);
  if (!given) {
    refuseCommandLine(given.error());
    return RunEnd::CommandLineRefused;
  }
  all.insert(all.end(), args.begin(), args.end());
  auto line = parseCommandLine(commandLineOptions(), all);
  if (!line) {
    refuseCommandLine(line.error());
    return RunEnd::CommandLineRefused;
  }
  line.value().EveryGiven = given.value().EveryGiven;
  if (auto refused = refusedCombination(line.value())) {
    refuseCommandLine(*refused);
    return RunEnd::CommandLineRefused;
  }
  switch (line.value().Does) {
    case Command::Help:
      writeOut(usage());
      return flushOut() ? RunEnd::Done : RunEnd::Failed;
    case Command::Version:
      printLine("tweetvox " TWEETVOX_VERSION);
      return flushOut() ? RunEnd::Done : RunEnd::Failed;
    case Command::SignIn:
      return signIn(line.value().Run);
    case Command::SignOut:
      return signOut(line.value().Run);
    case Command::Run:
      break;
  }
  return runTweetvox(line.value().Run);
}

namespace {

// "tweetvox, 2027-01-01 07:30": what a saved run is called, by when it was
// made.
std::string recordingTitle() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[32] = "";
  if (localtime_r(&now, &local) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  return std::string("tweetvox, ") + when;
}

// A saved run, once it has ended with `status`: the file is put in place
// when the run went to its end or the listener ended it, and is left out
// when it failed, was ended by a signal, or the disk took no more.
RunEnd finishRecording(SpeechRecording& recording, Speaker& speaker, RunEnd end) {
  if (pendingTermination() != 0 || end != RunEnd::Done) return end;
  if (recording.failure()) {
    printErrorLine(recording.failure()->Message);
    return RunEnd::Failed;
  }
  if (std::size_t missing = speaker.postsNotRecorded(); missing > 0) {
    SaidPhrase sentence = postsMissingAnnouncement(missing, listenerLanguage());
    printLine(sentence.Text);
    if (!flushOut()) return RunEnd::Failed;
    speaker.sayPhrase(sentence);
  }
  if (auto finished = recording.finish(); !finished) {
    printErrorLine(finished.error());
    return RunEnd::Failed;
  }
  return RunEnd::Done;
}

}  // namespace

RunEnd runTweetvox(const RunOptions& options) {
  if (options.Quiet) setPrinting(Printing::FailuresOnly);
  // A file that cannot be written is said before anything is asked of the
  // service.
  std::unique_ptr<SpeechRecording> recording;
  std::optional<PodcastFolder> podcast;
  std::filesystem::path saveTo = options.SaveTo;
  if (!options.PodcastDir.empty()) {
    auto opened = PodcastFolder::open(options.PodcastDir);
    if (!opened) {
      printErrorLine(opened.error());
      return RunEnd::Failed;
    }
    podcast.emplace(std::move(opened.value()));
    saveTo = podcast->nextEpisode(std::time(nullptr));
  }
  if (!saveTo.empty()) {
    auto created =
        SpeechRecording::create(saveTo, *audioFormatOf(saveTo), recordingTitle());
    if (!created) {
      printErrorLine(created.error());
      return RunEnd::Failed;
    }
    recording = std::move(created.value());
  }
  // Festival loads while the credentials are read and the request is in
  // flight, so that a slow link hides its load. Through the daemon, no
  // Festival speaks.
  std::optional<Speaker> early;
  if (!options.SpeechDispatcher) {
    early.emplace();
    early->recordTo(recording.get());
    early->setRate(options.Rate);
    early->startEnglishVoiceAhead();
  }
  // A saved run's file, and the podcast's feed, once the run has ended.
  auto finished = [&](RunEnd end) {
    if (recording) end = finishRecording(*recording, *early, end);
    if (podcast && end == RunEnd::Done && pendingTermination() == 0) {
      if (auto updated = podcast->update(options.EpisodesKept); !updated) {
        printErrorLine(updated.error());
        return RunEnd::Failed;
      }
    }
    return end;
  };
  if (options.Demo || !options.From.empty()) {
    auto saved = options.Demo ? demoTimeline()
                              : readSavedTimeline(options.From, options.MaxPosts);
    if (!saved) {
      printErrorLine(saved.error());
      return RunEnd::Failed;
    }
    return finished(
        showSavedTimeline(std::move(saved.value()), options, early ? &*early : nullptr));
  }
  Color{}.Cyan("connecting to twitter api and getting the last tweets");
  auto signedIn = connectSignedInAccount();
  if (!signedIn) {
    printErrorLine(signedIn.error());
    return RunEnd::Failed;
  }
  TimelineClient client =
      signedIn.value() ? std::move(*signedIn.value()) : readConfigTokensAndConnect();
  // Before a request the service would only refuse.
  if (const SourceRow& row = sourceRow(options.PostsFrom.Kind);
      row.NeedsSignIn && client.account() == nullptr) {
    printErrorLine(needsSignIn(row));
    return RunEnd::Failed;
  }
  return finished(showTimeline(client, options, early ? &*early : nullptr));
}
