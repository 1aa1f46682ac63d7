#include "festival.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "console.hpp"
#include "latin1.hpp"
#include "process.hpp"
#include "utils.hpp"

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
                                              .Stderr = ChildStream::Capture});
  if (!run.succeeded()) printLine("error");
  printLine(run.Out);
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
