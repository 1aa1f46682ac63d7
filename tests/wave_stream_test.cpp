#include "audio/wave_stream.hpp"

#include <gtest/gtest.h>

#include "audio_check.hpp"

namespace {

using testing_support::waveBytes;

struct Heard {
  std::vector<int> Rates;
  std::vector<std::int16_t> Samples;
};

// Feeds `bytes` in pieces of `piece` bytes.
Result<void> feed(WaveStream& stream, const std::string& bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (auto taken = stream.take(std::string_view(bytes).substr(at, piece)); !taken)
      return taken;
  }
  return stream.end();
}

const std::vector<std::int16_t> kSome = {1, -2, 300, -32768, 32767};

TEST(WaveStreamTest, TakesTheStreamsTheVoicesWrite) {
  std::string list = "LIST";
  list += std::string("\x05\0\0\0", 4) + "INFOx" + std::string(1, '\0');
  std::string withList = waveBytes(16000, kSome);
  // A chunk after the samples, of an odd length, counted in the RIFF's.
  withList[4] = static_cast<char>(withList[4] + list.size());
  withList += list;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::int16_t> samples;
    std::vector<int> rates;
  } cases[] = {
      {"one stream", waveBytes(16000, kSome), kSome, {16000}},
      // Festival: a stream a sentence.
      {"streams one after another", waveBytes(16000, kSome) + waveBytes(22050, {7, 8}),
       {1, -2, 300, -32768, 32767, 7, 8}, {16000, 22050}},
      // espeak-ng on a pipe.
      {"a length not known", waveBytes(22050, kSome, 1, false), kSome, {22050}},
      {"two channels, mixed down", waveBytes(8000, {100, 300, -4, -6}, 2), {200, -5},
       {8000}},
      {"a chunk after the samples", withList + waveBytes(16000, {9}),
       {1, -2, 300, -32768, 32767, 9}, {16000}},
      {"nothing", "", {}, {}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(piece));
      Heard heard;
      WaveStream stream([&](int rate, std::span<const std::int16_t> samples) {
        if (heard.Rates.empty() || heard.Rates.back() != rate) heard.Rates.push_back(rate);
        heard.Samples.insert(heard.Samples.end(), samples.begin(), samples.end());
      });
      auto taken = feed(stream, c.bytes, piece);
      EXPECT_TRUE(taken) << taken.error();
      EXPECT_EQ(heard.Samples, c.samples);
      EXPECT_EQ(heard.Rates, c.rates);
      EXPECT_EQ(stream.heardAny(), !c.samples.empty());
    }
  }
}

TEST(WaveStreamTest, RefusesWhatIsNotSpeechItTakes) {
  std::string eightBit = waveBytes(16000, kSome);
  eightBit[34] = 8;
  std::string floats = waveBytes(16000, kSome);
  floats[20] = 3;
  std::string noFormat = "RIFF" + std::string("\x10\0\0\0", 4) + "WAVEdata" +
                         std::string("\x04\0\0\0", 4) + "abcd";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      // A script that prints, or plays, instead of writing.
      {"text", "readCa.sh: espeak-ng is not installed\n"},
      {"8-bit samples", eightBit},
      {"float samples", floats},
      {"samples before their format", noFormat},
      {"text after a stream", waveBytes(16000, kSome) + "said it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t samples = 0;
    WaveStream stream(
        [&](int, std::span<const std::int16_t> taken) { samples += taken.size(); });
    EXPECT_FALSE(feed(stream, c.bytes, 7));
    // Nothing more is taken after it.
    std::size_t before = samples;
    (void)stream.take(waveBytes(16000, kSome));
    EXPECT_EQ(samples, before);
  }
}

}  // namespace
