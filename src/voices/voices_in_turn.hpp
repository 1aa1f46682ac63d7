#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "voices/voice.hpp"

/// One post's speech in parts, each in a voice of its own, one after another
/// as one voice (a post, then its quote in another language): a later
/// part's voice is made, and its program started, once the part before has
/// ended by itself. Pausing pauses the part speaking, stopping stops it and
/// starts no later part; the report is the parts' together, in order.
class VoicesInTurn final : public Voice {
 public:
  using Part = std::function<std::unique_ptr<Voice>()>;

  /// `first` speaks now; `later` are made in turn. A part made as none says
  /// nothing.
  VoicesInTurn(std::unique_ptr<Voice> first, std::vector<Part> later);

  void watch(WaitSet& set, SteadyClock::time_point now) override;
  void advance(const WaitSet& set, SteadyClock::time_point now) override;
  bool ended() const override { return current_ == nullptr; }
  void pause() override;
  void resume() override;
  void stop(SteadyClock::time_point now) override;
  VoiceReport report() const override { return report_; }

 private:
  // Takes in what an ended part reported and starts the next, unless
  // stopped, until one speaks or none is left.
  void moveOn();

  std::unique_ptr<Voice> current_;
  std::vector<Part> later_;
  std::size_t next_ = 0;
  bool paused_ = false;
  bool stopped_ = false;
  VoiceReport report_;
};
