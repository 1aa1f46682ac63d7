#include <curl/curl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver.hpp"
#include "system/console.hpp"
#include "system/signals.hpp"
#include "terminal/keyboard.hpp"

namespace {

// The exit status of a run that ended as `end`: 0 done, 1 failed, 2 for a
// command line that could not be read, as GNU programs have it.
int exitStatusOf(RunEnd end) {
  switch (end) {
    case RunEnd::Done:
      return 0;
    case RunEnd::CommandLineRefused:
      return 2;
    case RunEnd::Failed:
    // Ended by a signal, the program ends by it below; should that not
    // end it, the run did not go to its end.
    case RunEnd::Terminated:
      break;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  holdStandardDescriptors();
  // Failing, or ended by a signal, the program leaves the terminal as it
  // found it; ended while a voice speaks, it ends the voice first.
  auto signals = setProgramSignals(restoreKeyboardTerminal);
  auto termination = TerminationForwarding::install(restoreKeyboardTerminal);
  if (!signals || !termination) {
    std::printf("error: %s\n", (signals ? termination.error() : signals.error()).c_str());
    return 1;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::puts("error: libcurl could not be initialised");
    return 1;
  }
  int status = 1;
  try {
    status = exitStatusOf(runCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const std::bad_alloc&) {
    // Whatever was being done is dropped; the line itself needs no memory.
    printFailureLine("error: out of memory");
  }
  curl_global_cleanup();
  // The shell sees the program ended by the signal that ended it, and
  // nothing more is written.
  if (int signal = pendingTermination()) endBySignal(signal);
  if (!flushOut()) {
    if (outputError() != EPIPE) {
      std::fprintf(stderr, "tweetvox: write error: %s\n", std::strerror(outputError()));
      return 1;
    }
    // End as a program whose reader went away always has: by SIGPIPE, which
    // shells do not report.
    endBySignal(SIGPIPE);
  }
  return status;
}
