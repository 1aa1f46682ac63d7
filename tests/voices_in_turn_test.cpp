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
  PartVoice(Log& log, int id, int rate, VoiceReport report)
      : log_(log), id_(id), report_(std::move(report)) {
    note("start", "@" + std::to_string(rate));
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
    report_ = {};
  }
  VoiceReport report() const override { return report_; }

 private:
  void note(const char* what, const std::string& more = "") {
    log_.push_back(std::string(what) + " " + std::to_string(id_) + more);
  }

  Log& log_;
  int id_;
  VoiceReport report_;
  bool ended_ = false;
};

// Two sentences of a post in one voice (parts 1 and 2), then its quote in
// another (part 3).
struct Post {
  Log log;
  PartVoice* speaking = nullptr;
  std::vector<VoicesInTurn::Part> parts;

  explicit Post(std::vector<VoiceReport> reports = {{}, {}, {}}, int none = 0) {
    for (int id = 1; id <= 3; ++id) {
      parts.push_back({[this, id, none, report = reports[id - 1]](
                           int rate) -> std::unique_ptr<Voice> {
                         if (id == none) return nullptr;
                         auto part = std::make_unique<PartVoice>(log, id, rate, report);
                         speaking = part.get();
                         return part;
                       },
                       id == 3 ? 1u : 0u});
    }
  }
};

TEST(VoicesInTurnTest, SpeaksItsPartsInTurnAsOneVoice) {
  enum Kind { EndPart, Pause, Resume, Stop, Rate };
  struct Step {
    Kind kind;
    int rate = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Log log;
    bool ended;
    VoicesInTurn::Cut cut = VoicesInTurn::Cut::SaysItAgain;
    int none = 0;  // the part made as none
  };
  const Case cases[] = {
      {"the sentences, then the quote",
       {{EndPart}, {EndPart}},
       {"start 1@0", "start 2@0", "start 3@0"},
       false},
      {"and the voice ends with the last",
       {{EndPart}, {EndPart}, {EndPart}},
       {"start 1@0", "start 2@0", "start 3@0"},
       true},
      {"stopped during the post, nothing more starts",
       {{Stop}},
       {"start 1@0", "stop 1"},
       true},
      {"stopped during the quote",
       {{EndPart}, {EndPart}, {Stop}},
       {"start 1@0", "start 2@0", "start 3@0", "stop 3"},
       true},
      {"paused, the part that begins is paused too",
       {{Pause}, {EndPart}, {Resume}},
       {"start 1@0", "pause 1", "start 2@0", "pause 2", "resume 2"},
       false},
      {"a new rate says the sentence again at it, and the rest",
       {{EndPart}, {Rate, 10}, {EndPart}},
       {"start 1@0", "start 2@0", "stop 2", "start 2@10", "start 3@10"},
       false},
      {"paused, the sentence is said again once resumed",
       {{Pause}, {Rate, -10}, {Resume}},
       {"start 1@0", "pause 1", "stop 1", "start 1@-10", "pause 1", "resume 1"},
       false},
      {"the rate it speaks at cuts nothing", {{Rate, 0}}, {"start 1@0"}, false},
      {"recorded, the part ends at its pace and the next takes the new one",
       {{Rate, 20}, {EndPart}},
       {"start 1@0", "start 2@20"},
       false,
       VoicesInTurn::Cut::WouldRepeat},
      {"stopped, a new rate starts nothing",
       {{Stop}, {Rate, 10}},
       {"start 1@0", "stop 1"},
       true},
      {"a part made as none says nothing",
       {{EndPart}},
       {"start 1@0", "start 3@0"},
       false,
       VoicesInTurn::Cut::SaysItAgain,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Post post({{}, {}, {}}, c.none);
    VoicesInTurn voice(std::move(post.parts), 0, c.cut);
    const SteadyClock::time_point now{};
    for (Step step : c.steps) {
      switch (step.kind) {
        case EndPart:
          post.speaking->endNow();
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
        case Rate:
          voice.setRate(step.rate, now);
          break;
      }
      WaitSet set;
      voice.watch(set, now);
      voice.advance(set, now);
    }
    EXPECT_EQ(post.log, c.log);
    EXPECT_EQ(voice.ended(), c.ended);
  }
}

// A sentence that fails leaves the rest of its voice's words unsaid, which
// would fail alike; the quote, in another voice, is said.
TEST(VoicesInTurnTest, ReportsWhatThePartsDidInOrder) {
  Post post({VoiceReport{.Failed = true, .Reason = "cannot start", .Printed = "one"}, {},
             VoiceReport{.Printed = "three", .PrintedTruncated = true}});
  VoicesInTurn voice(std::move(post.parts), 0);
  for (int i = 0; i < 2; ++i) {
    post.speaking->endNow();
    WaitSet set;
    voice.advance(set, SteadyClock::time_point{});
  }
  ASSERT_TRUE(voice.ended());
  EXPECT_EQ(post.log, (Log{"start 1@0", "start 3@0"}));
  VoiceReport report = voice.report();
  EXPECT_TRUE(report.Failed);
  EXPECT_EQ(report.Reason, "cannot start");
  EXPECT_EQ(report.Printed, "one\nthree");
  EXPECT_TRUE(report.PrintedTruncated);
}

}  // namespace
