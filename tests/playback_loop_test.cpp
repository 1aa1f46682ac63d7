#include "playback/playback_loop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// What the listener, the voice or the world does, and when.
struct Event {
  enum Kind { Press, CtrlZ, VoiceEnds, Signal } What;
  Ms At;
  Key Pressed = Key::Quit;
  int Signo = 0;
};

Event press(Ms at, Key key) {
  return {Event::Press, at, key};
}
Event ctrlZ(Ms at) {
  return {Event::CtrlZ, at};
}
Event voiceEnds(Ms at) {
  return {Event::VoiceEnds, at};
}
Event signal(Ms at, int signo) {
  return {Event::Signal, at, Key::Quit, signo};
}

// Everything the loop did to the voice and the listener, in order.
using Log = std::vector<std::string>;

class FakeVoice final : public Voice {
 public:
  FakeVoice(Log& log, Ms stopTakes) : log_(log), stopTakes_(stopTakes) {}

  void endNow() { ended_ = true; }

  void watch(WaitSet& set, SteadyClock::time_point) override {
    if (endsAt_) set.wakeBy(*endsAt_);
  }
  void advance(const WaitSet&, SteadyClock::time_point now) override {
    if (endsAt_ && now >= *endsAt_) ended_ = true;
  }
  bool ended() const override { return ended_; }
  void pause() override { log_.push_back("pause"); }
  void resume() override { log_.push_back("resume"); }
  void stop(SteadyClock::time_point now) override {
    log_.push_back("stop");
    endsAt_ = now + stopTakes_;
  }
  VoiceReport report() const override { return {}; }

 private:
  Log& log_;
  Ms stopTakes_;
  std::optional<SteadyClock::time_point> endsAt_;
  bool ended_ = false;
};

class FakeListener final : public Listener {
 public:
  explicit FakeListener(Log& log) : log_(log) {}

  ListenerInput pending;

  void watch(WaitSet&, SteadyClock::time_point) override {}
  ListenerInput take(const WaitSet&) override { return std::exchange(pending, {}); }
  void suspend() override { log_.push_back("suspend"); }

 private:
  Log& log_;
};

// A clock that jumps to whatever comes next, the script's next event or the
// loop's own deadline, so that a wait takes no real time.
class FakeHost final : public LoopHost {
 public:
  FakeHost(std::vector<Event> script, FakeListener& listener, FakeVoice* voice)
      : script_(std::move(script)), listener_(listener), voice_(voice) {}

  SteadyClock::time_point now() const override { return now_; }

  Result<void> wait(WaitSet& set) override {
    std::optional<SteadyClock::time_point> next = set.deadline();
    if (!script_.empty()) {
      auto at = kStart + script_.front().At;
      next = next ? std::min(*next, at) : at;
    }
    if (!next) return Failure{"the loop would wait for ever"};
    now_ = std::max(now_, *next);
    while (!script_.empty() && kStart + script_.front().At <= now_) {
      const Event& event = script_.front();
      switch (event.What) {
        case Event::Press:
          listener_.pending.Keys.push_back(event.Pressed);
          break;
        case Event::CtrlZ:
          listener_.pending.Suspend = true;
          break;
        case Event::VoiceEnds:
          if (voice_) voice_->endNow();
          break;
        case Event::Signal:
          termination_ = event.Signo;
          break;
      }
      script_.erase(script_.begin());
    }
    return {};
  }

  int termination() const override { return termination_; }

  Ms elapsed() const { return std::chrono::duration_cast<Ms>(now_ - kStart); }

  static inline const SteadyClock::time_point kStart{};

 private:
  std::vector<Event> script_;
  FakeListener& listener_;
  FakeVoice* voice_;
  SteadyClock::time_point now_ = kStart;
  int termination_ = 0;
};

constexpr Key kSpace = Key::PauseOrResume;

