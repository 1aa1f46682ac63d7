#include "terminal/color.hpp"

#include <cstdlib>

#include "system/console.hpp"

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// The no-color.org convention: set and not empty means no colour at all.
bool colorWanted() {
  const char* noColor = std::getenv("NO_COLOR");
  return noColor == nullptr || *noColor == '\0';
}

void printColored(std::string_view start, std::string_view text) {
  if (!colorWanted()) {
    printLine(text);
    return;
  }
  writeOut(start);
  printLine(text);
  writeOut(kReset);
}

}  // namespace

void Color::Cyan(std::string_view text) const {
  printColored("\x1b[36;1m", text);
}
void Color::Green(std::string_view text) const {
  printColored("\x1b[32;1m", text);
}
