#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/tweet.hpp"
#include "system/process.hpp"
#include "terminal/listening.hpp"

/// A voice as the speaker started it.
class Voice {
 public:
  enum class State {
    /// Its program is not on PATH.
    NotInstalled,
    /// Its program is there but did not start; the user is told.
    CouldNotStart,
    Started,
  };

  /// Starts `spec`, whose `Program` is left empty when none was found.
  static Voice start(const ProcessSpec& spec);

  State state() const { return state_; }
  /// The running voice; only when `Started`.
  Child& child() { return *child_; }
  /// Ends a started voice's process group, without waiting.
  void terminate();

 private:
  Voice(State state, std::optional<Child> child)
      : state_(state), child_(std::move(child)) {}

  State state_;
  std::optional<Child> child_;
};

/// Speaks tweets one after another, each as `speakTweet` does. While one is
/// spoken and the next is English, the next one's Festival is started
/// already and left waiting for its text, so that it has loaded by the time
/// the text comes; at most one voice waits at a time, and it takes whichever
/// English tweet comes next. One waiting when a tweet in another language
/// comes, with no English one likely after it, is ended unused, and so is
/// one still waiting when the speaker goes; each is reaped. Once a
/// termination signal has come, nothing more is said or printed.
class Speaker {
 public:
  /// With a `session`, the listener controls each voice while it speaks.
  explicit Speaker(ListeningSession* session = nullptr) : session_(session) {}
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  ~Speaker();

  /// The listener's session, from now on; none for no control.
  void listenTo(ListeningSession* session) { session_ = session; }

  /// Starts an English voice now, for a first tweet not known yet (the
  /// timeline is still on its way), unless one waits already.
  void startEnglishVoiceAhead();

  /// Speaks `tweet` and returns when the speech is over, or ended by the
  /// listener, with what the listener asked for; `next` is the tweet that is
  /// likely to be spoken after it, if any. A voice the listener ended is
  /// no failure, and what readCa.sh printed until then is shown.
  ListenerRequest speak(const Tweet& tweet, const Tweet* next);

 private:
  void endWaitingVoice();

  ListeningSession* session_;
  std::optional<Voice> waiting_;
};

/// Speaks one tweet's `spokenForm`: in English through Festival when its
/// language tag is exactly "en", through readCa.sh in the working directory
/// otherwise. Returns when the speech is over.
void speakTweet(const Tweet& tweet);

/// The English voice's command line as it is run, for the help:
/// "festival --heap 1500000 --tts".
std::string englishVoiceCommand();

/// Speaks `text` with `festival --heap N --tts`, N sized for a post, and
/// again with Festival's default heap if that fails. Silent when Festival
/// is not on PATH; prints "error" when both fail.
void festivalEn(std::string_view text);

/// Runs `bash readCa.sh TEXT`, with TWEETVOX_LANG=`lang` in its environment,
/// and prints what the script printed (its first MiB, control characters
/// neutralised), after an "error" line when it failed.
void festivalCa(std::string_view text, std::string_view lang = "");
