#include "voices/speaking_rate.hpp"

#include <algorithm>

int speedHundredths(int rate) {
  rate = std::clamp(rate, kSlowestRate, kFastestRate);
  // Integer steps, so that the shell's arithmetic in readCa.sh gives the
  // same speeds.
  return rate >= 0 ? 100 + rate * 3 / 2 : 100 + rate / 2;
}

int espeakWordsPerMinute(int rate) {
  return 175 * speedHundredths(rate) / 100;
}

std::vector<std::string> festivalSpeakingArgs(int rate) {
  int speed = speedHundredths(rate);
  if (speed == 100) return {"--tts"};
  // Festival stretches each sound's length by the factor: the inverse of
  // the speed. Written out by hand, since the user's locale may put a comma
  // where Festival reads a point.
  int thousandths = 100000 / speed;
  std::string fraction = std::to_string(1000 + thousandths % 1000).substr(1);
  std::string stretch = std::to_string(thousandths / 1000) + "." + fraction;
  return {"-b", "(Parameter.set 'Duration_Stretch " + stretch + ")",
          "(tts_file \"-\" nil)"};
}
