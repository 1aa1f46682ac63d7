#pragma once

#include <string>
#include <vector>

/// How fast the voices speak, as speech-dispatcher counts it: -100 (slowest)
/// to 100 (fastest), 0 being each voice's own pace. Every engine is given
/// the same speed for a rate: at 50, 1.75 times its own pace (as
/// speech-dispatcher's espeak-ng module does); at 100, 2.5 times; at -100,
/// half.
inline constexpr int kSlowestRate = -100;
inline constexpr int kFastestRate = 100;

/// The speed at `rate`, in hundredths of the voice's own pace (175 at 50);
/// a rate beyond the range is held to it. readCa.sh works it out the same
/// way from TWEETVOX_RATE.
int speedHundredths(int rate);

/// Where Festival's speech goes: to the sound card, or as WAV to its
/// standard output, one stream a sentence, each as soon as it is made.
enum class FestivalOutput { SoundCard, Written };

/// Festival's arguments after its heap, for speaking its standard input at
/// `rate`: "--tts" at 0; at any other rate, Lisp that sets Festival's
/// duration stretch and then speaks, since --tts takes no settings. Written,
/// Lisp that also has each sentence's wave file written to its standard
/// output, which is what Festival's own file mode does.
std::vector<std::string> festivalSpeakingArgs(
    int rate, FestivalOutput output = FestivalOutput::SoundCard);
