#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "voices/voice.hpp"

/// One post's speech in parts, each in a voice of its own, one after another
/// as one voice (a post's sentences, then its quote in another language): a
/// part's voice is made, and its program started, once the part before has
/// ended by itself. Pausing pauses the part speaking, stopping stops it and
/// starts no later part; the report is the parts' together, in order. A new
/// rate stops the part speaking and makes it again at that rate: the post
/// goes on from that part.
class VoicesInTurn final : public Voice {
 public:
  struct Part {
    /// Makes its voice, to speak at a rate; one made as none says nothing.
    std::function<std::unique_ptr<Voice>(int rate)> Make;
    /// Parts of one call are one voice's words: once one has failed, the
    /// rest of them are left unsaid, which would fail alike.
    std::size_t Call = 0;
  };

  /// Whether a part cut short leaves what it said behind: recorded, a new
  /// rate lets the part speaking end, and starts with the next.
  enum class Cut { SaysItAgain, WouldRepeat };

  /// Makes the first part now, at `rate`, and the others in turn.
  VoicesInTurn(std::vector<Part> parts, int rate, Cut cut = Cut::SaysItAgain);

  void watch(WaitSet& set, SteadyClock::time_point now) override;
  void advance(const WaitSet& set, SteadyClock::time_point now) override;
  bool ended() const override { return current_ == nullptr; }
  void pause() override;
  void resume() override;
  void stop(SteadyClock::time_point now) override;
  void setRate(int rate, SteadyClock::time_point now) override;
  VoiceReport report() const override { return report_; }

 private:
  // Takes in what an ended part reported and starts the next, unless
  // stopped, until one speaks or none is left.
  void moveOn();

  std::vector<Part> parts_;
  int rate_;
  Cut cut_;
  std::unique_ptr<Voice> current_;
  // The part `current_` is, and the one to make after it.
  std::size_t speaking_ = 0;
  std::size_t next_ = 0;
  bool paused_ = false;
  bool stopped_ = false;
  VoiceReport report_;
};
