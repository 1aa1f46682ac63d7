#include "festival.hpp"

#include <csignal>
#include <optional>
#include <string>

#include "console.hpp"
#include "latin1.hpp"
#include "terminal_text.hpp"
#include "utils.hpp"

namespace {

// More than any voice script has cause to print for one tweet.
constexpr std::size_t kMaxScriptOutputBytes = std::size_t{1} << 20;

// The English voice, started with its input a pipe that nothing is written
// to yet; none when Festival is not on PATH, so that a machine without it
// stays silent while one whose Festival fails says so.
std::optional<Result<Child>> startEnglishVoice() {
  std::optional<std::string> festival = findOnPath("festival");
  if (!festival) return std::nullopt;
  return Child::spawn(ProcessSpec{.Program = *festival,
                                  .Args = {"--tts"},
                                  .Input = std::string{},
                                  .Stdout = ChildStream::Null,
                                  .Stderr = ChildStream::Null});
}

// Feeds a started English voice its text and waits until it has spoken.
void finishEnglishVoice(Result<Child>& voice, std::string_view text) {
  if (!voice || !finishProcess(voice.value(), toLatin1ForSpeech(text)).succeeded()) {
    printLine("error");
  }
}

// `bash readCa.sh TEXT`, started; none when there is no bash.
std::optional<Result<Child>> startCatalanVoice(std::string_view text) {
  // An argument cannot hold a NUL byte; leave any out rather than cut the
  // text short at the first.
  std::string argument(text);
  std::erase(argument, '\0');
  std::optional<std::string> bash = findOnPath("bash");
  if (!bash) return std::nullopt;
  return Child::spawn(ProcessSpec{.Program = *bash,
                                  .Args = {"readCa.sh", std::move(argument)},
                                  .Stdout = ChildStream::Capture,
                                  .Stderr = ChildStream::Capture});
}

// Waits for readCa.sh to end and shows what it printed.
void finishCatalanVoice(std::optional<Result<Child>>& voice) {
  if (!voice || !*voice) {
    printLine("error");
    printLine("");
    return;
  }
  ProcessOutcome run = finishProcess(voice->value(), "", kMaxScriptOutputBytes);
  if (!run.succeeded()) printLine("error");
  // The script may echo the tweet, so its output is no safer to show.
  printLine(neutralizeControls(run.Out));
  if (run.OutTruncated) {
    printLine("(readCa.sh printed more than 1 MiB; the rest is not shown)");
  }
}

}  // namespace

void festivalEn(std::string_view text) {
  if (auto voice = startEnglishVoice()) finishEnglishVoice(*voice, text);
}

void festivalCa(std::string_view text) {
  auto voice = startCatalanVoice(text);
  finishCatalanVoice(voice);
}

Speaker::~Speaker() {
  // Nothing more is said: a voice still waiting is ended, then reaped.
  if (waiting_ && *waiting_) waiting_->value().signal(SIGTERM);
}

std::optional<Result<Child>> Speaker::takeWaitingVoice() {
  std::optional<Result<Child>> voice(std::move(waiting_));
  waiting_.reset();
  return voice;
}

void Speaker::speak(const Tweet& tweet, const Tweet* next) {
  std::string spoken = spokenText(tweet);
  // Started while this tweet is spoken, the next voice has loaded by the
  // time its text comes.
  auto startNext = [&] {
    if (next == nullptr || next->Lang != "en" || waiting_) return;
    if (auto voice = startEnglishVoice()) waiting_.emplace(std::move(*voice));
  };
  if (tweet.Lang == "en") {
    std::optional<Result<Child>> voice =
        waiting_ ? takeWaitingVoice() : startEnglishVoice();
    startNext();
    if (voice) finishEnglishVoice(*voice, spoken);
  } else {
    auto voice = startCatalanVoice(spoken);
    startNext();
    finishCatalanVoice(voice);
  }
  // What the voice printed shows now; a closed output is the driver's to see.
  (void)flushOut();
}

void speakTweet(const Tweet& tweet) {
  Speaker().speak(tweet, nullptr);
}
