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

Result<PlaybackResult> PlaybackLoop::run(
    Voice* voice, std::span<const SteadyClock::time_point> timers) {
  bool paused = false;
  std::optional<PlaybackEnd> request;
  int terminating = 0;
  int rateSteps = 0;
  auto result = [&rateSteps](PlaybackEnd end, int signal = 0, std::size_t timer = 0) {
    return PlaybackResult{end, signal, timer, rateSteps};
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
      for (Key key : input.Keys) {
        // Once the voice is being stopped, only q still counts: the rest
        // would act on a voice that is going.
        bool stopping = request.has_value();
        if (stopping && key != Key::Quit) continue;
        switch (key) {
          // The voice speaking keeps its pace: the next utterance takes the
          // new one.
          case Key::Faster:
            ++rateSteps;
            continue;
          case Key::Slower:
            --rateSteps;
            continue;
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
    }
    if (voice) voice->advance(set, now);
  }
}
