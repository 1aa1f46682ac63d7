#include "voices/dispatcher_voice.hpp"

#include <optional>
#include <string>

#include "system/process.hpp"
#include "voices/festival.hpp"

namespace {

class DispatcherVoice final : public Voice {
 public:
  DispatcherVoice(SpeechDispatcher& connection, std::string_view text,
                  std::string_view language, int rate)
      : connection_(connection), text_(text) {
    // Language and rate are the connection's: set for each post, since the
    // one before may have had others.
    if (auto set = connection_.setLanguage(language); !set) {
      fail(set.failure());
    } else if (auto paced = connection_.setRate(rate); !paced) {
      fail(paced.failure());
    } else {
      say();
    }
  }

  void watch(WaitSet& set, SteadyClock::time_point) override {
    if (state_ == State::Ended) return;
    set.watch(connection_.eventFd(), POLLIN);
    if (stopBy_) set.wakeBy(*stopBy_);
  }

  void advance(const WaitSet&, SteadyClock::time_point now) override {
    for (const SpeechEvent& event : connection_.takeEvents()) {
      // What was said before a pause, or before the post was said again,
      // is done with.
      if (!speaking_ || event.MessageId != *speaking_) continue;
      if (event.What == SpeechEvent::Kind::Ended) {
        state_ = State::Ended;
      } else if (event.What == SpeechEvent::Kind::Cancelled) {
        if (state_ == State::Stopping) {
          state_ = State::Ended;
        } else {
          // Not by us: someone else spoke up. The post is queued again, to
          // be heard from its start once they are done.
          say();
        }
      }
    }
    if (state_ == State::Stopping && stopBy_ && now >= *stopBy_) state_ = State::Ended;
  }

  bool ended() const override { return state_ == State::Ended; }

  void pause() override {
    if (state_ != State::Speaking) return;
    if (!cancel()) return;
    // Its cancel is ours: nothing more is heard of it.
    speaking_.reset();
    state_ = State::Paused;
  }

  void resume() override {
    if (state_ == State::Paused) say();
  }

  void stop(SteadyClock::time_point now) override {
    if (state_ == State::Paused) state_ = State::Ended;
    if (state_ != State::Speaking || !cancel()) return;
    state_ = State::Stopping;
    stopBy_ = now + kEndingGrace;
  }

  VoiceReport report() const override { return report_; }

 private:
  enum class State { Speaking, Paused, Stopping, Ended };

  void say() {
    auto id = connection_.say(SpeechPriority::Text, text_);
    if (!id) {
      fail(id.failure());
      return;
    }
    speaking_ = id.value();
    state_ = State::Speaking;
  }

  // Stops what is being said. A cancel the daemon refuses leaves nothing
  // to wait for: the connection is gone, and so is the voice.
  bool cancel() {
    if (connection_.cancel()) return true;
    speaking_.reset();
    state_ = State::Ended;
    return false;
  }

  void fail(const Failure& failure) {
    report_.Failed = true;
    report_.Reason = failure.Message;
    speaking_.reset();
    state_ = State::Ended;
  }

  SpeechDispatcher& connection_;
  std::string text_;
  State state_ = State::Speaking;
  std::optional<std::size_t> speaking_;
  std::optional<SteadyClock::time_point> stopBy_;
  VoiceReport report_;
};

}  // namespace

std::string_view dispatcherLanguage(std::string_view tag) {
  std::string_view language = scriptVoiceLanguage(tag);
  std::string_view primary = language.substr(0, language.find('-'));
  if (primary == "in") return "id";
  if (primary == "iw") return "he";
  return language;
}

std::unique_ptr<Voice> speechDispatcherVoice(SpeechDispatcher& connection,
                                             std::string_view text,
                                             std::string_view language, int rate) {
  return std::make_unique<DispatcherVoice>(connection, text, language, rate);
}
