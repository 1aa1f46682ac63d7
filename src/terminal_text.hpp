#pragma once

#include <string>
#include <string_view>

/// Whether a line feed may stay in the text: a tweet's text may span lines,
/// but a screen name, a language tag or an error line is one line.
enum class LineBreaks { Keep, Replace };

/// Makes text from the network safe to print on a terminal: every C0 control
/// byte but tab and (with `LineBreaks::Keep`) line feed, DEL, and the C1
/// controls (U+0080 to U+009F in UTF-8) become U+FFFD. All other bytes,
/// valid UTF-8 or not, are kept.
std::string neutralizeControls(std::string_view text,
                               LineBreaks lineBreaks = LineBreaks::Keep);
