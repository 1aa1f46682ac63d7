#include "voices/dispatcher_voice.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "system/process.hpp"
#include "voices/festival.hpp"
#include "voices/ssml.hpp"
#include "wording/language_tag.hpp"
#include "wording/languages.hpp"

namespace {

using namespace std::chrono_literals;

class DispatcherVoice final : public Voice {
 public:
  DispatcherVoice(SpeechDispatcher& connection, std::vector<std::string> sentences,
                  SpeechMarkup markup, std::string_view language, int rate,
                  SpeechPriority priority, std::chrono::milliseconds bound)
      : connection_(connection),
        sentences_(std::move(sentences)),
        markup_(markup),
        language_(language),
        rate_(rate),
        priority_(priority),
        bound_(bound) {
    if (sentences_.empty()) {
      state_ = State::Ended;
    } else {
      sayHeardOn(SteadyClock::now());
    }
  }

  void watch(WaitSet& set, SteadyClock::time_point now) override {
    if (state_ == State::Ended) return;
    connection_.watch(set, now);
    if (state_ == State::Speaking) set.wakeBy(progressAt_ + bound_);
    if (state_ == State::Quiet) set.wakeBy(sayAgainAt_);
    if (state_ == State::Stopping) set.wakeBy(stopBy_);
  }

  void advance(const WaitSet& set, SteadyClock::time_point now) override {
    if (state_ == State::Ended) return;
    connection_.advance(set, now);
    for (const SpeechEvent& event : connection_.takeEvents()) take(event, now);
    if (state_ == State::Ended) return;
    if (const auto& lost = connection_.lost()) {
      // Stopped, or paused, it had nothing more to say to the daemon.
      if (state_ == State::Stopping || state_ == State::Paused) {
        state_ = State::Ended;
      } else {
        fail(lost->Message);
      }
      return;
    }
    if (state_ == State::Quiet && now >= sayAgainAt_) sayHeardOn(now);
    if (state_ == State::Speaking && now >= progressAt_ + bound_) {
      std::string reason =
          "speech-dispatcher did not end a post within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound_).count()) +
          " s";
      connection_.giveUp(reason);
      fail(reason);
    }
    if (state_ == State::Stopping && now >= stopBy_) state_ = State::Ended;
  }

  bool ended() const override { return state_ == State::Ended; }

  void pause() override {
    if (state_ == State::Speaking && !cancel()) return;
    if (state_ == State::Speaking || state_ == State::Quiet) state_ = State::Paused;
  }

  void resume() override {
    if (state_ == State::Paused) sayHeardOn(SteadyClock::now());
  }

  void stop(SteadyClock::time_point now) override {
    if (state_ == State::Paused || state_ == State::Quiet) state_ = State::Ended;
    if (state_ != State::Speaking || !cancel()) return;
    state_ = State::Stopping;
    stopBy_ = now + kEndingGrace;
  }

  void setRate(int rate, SteadyClock::time_point now) override {
    if (rate == rate_) return;
    rate_ = rate;
    // The sentence being said is said again at the new pace; one paused, or
    // waiting for a screen reader, takes it when it is said.
    if (state_ == State::Speaking && cancel()) sayHeardOn(now);
  }

  VoiceReport report() const override { return report_; }

 private:
  enum class State { Speaking, Quiet, Paused, Stopping, Ended };

  void take(const SpeechEvent& event, SteadyClock::time_point now) {
    // What was said before a pause, or before a cut, is done with.
    if (!current_ || event.MessageId != *current_) return;
    progressAt_ = now;
    switch (event.What) {
      case SpeechEvent::Kind::Began:
        return;
      case SpeechEvent::Kind::Ended:
        current_.reset();
        cutsInARow_ = 0;
        if (++heard_ == sentences_.size()) {
          state_ = State::Ended;
        } else if (state_ == State::Speaking) {
          sayHeardOn(now);
        }
        return;
      case SpeechEvent::Kind::Refused:
        return fail("speech-dispatcher refused a text to speak");
      case SpeechEvent::Kind::Cancelled:
        break;
    }
    current_.reset();
    if (state_ == State::Stopping) {
      state_ = State::Ended;
      return;
    }
    // Not by us: someone else spoke up. The post goes on from this
    // sentence once they are done.
    std::chrono::milliseconds quiet = quietBeforeSayingAgain(++cutsInARow_);
    if (quiet == 0ms) return sayHeardOn(now);
    state_ = State::Quiet;
    sayAgainAt_ = now + quiet;
  }