TEST(PlaybackLoopTest, DecidesOnTheListenersKeysAndTheSignals) {
  struct Case {
    const char* name;
    std::vector<Event> script;
    PlaybackEnd end;
    Log log;
    Ms returnsAt;
    // How long the voice takes to end once stopped: a voice that does not
    // heed it is killed when its grace is over.
    Ms stopTakes = 10ms;
    bool withVoice = true;
    int signal = 0;
    std::vector<Ms> timers{};
    // Faster, less slower: for the next utterance.
    int rateSteps = 0;
  };
  const Case cases[] = {
      {"the voice ends by itself",
       {voiceEnds(900ms)},
       PlaybackEnd::VoiceFinished,
       {},
       900ms},
      // What asks to be said ends the wait at once, the voice left speaking,
      // for the caller to pause it meanwhile.
      {"+ ends the wait to say the new pace",
       {press(100ms, Key::Faster), voiceEnds(900ms)},
       PlaybackEnd::Asked,
       {},
       100ms,
       10ms,
       true,
       0,
       {},
       1},
      {"? ends the wait to say the keys",
       {press(100ms, Key::Help), voiceEnds(900ms)},
       PlaybackEnd::Asked,
       {},
       100ms,
       10ms,
       true,
       0,
       {},
       0},
      {"space pauses, space again lets it go on",
       {press(100ms, kSpace), press(200ms, kSpace), voiceEnds(900ms)},
       PlaybackEnd::VoiceFinished,
       {"pause", "resume"},
       900ms},
      {"n stops the voice and asks for the next post",
       {press(100ms, Key::Next)},
       PlaybackEnd::Next,
       {"stop"},
       110ms},
      // Which post that is, before the first, is the driver's to decide.
      {"p asks for the post before",
       {press(100ms, Key::Previous)},
       PlaybackEnd::Previous,
       {"stop"},
       110ms},
      // The stop continues a paused voice; the loop does not resume it.
      {"n while paused",
       {press(100ms, kSpace), press(200ms, Key::Next)},
       PlaybackEnd::Next,
       {"pause", "stop"},
       210ms},
      {"keys while the voice is ending count for nothing",
       {press(100ms, Key::Next), press(120ms, kSpace), press(130ms, Key::Previous)},
       PlaybackEnd::Next,
       {"stop"},
       200ms,
       100ms},
      {"but q still does",
       {press(100ms, Key::Next), press(120ms, Key::Quit)},
       PlaybackEnd::Quit,
       {"stop"},
       200ms,
       100ms},
      {"q on a voice that does not heed it returns once its grace is over",
       {press(100ms, Key::Quit)},
       PlaybackEnd::Quit,
       {"stop"},
       600ms,
       500ms},
      {"n and p in one read: the first counts",
       {press(100ms, Key::Next), press(100ms, Key::Previous)},
       PlaybackEnd::Next,
       {"stop"},
       110ms},
      {"Ctrl-Z stops the voice with the program, and fg lets it go on",
       {ctrlZ(100ms), voiceEnds(900ms)},
       PlaybackEnd::VoiceFinished,
       {"pause", "suspend", "resume"},
       900ms},
      {"Ctrl-Z while paused leaves it paused",
       {press(100ms, kSpace), ctrlZ(200ms), press(300ms, kSpace), voiceEnds(900ms)},
       PlaybackEnd::VoiceFinished,
       {"pause", "suspend", "resume"},
       900ms},
      {"a termination stops the voice",
       {signal(100ms, SIGTERM)},
       PlaybackEnd::Terminated,
       {"stop"},
       110ms,
       10ms,
       true,
       SIGTERM},
      // A stopped process takes the signal it was sent only once continued.
      {"a termination while paused continues the voice to take it",
       {press(100ms, kSpace), signal(200ms, SIGINT)},
       PlaybackEnd::Terminated,
       {"pause", "resume", "stop"},
       210ms,
       10ms,
       true,
       SIGINT},
      {"ending, the program takes no more keys and does not stop",
       {signal(100ms, SIGHUP), press(105ms, Key::Next), ctrlZ(105ms)},
       PlaybackEnd::Terminated,
       {"stop"},
       150ms,
       50ms,
       true,
       SIGHUP},
      {"the voice's own end after a stop is no failure of the request",
       {press(100ms, Key::Quit), voiceEnds(101ms)},
       PlaybackEnd::Quit,
       {"stop"},
       101ms,
       100ms},
      {"a timer while a voice speaks",
       {voiceEnds(900ms)},
       PlaybackEnd::TimerDue,
       {},
       500ms,
       10ms,
       true,
       0,
       {700ms, 500ms}},
      {"without a voice, a key ends the wait",
       {press(100ms, kSpace), press(200ms, Key::Next)},
       PlaybackEnd::Next,
       {},
       200ms,
       10ms,
       false},
      {"without a voice, a timer ends it",
       {},
       PlaybackEnd::TimerDue,
       {},
       60s,
       10ms,
       false,
       0,
       {60s}},
      {"without a voice, a termination ends it",
       {signal(100ms, SIGTERM)},
       PlaybackEnd::Terminated,
       {},
       100ms,
       10ms,
       false,
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    FakeListener listener(log);
    FakeVoice voice(log, c.stopTakes);
    FakeHost host(c.script, listener, c.withVoice ? &voice : nullptr);
    std::vector<SteadyClock::time_point> timers;
    for (Ms timer : c.timers) timers.push_back(FakeHost::kStart + timer);
    auto result =
        PlaybackLoop(host, &listener).run(c.withVoice ? &voice : nullptr, timers);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().End, c.end);
    EXPECT_EQ(result.value().Signal, c.signal);
    EXPECT_EQ(result.value().RateSteps, c.rateSteps);
    if (c.end == PlaybackEnd::TimerDue) {
      EXPECT_EQ(result.value().Timer, c.timers.size() - 1);
    }
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(host.elapsed(), c.returnsAt);
  }
}

}  // namespace
