#include "voices/speaking_rate.hpp"

#include <algorithm>

int speedHundredths(int rate) {
  rate = std::clamp(rate, kSlowestRate, kFastestRate);
  // Integer steps, so that the shell's arithmetic in readCa.sh gives the
  // same speeds.
  return rate >= 0 ? 100 + rate * 3 / 2 : 100 + rate / 2;
}

std::vector<std::string> festivalSpeakingArgs(int rate, FestivalOutput output) {
  int speed = speedHundredths(rate);
  std::vector<std::string> args;
  if (output == FestivalOutput::Written) {
    // Festival runs the command for each sentence's wave, in its own
    // temporary file; "cat" puts it on Festival's standard output.
    args = {"-b", "(Parameter.set 'Audio_Method 'Audio_Command)",
            "(Parameter.set 'Audio_Required_Format 'riff)",
            "(Parameter.set 'Audio_Command \"cat $FILE\")"};
  }
  if (speed == 100) {
    if (args.empty()) return {"--tts"};
    args.push_back("(tts_file \"-\" nil)");
    return args;
  }
  if (args.empty()) args.push_back("-b");
  // Festival stretches each sound's length by the factor: the inverse of
  // the speed. Written out by hand, since the user's locale may put a comma
  // where Festival reads a point.
  int thousandths = 100000 / speed;
  std::string fraction = std::to_string(1000 + thousandths % 1000).substr(1);
  std::string stretch = std::to_string(thousandths / 1000) + "." + fraction;
  args.push_back("(Parameter.set 'Duration_Stretch " + stretch + ")");
  args.push_back("(tts_file \"-\" nil)");
  return args;
}
