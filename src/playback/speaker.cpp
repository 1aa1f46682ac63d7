#include "playback/speaker.hpp"

#include <utility>

#include "speech/spoken_form.hpp"
#include "system/console.hpp"
#include "terminal/terminal_text.hpp"

namespace {

void show(const VoiceReport& report) {
  if (report.Failed) printLine("error");
  if (!report.Reason.empty())
    printLine(neutralizeControls(report.Reason, LineBreaks::Replace));
  // The script may echo the tweet, so its output is no safer to show.
  if (report.Printed) printLine(neutralizeControls(*report.Printed));
  if (report.PrintedTruncated) {
    printLine("(readCa.sh printed more than 1 MiB; the rest is not shown)");
  }
}

}  // namespace

Speaker::~Speaker() {
  // Nothing more is said: a voice still waiting is ended, then reaped.
  endWaitingVoice();
}

bool Speaker::startEnglishVoiceAhead() {
  if (waiting_) return true;
  WaitingFestival festival = WaitingFestival::start();
  if (festival.installed()) waiting_.emplace(std::move(festival));
  return waiting_.has_value();
}

void Speaker::endWaitingVoice() {
  if (!waiting_) return;
  waiting_->endUnused();
  waiting_.reset();
}

PlaybackEnd Speaker::speak(const Tweet& tweet, const Tweet* next, Listener* listener) {
  bool nextIsEnglish = next != nullptr && next->Lang == "en";
  std::unique_ptr<Voice> voice;
  if (tweet.Lang == "en") {
    std::optional<WaitingFestival> ahead = std::exchange(waiting_, std::nullopt);
    WaitingFestival festival = ahead ? std::move(*ahead) : WaitingFestival::start();
    // Started while this tweet is spoken, the next voice has loaded by the
    // time its text comes.
    if (nextIsEnglish) startEnglishVoiceAhead();
    // Without Festival nothing is said, so there is nothing to prepare.
    if (festival.installed())
      voice = festivalEn(spokenForm(tweet, "en"), std::move(festival));
  } else {
    // A voice waiting for an English tweet that is not likely next goes
    // before this one's voice starts, so that the two do not take memory at
    // once.
    if (!nextIsEnglish) endWaitingVoice();
    // Without the script there is nobody to hear the spoken form, and its
    // emoji names are not worth reading.
    std::string text =
        festivalCaInstalled() ? spokenForm(tweet, scriptVoiceLanguage(tweet.Lang)) : "";
    voice = festivalCa(text, tweet.Lang);
    if (nextIsEnglish) startEnglishVoiceAhead();
  }
  PlaybackEnd end = PlaybackEnd::VoiceFinished;
  if (voice) {
    auto played = PlaybackLoop(host_, listener).run(voice.get());
    if (played && played.value().End == PlaybackEnd::Terminated) {
      // The program is ending: the voice started ahead is ended and reaped
      // now, and nothing more is shown.
      endWaitingVoice();
      return PlaybackEnd::Terminated;
    }
    if (played) {
      end = played.value().End;
      show(voice->report());
    } else {
      printLine("error");
      printLine(neutralizeControls(played.error(), LineBreaks::Replace));
    }
  }
  // What the voice printed shows now; a closed output is the driver's to see.
  (void)flushOut();
  return end;
}
