#include "playback/playback_loop.hpp"

#include <optional>

#include "system/signals.hpp"

namespace {

class SystemLoopHost final : public LoopHost {
 public:
  SteadyClock::time_point now() const override { return SteadyClock::now(); }

  Result<void> wait(WaitSet& set) override {
    // Once one has come, the termination pipe stays readable: watched then,
    // it would never let the wait block.
    if (pendingTermination() == 0) set.watch(terminationFd(), POLLIN);
    return waitFor(set);
  }

  int termination() const override { return pendingTermination(); }
};

}  // namespace

LoopHost& systemLoopHost() {
  static SystemLoopHost host;
  return host;
}

Result<PlaybackResult> PlaybackLoop::run(Voice* voice,
                                         std::span<const SteadyClock::time_point> timers,
                                         bool paused) {
  std::optional<PlaybackEnd> request;
  int terminating = 0;
  int rateSteps = 0;
  auto result = [&](PlaybackEnd end, int signal = 0, std::size_t timer = 0) {
    return PlaybackResult{end, signal, timer, rateSteps, Key::Help, paused};
  };
  // The keys typed so far, in turn; what ends the wait, if one does.
  auto takeHeld = [&](SteadyClock::time_point now) -> std::optional<PlaybackResult> {
    while (!held_.empty()) {
      const Key key = held_.front();
      held_.erase(held_.begin());
      // Once the voice is being stopped, only q still counts: the rest
      // would act on a voice that is going.
      bool stopping = request.has_value();
      if (stopping && key != Key::Quit) continue;
      switch (key) {
        // A new pace is said at once, and the caller gives it to the voice.
        // What asks to be said ends the wait; the keys typed after it wait
        // for the next.
        case Key::Faster:
        case Key::Slower:
        case Key::Help:
        case Key::WhereAmI: {
          PlaybackResult asked = result(PlaybackEnd::Asked);
          asked.AskedFor = key;
          // Faster and slower typed together are one new pace, said once.
          for (Key pace = key; pace == Key::Faster || pace == Key::Slower;) {
            asked.RateSteps += pace == Key::Faster ? 1 : -1;
            if (held_.empty() ||
                (held_.front() != Key::Faster && held_.front() != Key::Slower)) {
              break;
            }
            pace = held_.front();
            held_.erase(held_.begin());
          }
          return asked;
        }
        case Key::PauseOrResume:
          if (!voice) continue;
          paused ? voice->resume() : voice->pause();
          paused = !paused;
          continue;
        case Key::Next:
          request = PlaybackEnd::Next;
          break;
        case Key::Previous:
          request = PlaybackEnd::Previous;
          break;
        case Key::Quit:
          request = PlaybackEnd::Quit;
          break;
      }
      if (voice && !stopping) voice->stop(now);
      paused = false;
    }
    return std::nullopt;
  };
  for (;;) {
    SteadyClock::time_point now = host_.now();
    if (terminating == 0 && host_.termination() != 0) {
      terminating = host_.termination();
      // The handler forwarded the signal; a paused voice takes it only once
      // continued, and one that does not heed it is killed after the grace.
      if (voice) {
        if (paused) voice->resume();
        voice->stop(now);
      }
    }
    if (!voice || voice->ended()) {
      if (terminating != 0) return result(PlaybackEnd::Terminated, terminating);
      if (voice) return result(request.value_or(PlaybackEnd::VoiceFinished));
      if (request) return result(*request);
    }
    if (terminating == 0 && !request) {
      for (std::size_t i = 0; i < timers.size(); ++i) {
        if (now >= timers[i]) return result(PlaybackEnd::TimerDue, 0, i);
      }
    }

    if (terminating == 0) {
      if (auto ended = takeHeld(now)) return *ended;
      if (request && (!voice || voice->ended())) continue;
    }
    WaitSet set;
    // Ending, the program takes no more keys: they would act on a voice
    // that is going.
    if (listener_ && terminating == 0) listener_->watch(set, now);
    if (voice) voice->watch(set, now);
    for (SteadyClock::time_point timer : timers) set.wakeBy(timer);
    TRY(host_.wait(set));
    now = host_.now();
    if (host_.termination() != 0) {
      if (voice) voice->advance(set, now);
      continue;
    }

    if (listener_) {
      ListenerInput input = listener_->take(set);
      if (input.Suspend) {
        if (voice && !paused) voice->pause();
        listener_->suspend();
        if (voice && !paused) voice->resume();
        now = host_.now();
      }
      held_.insert(held_.end(), input.Keys.begin(), input.Keys.end());
    }
    if (auto ended = takeHeld(now)) return *ended;
    if (voice) voice->advance(set, now);
  }
}
