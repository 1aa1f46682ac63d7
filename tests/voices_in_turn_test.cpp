#include "voices/voices_in_turn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A part that notes what is done to it, and ends when told to or once
// stopped.
class PartVoice final : public Voice {
 public:
  PartVoice(Log& log, int id, VoiceReport report) : log_(log), id_(id), report_(report) {
    note("start");
  }

  void endNow() { ended_ = true; }

  void watch(WaitSet&, SteadyClock::time_point) override {}
  void advance(const WaitSet&, SteadyClock::time_point) override {}
  bool ended() const override { return ended_; }
  void pause() override { note("pause"); }
  void resume() override { note("resume"); }
  void stop(SteadyClock::time_point) override {
    note("stop");
    ended_ = true;
  }
  VoiceReport report() const override { return report_; }

 private:
  void note(const char* what) {
    log_.push_back(std::string(what) + " " + std::to_string(id_));
  }

  Log& log_;
  int id_;
  VoiceReport report_;
  bool ended_ = false;
};

TEST(VoicesInTurnTest, SpeaksItsPartsInTurnAsOneVoice) {
  enum Step { EndPart, Pause, Resume, Stop };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Log log;
    bool ended;
    bool noSecond = false;  // the second part is made as none
  };
  const Case cases[] = {
      {"the quote follows the post", {EndPart}, {"start 1", "start 2"}, false},
      {"and the voice ends with it", {EndPart, EndPart}, {"start 1", "start 2"}, true},
      {"stopped during the post, the quote never starts",
       {Stop},
       {"start 1", "stop 1"},
       true},
      {"stopped during the quote",
       {EndPart, Stop},
       {"start 1", "start 2", "stop 2"},
       true},
      {"paused, the quote that begins is paused too",
       {Pause, EndPart, Resume},
       {"start 1", "pause 1", "start 2", "pause 2", "resume 2"},
       false},
      {"a part made as none says nothing", {EndPart}, {"start 1"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    PartVoice* speaking = nullptr;
    auto first = std::make_unique<PartVoice>(log, 1, VoiceReport{});
    speaking = first.get();
    std::vector<VoicesInTurn::Part> later;
    later.push_back([&, none = c.noSecond]() -> std::unique_ptr<Voice> {
      if (none) return nullptr;
      auto part = std::make_unique<PartVoice>(log, 2, VoiceReport{});
      speaking = part.get();
      return part;
    });
    VoicesInTurn voice(std::move(first), std::move(later));
    const SteadyClock::time_point now{};
    for (Step step : c.steps) {
      switch (step) {
        case EndPart:
          speaking->endNow();
          break;
        case Pause:
          voice.pause();
          break;
        case Resume:
          voice.resume();
          break;
        case Stop:
          voice.stop(now);
          break;
      }
      WaitSet set;
      voice.watch(set, now);
      voice.advance(set, now);
    }
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(voice.ended(), c.ended);
  }
}

TEST(VoicesInTurnTest, ReportsWhatThePartsDidInOrder) {
  Log log;
  PartVoice* speaking = nullptr;
  auto first = std::make_unique<PartVoice>(
      log, 1, VoiceReport{.Failed = true, .Reason = "cannot start", .Printed = "one"});
  speaking = first.get();
  std::vector<VoicesInTurn::Part> later;
  later.push_back([&]() -> std::unique_ptr<Voice> {
    auto part = std::make_unique<PartVoice>(
        log, 2, VoiceReport{.Printed = "two", .PrintedTruncated = true});
    speaking = part.get();
    return part;
  });
  VoicesInTurn voice(std::move(first), std::move(later));
  for (int i = 0; i < 2; ++i) {
    speaking->endNow();
    WaitSet set;
    voice.advance(set, SteadyClock::time_point{});
  }
  ASSERT_TRUE(voice.ended());
  VoiceReport report = voice.report();
  EXPECT_TRUE(report.Failed);
  EXPECT_EQ(report.Reason, "cannot start");
  EXPECT_EQ(report.Printed, "one\ntwo");
  EXPECT_TRUE(report.PrintedTruncated);
}

}  // namespace
