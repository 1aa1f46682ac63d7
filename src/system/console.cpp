#include "system/console.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace {

int firstOutputError = 0;
Printing printing = Printing::Everything;

void noteOutputError() {
  // stdio does not always leave a reason behind.
  if (firstOutputError == 0) firstOutputError = errno != 0 ? errno : EIO;
}

void writeBytes(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    noteOutputError();
  }
}

void writeLine(std::string_view text) {
  writeBytes(text);
  errno = 0;
  if (std::fputc('\n', stdout) == EOF) noteOutputError();
}

}  // namespace

void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed. Standard
    // output gets one opened for reading only. Should even /dev/null fail to
    // open, there is nothing better to do than go on.
    if (::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY) == -1) return;
  }
}

void writeOut(std::string_view bytes) {
  if (printing == Printing::Everything) writeBytes(bytes);
}

void printLine(std::string_view text) {
  if (printing == Printing::Everything) writeLine(text);
}

void printFailureLine(std::string_view text) {
  writeLine(text);
}

void setPrinting(Printing how) {
  printing = how;
}

bool flushOut() {
  errno = 0;
  if (std::fflush(stdout) != 0) noteOutputError();
  if (std::ferror(stdout) != 0) noteOutputError();
  return firstOutputError == 0;
}

int outputError() {
  return firstOutputError;
}
