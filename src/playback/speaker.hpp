#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "playback/playback_loop.hpp"
#include "service/tweet.hpp"
#include "terminal/listening.hpp"
#include "voices/festival.hpp"
#include "voices/speech_dispatcher.hpp"
#include "wording/catalogue.hpp"

/// Speaks tweets one after another: in English through `festivalEn` when
/// the language tag is exactly "en", through `festivalCa` otherwise, each
/// given the tweet's `spokenRuns`; runs in another language than the post's
/// go to that language's voice (English ones to Festival, the rest to
/// readCa.sh), in turn, or inside the one call of a readCa.sh that takes
/// SSML; each sentence of them (`sentenceRunsOf`) is a call of its own.
/// While one is spoken and the next is English, the next one's Festival is
/// started already and left waiting for its text, so that it has loaded by
/// the time the text comes; at most one voice waits at a time, and it takes
/// whichever English sentence comes next. One waiting when a sentence in
/// another language comes, with no English one likely after it in the post
/// or as the next post, is ended unused, and so is one still waiting when the
/// speaker goes; each is reaped. Once a termination signal has come,
/// nothing more is said or printed. Through speech-dispatcher, every post
/// goes to the daemon instead (see `speechDispatcherVoice`), until its
/// connection is lost: the post it was saying is said again by the
/// program's own voices, and so is everything after it.
class Speaker {
 public:
  explicit Speaker(LoopHost& host = systemLoopHost()) : host_(host) {}
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  ~Speaker();

  /// Speaks every post and phrase through `connection` from now on; none
  /// for Festival and readCa.sh.
  void speakThrough(SpeechDispatcher* connection) { dispatcher_ = connection; }

  /// Writes every post and phrase into `recording` from now on, each post
  /// marked by its author and its first words, instead of playing them;
  /// before any voice starts. Not through the daemon.
  void recordTo(SpeechRecording* recording) { recording_ = recording; }
  /// How many posts a voice left out of the recording: one that could not
  /// write, or failed before it said a word.
  std::size_t postsNotRecorded() const { return notRecorded_; }

  /// The rate of the next utterance (see voices/speaking_rate.hpp).
  int rate() const { return rate_; }
  void setRate(int rate);
  /// As many times faster as the listener asked (`PlaybackResult::RateSteps`;
  /// slower when negative), by 10 each.
  void stepRate(int steps) { setRate(rate_ + 10 * steps); }

  /// Starts an English voice now, for a first tweet not known yet (the
  /// timeline is still on its way), unless one waits already. Whether one
  /// waits: none when Festival is not installed, nor through the daemon.
  bool startEnglishVoiceAhead();

  /// Speaks `tweet` and returns when the speech is over, with how it ended;
  /// `next` is the tweet that is likely to be spoken after it, if any. With
  /// a `listener`, the listener controls the voice meanwhile (see
  /// `PlaybackLoop`). Then shows what the voice reported: "error" when it
  /// failed, why when it could not start, what readCa.sh printed. Each time
  /// the listener asked to speak faster or slower meanwhile changes the rate
  /// by 10.
  /// A key that asks for something to be said while the post is spoken
  /// (the keys, where the listener is, the new pace) pauses the post, has
  /// `asked` say it, and lets the post go on; after a new pace, at that
  /// pace from the start of the sentence it was in (each sentence is an
  /// utterance of its own for Festival and readCa.sh), or, writing into a
  /// recording, from the next sentence.
  PlaybackEnd speak(const Tweet& tweet, const Tweet* next, Listener* listener = nullptr,
                    const std::function<void(Key)>& asked = {});

  /// Says `sentence`, in `language` (a language tag), by the voice that
  /// says a post in that language (Festival's English for "en", readCa.sh
  /// for the others, the daemon in that language through it), and returns
  /// once it has been said. Shows nothing, so
  /// that the screen stays as it was; a voice that fails leaves it unsaid.
  /// With a `listener`, q stops it, and it returns whether q did.
  bool sayPhrase(std::string_view sentence, std::string_view language,
                 Listener* listener = nullptr);
  /// Says a phrase of the catalogue as its voice is given it
  /// (`SaidPhrase::spokenWords`), in its language.
  bool sayPhrase(const SaidPhrase& phrase, Listener* listener = nullptr) {
    return sayPhrase(phrase.spokenWords(), phrase.Language, listener);
  }

 private:
  // Once the daemon's connection is lost: says so in one line, and speaks
  // with the program's own voices from then on. Whether it was.
  bool leaveLostDaemon();
  void endWaitingVoice();
  // The waiting English voice, started at `rate`.
  WaitingFestival takeEnglishVoice(int rate);

  // Shows what a voice reported; a failure already shown for an earlier
  // post (a package missing, said alike each time) is not shown again.
  void show(const VoiceReport& report);

  LoopHost& host_;
  std::optional<WaitingFestival> waiting_;
  std::set<std::string> failuresShown_;
  SpeechDispatcher* dispatcher_ = nullptr;
  SpeechRecording* recording_ = nullptr;
  std::size_t notRecorded_ = 0;
  int rate_ = 0;
};

/// For --speech-dispatcher: connects to the daemon into `connection` and has
/// `speaker` speak through it; when the daemon cannot be had, prints the
/// line that says why Festival and readCa.sh speak instead. Whether it is
/// connected.
bool speakThroughTheDaemon(Speaker& speaker, std::optional<SpeechDispatcher>& connection);
