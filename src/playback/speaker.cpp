#include "playback/speaker.hpp"

#include <utility>

#include <algorithm>
#include <iterator>

#include "system/console.hpp"
#include "terminal/terminal_text.hpp"
#include "voices/dispatcher_voice.hpp"
#include "voices/speaking_rate.hpp"
#include "voices/voices_in_turn.hpp"
#include "wording/language_tag.hpp"
#include "wording/spoken_form.hpp"

void Speaker::show(const VoiceReport& report) {
  if (report.NotRecorded) {
    printFailureLine("error: " + neutralizeControls(report.Reason, LineBreaks::Replace));
    return;
  }
  // A bare "error" says which post failed: only a reason is not repeated.
  if (report.Failed && (!report.Reason.empty() || report.Printed) &&
      !failuresShown_.insert(report.Reason + '\n' + report.Printed.value_or("")).second) {
    return;
  }
  // What a voice that failed printed says why, so it is part of the failure.
  auto print = report.Failed ? printFailureLine : printLine;
  if (report.Failed) print("error");
  if (!report.Reason.empty())
    print(neutralizeControls(report.Reason, LineBreaks::Replace));
  // The script may echo the tweet, so its output is no safer to show.
  if (report.Printed) print(neutralizeControls(*report.Printed));
  if (report.PrintedTruncated) {
    print("(readCa.sh printed more than 1 MiB; the rest is not shown)");
  }
}

namespace {

// The language of the voice that speaks a post tagged `lang`: Festival's
// English, or the one readCa.sh speaks it in.
std::string voiceLanguage(std::string_view lang) {
  return engineFor(lang) == Engine::FestivalEnglish ? "en"
                                                    : std::string(scriptVoiceLanguage(lang));
}

// Whether posts tagged `a` and `b` are spoken by one voice: Festival, or
// readCa.sh in one language.
bool sameVoice(std::string_view a, std::string_view b) {
  bool englishA = engineFor(a) == Engine::FestivalEnglish;
  bool englishB = engineFor(b) == Engine::FestivalEnglish;
  if (englishA || englishB) return englishA == englishB;
  return primaryLanguage(voiceLanguage(a)) == primaryLanguage(voiceLanguage(b));
}

// What a post's mark in a recording is called: its author and its first
// words, on one line.
std::string markName(const Tweet& tweet) {
  constexpr std::size_t kLongest = 80;
  std::string name = tweet.User.ScreenName + ": " + tweet.Text;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (name.size() <= kLongest) return name;
  std::size_t cut = kLongest;
  // Not in the middle of a character.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
  return name.substr(0, cut) + "\u2026";
}

// The voice for a post or phrase tagged `lang`, at `rate`, into `recording`
// when the run is saved.
std::unique_ptr<Voice> voiceFor(std::string_view text, std::string_view lang, int rate,
                                SpeechRecording* recording) {
  return engineFor(lang) == Engine::FestivalEnglish
             ? festivalEn(text, WaitingFestival::start(rate, recording))
             : festivalCa(text, lang, rate, recording);
}

}  // namespace

Speaker::~Speaker() {
  // Nothing more is said: a voice still waiting is ended, then reaped.
  endWaitingVoice();
}

void Speaker::setRate(int rate) {
  rate_ = std::clamp(rate, kSlowestRate, kFastestRate);
}

bool Speaker::startEnglishVoiceAhead() {
  if (waiting_) return true;
  // Through the daemon, no Festival speaks.
  if (dispatcher_) return false;
  WaitingFestival festival = WaitingFestival::start(rate_, recording_);
  if (festival.installed()) waiting_.emplace(std::move(festival));
  return waiting_.has_value();
}

void Speaker::endWaitingVoice() {
  if (!waiting_) return;
  waiting_->endUnused();
  waiting_.reset();
}

WaitingFestival Speaker::takeEnglishVoice() {
  std::optional<WaitingFestival> ahead = std::exchange(waiting_, std::nullopt);
  if (ahead && ahead->rate() == rate_) return std::move(*ahead);
  // Started before the listener changed the rate.
  if (ahead) ahead->endUnused();
  return WaitingFestival::start(rate_, recording_);
}

