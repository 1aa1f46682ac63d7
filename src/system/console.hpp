#pragma once

#include <string_view>

/// Makes sure descriptors 0, 1 and 2 are open, so that no file or pipe the
/// program opens later takes the place of one. A closed standard output is
/// held by a descriptor that cannot be written, so that writing to it still
/// fails (EBADF) as it would have.
void holdStandardDescriptors();

/// Writes bytes to standard output, unchanged.
void writeOut(std::string_view bytes);

/// Writes one line (the text and a line feed) to standard output.
void printLine(std::string_view text);

/// Writes one line that tells of a failure; it is printed even when only
/// failures are.
void printFailureLine(std::string_view text);

/// From now on, whether `writeOut` and `printLine` print at all; lines of
/// `printFailureLine` always are.
enum class Printing { Everything, FailuresOnly };
void setPrinting(Printing printing);

/// Pushes everything written so far to standard output. Called before the
/// program waits on the network or on speech, so the user sees what it is
/// waiting for. False once standard output can take nothing more: its
/// reader has gone (as in `tweetvox | head -1`), or writing failed.
[[nodiscard]] bool flushOut();

/// The error number of the first write to standard output that failed
/// (EPIPE when its reader has gone, ENOSPC on a full disk); 0 when none has.
int outputError();