  // Says the first sentence not heard yet. One at a time: at priority text,
  // each message the daemon is given cancels the one before.
  void sayHeardOn(SteadyClock::time_point now) {
    // Language and rate are the connection's: set each time, since what
    // was said in between may have had others.
    if (auto set = connection_.setLanguage(language_); !set) return fail(set.error());
    if (auto paced = connection_.setRate(rate_); !paced) return fail(paced.error());
    auto id = connection_.say(priority_, sentences_[heard_], markup_);
    if (!id) return fail(id.error());
    current_ = id.value();
    state_ = State::Speaking;
    progressAt_ = now;
  }

  // Stops what is being said. A connection that is gone leaves nothing to
  // wait for, and so is the voice.
  bool cancel() {
    current_.reset();
    if (connection_.cancel()) return true;
    state_ = State::Ended;
    return false;
  }

  void fail(const std::string& reason) {
    report_.Failed = true;
    report_.Reason = reason;
    current_.reset();
    state_ = State::Ended;
  }

  SpeechDispatcher& connection_;
  std::vector<std::string> sentences_;
  SpeechMarkup markup_;
  std::string language_;
  int rate_;
  SpeechPriority priority_;
  std::chrono::milliseconds bound_;
  State state_ = State::Speaking;
  // The sentences before this one have been heard to their end; it is the
  // message `current_`, while the daemon has it.
  std::size_t heard_ = 0;
  std::optional<std::size_t> current_;
  int cutsInARow_ = 0;
  SteadyClock::time_point progressAt_;
  SteadyClock::time_point sayAgainAt_;
  SteadyClock::time_point stopBy_;
  VoiceReport report_;
};

}  // namespace

std::string dispatcherLanguage(std::string_view tag) {
  std::string_view language = scriptVoiceLanguage(tag);
  // The service's old tags by the names the voices know now; any other tag
  // as it is, its region with it.
  std::optional<std::string> canonical = canonicalLanguage(language);
  if (canonical && *canonical != primaryLanguage(language)) return *canonical;
  return std::string(language);
}

std::chrono::milliseconds quietBeforeSayingAgain(int cutsInARow) {
  if (cutsInARow <= 1) return 0ms;
  return std::min<std::chrono::milliseconds>(1s * (1 << std::min(cutsInARow - 2, 3)), 8s);
}

std::unique_ptr<Voice> speechDispatcherVoice(
    SpeechDispatcher& connection, std::string_view text, std::string_view language,
    int rate, SpeechPriority priority, std::optional<std::chrono::milliseconds> bound) {
  return std::make_unique<DispatcherVoice>(connection, sentencesOf(text), SpeechMarkup::Text,
                                           language, rate, priority,
                                           bound.value_or(voiceBound(text.size())));
}

std::vector<std::string> ssmlSentencesOf(const Runs& runs) {
  std::vector<std::string> documents;
  for (const Runs& sentence : sentenceRunsOf(runs)) documents.push_back(espeakSsml(sentence));
  return documents;
}

std::unique_ptr<Voice> speechDispatcherVoice(SpeechDispatcher& connection,
                                             const Runs& runs, std::string_view language,
                                             int rate) {
  // Runs all in the post's voice are said as the words they are.
  bool oneVoice = std::ranges::all_of(runs, [&](const SpokenRun& run) {
    return espeakVoiceName(run.Language) == espeakVoiceName(language);
  });
  if (oneVoice) return speechDispatcherVoice(connection, wordsOf(runs), language, rate);
  std::size_t bytes = wordsOf(runs).size();
  return std::make_unique<DispatcherVoice>(connection, ssmlSentencesOf(runs),
                                           SpeechMarkup::Ssml, language, rate,
                                           SpeechPriority::Text, voiceBound(bytes));
}