PlaybackEnd Speaker::speak(const Tweet& tweet, const Tweet* next, Listener* listener) {
  bool nextIsEnglish = next != nullptr && engineFor(next->Lang) == Engine::FestivalEnglish;
  std::unique_ptr<Voice> voice;
  if (dispatcher_) {
    std::string language = dispatcherLanguage(tweet.Lang);
    voice =
        speechDispatcherVoice(*dispatcher_, spokenForm(tweet, language), language, rate_);
  } else {
    // A quote in a language that another voice speaks is said by that
    // voice, after the post.
    const std::optional<ReferencedPost>& quoted = tweet.Quoted;
    bool quoteApart =
        quoted && !sameVoice(tweet.Lang, quoted->Lang) && !isNoLanguage(quoted->Lang);
    std::optional<SpokenParts> parts;
    std::vector<VoicesInTurn::Part> later;
    if (quoteApart) {
      parts = spokenParts(tweet, Listening{voiceLanguage(tweet.Lang), voiceLanguage(quoted->Lang)});
      later.push_back([said = wordsOf(parts->Quote), lang = quoted->Lang, rate = rate_,
                       recording = recording_] {
        return voiceFor(said, lang, rate, recording);
      });
    }
    auto spoken = [&](std::string_view language) {
      return parts ? wordsOf(parts->Outer) : spokenForm(tweet, language);
    };
    if (engineFor(tweet.Lang) == Engine::FestivalEnglish) {
      WaitingFestival festival = takeEnglishVoice();
      // Started while this tweet is spoken, the next voice has loaded by the
      // time its text comes.
      if (nextIsEnglish) startEnglishVoiceAhead();
      // Without Festival nothing is said, so there is nothing to prepare.
      if (festival.installed()) {
        voice = festivalEn(spoken("en"), std::move(festival));
      } else if (quoteApart) {
        voice = festivalEn("", std::move(festival));
      }
    } else {
      // A voice waiting for an English tweet that is not likely next goes
      // before this one's voice starts, so that the two do not take memory
      // at once.
      if (!nextIsEnglish) endWaitingVoice();
      // Without the script there is nobody to hear the spoken form, and its
      // emoji names are not worth reading.
      std::string text =
          festivalCaInstalled() ? spoken(scriptVoiceLanguage(tweet.Lang)) : "";
      voice = festivalCa(text, tweet.Lang, rate_, recording_);
      if (nextIsEnglish) startEnglishVoiceAhead();
    }
    if (quoteApart)
      voice = std::make_unique<VoicesInTurn>(std::move(voice), std::move(later));
  }
  PlaybackEnd end = PlaybackEnd::VoiceFinished;
  if (recording_) recording_->markPost(markName(tweet));
  const double recordedBefore = recording_ ? recording_->seconds() : 0;
  if (voice) {
    auto played = PlaybackLoop(host_, listener).run(voice.get());
    if (played && played.value().End == PlaybackEnd::Terminated) {
      // The program is ending: the voice started ahead is ended and reaped
      // now, and nothing more is shown.
      endWaitingVoice();
      return PlaybackEnd::Terminated;
    }
    // The daemon went before the post was heard: one line says so, and the
    // program's own voices say it instead.
    if (played && played.value().End == PlaybackEnd::VoiceFinished &&
        leaveLostDaemon()) {
      setRate(rate_ + 10 * played.value().RateSteps);
      return speak(tweet, next, listener);
    }
    if (played) {
      end = played.value().End;
      stepRate(played.value().RateSteps);
      // A voice that failed before it said a word leaves its post out too.
      const VoiceReport& report = voice->report();
      if (recording_ && (report.NotRecorded ||
                         (report.Failed && recording_->seconds() == recordedBefore))) {
        ++notRecorded_;
      }
      if (recording_) recording_->unmarkSilentPost();
      show(voice->report());
    } else {
      printFailureLine("error");
      printFailureLine(neutralizeControls(played.error(), LineBreaks::Replace));
    }
  }
  // What the voice printed shows now; a closed output is the driver's to see.
  (void)flushOut();
  // A file that takes no more ends the run: what follows would be lost.
  if (recording_ && recording_->failure()) return PlaybackEnd::Quit;
  return end;
}

void Speaker::sayPhrase(std::string_view sentence, std::string_view language) {
  if (!dispatcher_) {
    // The English voice waiting for a post says an English phrase; any
    // other goes to readCa.sh in its language.
    std::unique_ptr<Voice> voice =
        engineFor(language) == Engine::FestivalEnglish
            ? festivalEn(sentence, takeEnglishVoice())
            : festivalCa(festivalCaInstalled() ? sentence : "", language, rate_, recording_);
    (void)PlaybackLoop(host_).run(voice.get());
    return;
  }
  // At priority message, as a screen reader speaks: nothing of the
  // listener's own is cut short by it.
  std::unique_ptr<Voice> voice =
      speechDispatcherVoice(*dispatcher_, sentence, dispatcherLanguage(language), rate_,
                            SpeechPriority::Message);
  auto played = PlaybackLoop(host_).run(voice.get());
  if (played && played.value().End == PlaybackEnd::Terminated) return;
  if (leaveLostDaemon()) sayPhrase(sentence, language);
}

bool Speaker::leaveLostDaemon() {
  if (!dispatcher_ || !dispatcher_->lost()) return false;
  printFailureLine("error: " +
                   neutralizeControls(dispatcher_->lost()->Message, LineBreaks::Replace) +
                   "; speaking with festival and readCa.sh instead");
  dispatcher_ = nullptr;
  return true;
}
