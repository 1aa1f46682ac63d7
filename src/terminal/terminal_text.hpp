#pragma once

#include <string>
#include <string_view>

/// Whether a line feed may stay in the text: a tweet's text may span lines,
/// but a screen name, a language tag or an error line is one line.
enum class LineBreaks { Keep, Replace };

/// Makes text from the network or a script safe to print on a terminal:
/// every C0 control byte but tab and (with `LineBreaks::Keep`) line feed,
/// DEL, the C1 controls (U+0080 to U+009F), and each ill-formed UTF-8
/// sequence (a raw C1 byte among them) become U+FFFD. Everything else is
/// kept.
std::string neutralizeControls(std::string_view text,
                               LineBreaks lineBreaks = LineBreaks::Keep);
