#include "voices/voices_in_turn.hpp"

#include <utility>

VoicesInTurn::VoicesInTurn(std::vector<Part> parts, int rate, Cut cut)
    : parts_(std::move(parts)), rate_(rate), cut_(cut) {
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

void VoicesInTurn::setRate(int rate, SteadyClock::time_point now) {
  if (rate == rate_) return;
  rate_ = rate;
  if (!current_ || stopped_ || cut_ == Cut::WouldRepeat) return;
  // Said again from its start, once it has ended.
  current_->stop(now);
  next_ = speaking_;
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
      if (part.Failed) {
        while (next_ < parts_.size() && parts_[next_].Call == parts_[speaking_].Call) ++next_;
      }
    }
    if (stopped_ || next_ == parts_.size()) return;
    speaking_ = next_++;
    current_ = parts_[speaking_].Make(rate_);
    // A part that begins while the listener holds the post waits too.
    if (current_ && paused_) current_->pause();
  }
}
