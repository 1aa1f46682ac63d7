#include "audio_check.hpp"

#include <sndfile.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace testing_support {

namespace {

void little(std::string& to, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to += static_cast<char>(value >> (8 * i) & 0xff);
}

// Reads the chapters of Ogg, FLAC and MP3 files (CHAPTERnnn comments, ID3
// CHAP frames) and prints them as JSON.
constexpr const char* kChapterReader = R"(
import json, re, sys
import mutagen, mutagen.id3
path = sys.argv[1]
found = {"chapters": [], "title": ""}
if path.lower().endswith(".mp3"):
    tag = mutagen.id3.ID3(path)
    found["title"] = str(tag.get("TIT2", ""))
    for chap in sorted(tag.getall("CHAP"), key=lambda c: c.start_time):
        found["chapters"].append({"start": chap.start_time / 1000,
                                  "name": str(chap.sub_frames.get("TIT2", ""))})
    found["tables"] = len(tag.getall("CTOC"))
elif path.lower().endswith(".wav"):
    # Cue points, and the labels of LIST/adtl that name them.
    data = open(path, "rb").read()
    starts, names, at = {}, {}, 12
    assert data[:4] == b"RIFF" and int.from_bytes(data[4:8], "little") == len(data) - 8
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        body = data[at + 8:at + 8 + size]
        if kind == b"cue ":
            for n in range(int.from_bytes(body[:4], "little")):
                point = body[4 + 24 * n:28 + 24 * n]
                starts[int.from_bytes(point[:4], "little")] = int.from_bytes(point[20:24], "little")
        if kind == b"LIST" and body[:4] == b"adtl":
            sub = 4
            while sub + 8 <= len(body):
                length = int.from_bytes(body[sub + 4:sub + 8], "little")
                if body[sub:sub + 4] == b"labl":
                    label = body[sub + 8:sub + 8 + length]
                    names[int.from_bytes(label[:4], "little")] = label[4:].rstrip(b"\0").decode()
                sub += 8 + length + length % 2
        at += 8 + size + size % 2
    rate = int.from_bytes(data[24:28], "little")
    for cue in sorted(starts):
        found["chapters"].append({"start": starts[cue] / rate, "name": names.get(cue, "")})
else:
    tags = mutagen.File(path).tags
    found["title"] = (tags.get("TITLE") or [""])[0]
    n = 1
    while "CHAPTER%03d" % n in tags:
        h, m, s = tags["CHAPTER%03d" % n][0].split(":")
        found["chapters"].append({"start": int(h) * 3600 + int(m) * 60 + float(s),
                                  "name": tags["CHAPTER%03dNAME" % n][0]})
        n += 1
print(json.dumps(found))
)";

}  // namespace

std::string waveBytes(int rate, const std::vector<std::int16_t>& samples, int channels,
                      bool lengthKnown) {
  auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string wave = "RIFF";
  little(wave, lengthKnown ? 36 + data : 0x7ffff024, 4);
  wave += "WAVEfmt ";
  little(wave, 16, 4);
  little(wave, 1, 2);
  little(wave, static_cast<std::uint32_t>(channels), 2);
  little(wave, static_cast<std::uint32_t>(rate), 4);
  little(wave, static_cast<std::uint32_t>(rate * channels * 2), 4);
  little(wave, static_cast<std::uint32_t>(channels * 2), 2);
  little(wave, 16, 2);
  wave += "data";
  little(wave, lengthKnown ? data : 0x7ffff000, 4);
  for (std::int16_t sample : samples) little(wave, static_cast<std::uint16_t>(sample), 2);
  return wave;
}

std::string toneWave(int rate, double seconds, bool lengthKnown) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
  }
  return waveBytes(rate, samples, 1, lengthKnown);
}

SavedAudio readSavedAudio(const std::filesystem::path& file) {
  SavedAudio saved;
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (sound == nullptr) {
    saved.Problem = std::string("libsndfile: ") + sf_strerror(nullptr);
    return saved;
  }
  // Decoded to the end, not taken from a header: a broken page shows.
  std::vector<float> buffer(4096);
  sf_count_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(sound, buffer.data(), 4096 / info.channels)) > 0;)
    frames += n;
  sf_close(sound);
  saved.Rate = info.samplerate;
  saved.Seconds = static_cast<double>(frames) / info.samplerate;
  auto read = runProcess(ProcessSpec{.Program = "/usr/bin/python3",
                                     .Args = {"-c", kChapterReader, file.string()},
                                     .Stdout = ChildStream::Pipe,
                                     .Stderr = ChildStream::Pipe});
  if (!read || !read.value().succeeded()) {
    saved.Problem = "mutagen: " + (read ? read.value().Err : read.error());
    return saved;
  }
  auto found = nlohmann::json::parse(read.value().Out);
  saved.Title = found["title"];
  for (const auto& chapter : found["chapters"]) {
    saved.Chapters.push_back({chapter["start"], chapter["name"]});
  }
  return saved;
}

}  // namespace testing_support
