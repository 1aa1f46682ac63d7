#include "console.hpp"

#include <cstdio>

void writeOut(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void printLine(std::string_view text) {
  writeOut(text);
  std::fputc('\n', stdout);
}

bool flushOut() {
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}
