#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/speech_recording.hpp"
#include "system/process.hpp"
#include "voices/voice.hpp"
#include "wording/languages.hpp"
#include "wording/run.hpp"

/// Festival's Lisp heap, in cells, for one post: room to spare for the
/// longest post with every English and Catalan voice Debian packages
/// (bench/festival-heap). Festival sets up its whole heap at start, and its
/// default of 10,000,000 cells takes 330 MB and a third of a second.
/// readCa.sh starts its Festival with the same.
inline constexpr std::string_view kFestivalPostHeap = "1500000";

/// What Festival prints when its heap is too small for the text, while it
/// still exits with status 0. readCa.sh looks for the same.
inline constexpr std::string_view kFestivalOutOfStorage = "ran out of storage";

/// The English voice's command line as it is run, for the help:
/// "festival --heap 1500000 --tts".
std::string englishVoiceCommand();

/// How long a voice given `bytes` of text may speak before it is taken for
/// one that will never end, and stopped: ten times the slowest either voice
/// was measured to speak (bench/voice-pace: Festival reads "$9,999,999.99"
/// at 0.38 s a byte, espeak-ng is faster; at the slowest rate, half the
/// pace), and never less than a minute.
std::chrono::milliseconds voiceBound(std::size_t bytes);

/// Festival started for an English post not known yet, left waiting for its
/// text, so that it has loaded by the time the text comes.
class WaitingFestival {
 public:
  /// Starts it to speak at `rate` (see voices/speaking_rate.hpp), unless
  /// Festival is not on PATH; with `recording`, to write its speech into it
  /// instead of playing it.
  static WaitingFestival start(int rate = 0, SpeechRecording* recording = nullptr);

  WaitingFestival(WaitingFestival&&) noexcept = default;
  WaitingFestival& operator=(WaitingFestival&&) = delete;

  bool installed() const { return started_.has_value(); }
  int rate() const { return rate_; }
  SpeechRecording* recording() const { return recording_; }
  /// Ends it unused, at once.
  void endUnused();

 private:
  friend std::unique_ptr<Voice> festivalEn(std::string_view, WaitingFestival);
  WaitingFestival(std::optional<Result<Child>> started, int rate,
                  SpeechRecording* recording)
      : started_(std::move(started)), rate_(rate), recording_(recording) {}

  // None when Festival is not on PATH.
  std::optional<Result<Child>> started_;
  int rate_;
  SpeechRecording* recording_;
};

/// The English voice: speaks `text` (UTF-8) with `englishVoiceCommand()`,
/// given to it in Latin-1, through `festival` when it has been started
/// ahead; one that fails, its heap perhaps too small for this post, is
/// replaced by one with Festival's default heap, so that the post is not
/// lost. Silent when Festival is not on PATH; fails when both fail.
std::unique_ptr<Voice> festivalEn(std::string_view text,
                                  WaitingFestival festival = WaitingFestival::start());

/// Every other language: `bash readCa.sh TEXT` in the working directory,
/// with TWEETVOX_LANG=`lang` and TWEETVOX_RATE=`rate` in its environment.
/// What the script printed is reported (its first MiB); it fails when the
/// script does. With `recording`, TWEETVOX_AUDIO=wav asks the script to
/// write its speech as WAV on its standard output, which goes into the
/// recording, and to print on its standard error instead; a script that
/// writes no WAV fails, `NotRecorded`. A text too long for the script's
/// argument is cut, and `restTooLong` (the words that say so, in the
/// voice's language) said after it (see `fitScriptText`).
std::unique_ptr<Voice> festivalCa(std::string_view text, std::string_view lang,
                                  int rate = 0, SpeechRecording* recording = nullptr,
                                  std::string_view restTooLong = {});

/// `runs` through readCa.sh in one call, for `lang`: as one SSML document
/// (`espeakSsml`) with TWEETVOX_SSML=1 in its environment when the script
/// takes SSML (`scriptTakesSsml`) and the document fits in its argument;
/// otherwise their words, as plain text, and TWEETVOX_SSML unset.
std::unique_ptr<Voice> festivalCa(const Runs& runs, std::string_view lang, int rate,
                                  SpeechRecording* recording = nullptr,
                                  std::string_view restTooLong = {});

/// Whether readCa.sh in the working directory takes SSML when told so: the
/// shipped one says it on a line of its own, "# Takes SSML: TWEETVOX_SSML=1";
/// a user's own that does not is given plain text.
bool scriptTakesSsml();

/// Whether `festivalCa` has anything to speak with: bash on PATH and
/// readCa.sh in the working directory.
bool festivalCaInstalled();

/// What keeps the voices from speaking some posts, one reason a missing
/// package ("no voice for English posts: install the package festival"):
/// Festival and an English voice for it, and, when `withScript` (readCa.sh
/// is there to speak the other languages), espeak-ng and Festival's Catalan
/// voice, which the shipped readCa.sh speaks with.
std::vector<std::string> missingVoicePackages(bool withScript);

/// How many bytes of text readCa.sh can be given as its one argument when
/// it is started with `environment`: below the system's limit for one
/// argument, and within what the arguments and the environment may take
/// together.
std::size_t scriptTextRoom(const std::vector<std::string>& environment);

/// `text` as readCa.sh is given it, within `room` bytes: whole when it fits;
/// otherwise cut at the last word boundary that leaves room for
/// `restTooLong`, a short phrase saying that the rest was too long, and that
/// phrase.
std::string fitScriptText(std::string_view text, std::string_view restTooLong,
                          std::size_t room);
