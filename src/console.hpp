#pragma once

#include <string_view>

/// Writes bytes to standard output, unchanged.
void writeOut(std::string_view bytes);

/// Writes one line (the text and a line feed) to standard output.
void printLine(std::string_view text);

/// Pushes everything written so far to standard output. Called before the
/// program waits on the network or on speech, so the user sees what it is
/// waiting for. False once standard output can take nothing more (its
/// reader has gone, as in `tweetvox | head -1`).
[[nodiscard]] bool flushOut();
