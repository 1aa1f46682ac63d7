#include "voices/voices_in_turn.hpp"

#include <utility>

VoicesInTurn::VoicesInTurn(std::unique_ptr<Voice> first, std::vector<Part> later)
    : current_(std::move(first)), later_(std::move(later)) {
  moveOn();
}

void VoicesInTurn::watch(WaitSet& set, SteadyClock::time_point now) {
  if (current_) current_->watch(set, now);
}

void VoicesInTurn::advance(const WaitSet& set, SteadyClock::time_point now) {
  if (!current_) return;
  current_->advance(set, now);
  moveOn();
}

void VoicesInTurn::pause() {
  paused_ = true;
  if (current_) current_->pause();
}

void VoicesInTurn::resume() {
  paused_ = false;
  if (current_) current_->resume();
}

void VoicesInTurn::stop(SteadyClock::time_point now) {
  stopped_ = true;
  if (current_) current_->stop(now);
}

void VoicesInTurn::moveOn() {
  while (!current_ || current_->ended()) {
    if (current_) {
      VoiceReport part = current_->report();
      report_.Failed = report_.Failed || part.Failed;
      if (!part.Reason.empty()) {
        report_.Reason += (report_.Reason.empty() ? "" : "; ") + part.Reason;
      }
      if (part.Printed) {
        report_.Printed =
            report_.Printed ? *report_.Printed + "\n" + *part.Printed : *part.Printed;
      }
      report_.PrintedTruncated = report_.PrintedTruncated || part.PrintedTruncated;
      report_.NotRecorded = report_.NotRecorded || part.NotRecorded;
      current_.reset();
    }
    if (stopped_ || next_ == later_.size()) return;
    current_ = later_[next_++]();
    // A part that begins while the listener holds the post waits too.
    if (current_ && paused_) current_->pause();
  }
}
