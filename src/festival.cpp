#include "festival.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "console.hpp"
#include "latin1.hpp"
#include "process.hpp"
#include "terminal_text.hpp"
#include "utils.hpp"

namespace {

// More than any voice script has cause to print for one tweet.
constexpr std::size_t kMaxScriptOutputBytes = std::size_t{1} << 20;

}  // namespace

void festivalEn(std::string_view text) {
  // Looked up first, so that a machine without Festival stays silent while
  // one whose Festival fails says so.
  std::optional<std::string> festival = findOnPath("festival");
  if (!festival) return;
  ProcessOutcome run = runProcess(ProcessSpec{.Program = *festival,
                                              .Args = {"--tts"},
                                              .Input = toLatin1ForSpeech(text),
                                              .Stdout = ChildStream::Null,
                                              .Stderr = ChildStream::Null});
  if (!run.succeeded()) printLine("error");
}

void festivalCa(std::string_view text) {
  // An argument cannot hold a NUL byte; leave any out rather than cut the
  // text short at the first.
  std::string argument(text);
  std::erase(argument, '\0');
  std::optional<std::string> bash = findOnPath("bash");
  if (!bash) {
    printLine("error");
    printLine("");
    return;
  }
  ProcessOutcome run = runProcess(ProcessSpec{.Program = *bash,
                                              .Args = {"readCa.sh", std::move(argument)},
                                              .Stdout = ChildStream::Capture,
                                              .Stderr = ChildStream::Capture,
                                              .MaxCapturedBytes = kMaxScriptOutputBytes});
  if (!run.succeeded()) printLine("error");
  // The script may echo the tweet, so its output is no safer to show.
  printLine(neutralizeControls(run.Out));
  if (run.OutTruncated) {
    printLine("(readCa.sh printed more than 1 MiB; the rest is not shown)");
  }
}

void speakTweet(const Tweet& tweet) {
  std::string spoken = spokenText(tweet);
  if (tweet.Lang == "en") {
    festivalEn(spoken);
  } else {
    festivalCa(spoken);
  }
  // What the voice printed shows now; a closed output is the driver's to see.
  (void)flushOut();
}
