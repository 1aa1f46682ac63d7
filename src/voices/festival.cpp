#include "voices/festival.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voices/latin1.hpp"
#include "voices/speaking_rate.hpp"
#include "system/small_file.hpp"
#include "voices/ssml.hpp"

extern char** environ;

namespace {

// More than any voice script has cause to print for one tweet.
constexpr std::size_t kMaxScriptOutputBytes = std::size_t{1} << 20;

// Which heap an English voice is started with.
enum class Heap { ForAPost, FestivalsDefault };

constexpr const char* kEnglishVoiceProgram = "festival";

std::vector<std::string> englishVoiceArgs(Heap heap, int rate,
                                          FestivalOutput output = FestivalOutput::SoundCard) {
  std::vector<std::string> speaking = festivalSpeakingArgs(rate, output);
  std::vector<std::string> args;
  args.reserve(2 + speaking.size());
  if (heap == Heap::ForAPost) {
    args.emplace_back("--heap");
    args.emplace_back(kFestivalPostHeap);
  }
  for (std::string& arg : speaking) args.push_back(std::move(arg));
  return args;
}

// The English voice, started with its input a pipe that nothing is written
// to yet; none when Festival is not on PATH. For a recording, it writes its
// speech to its standard output, a pipe.
std::optional<Result<Child>> startFestival(Heap heap, int rate, bool recorded) {
  auto program = findOnPath(kEnglishVoiceProgram);
  if (!program) return std::nullopt;
  FestivalOutput output = recorded ? FestivalOutput::Written : FestivalOutput::SoundCard;
  return Child::spawn(ProcessSpec{.Program = *program,
                                  .Args = englishVoiceArgs(heap, rate, output),
                                  .Stdin = ChildStream::Pipe,
                                  .Stdout = recorded ? ChildStream::Pipe : ChildStream::Null,
                                  .Stderr = ChildStream::Pipe});
}

// One program of a voice, from its start to its end; what it writes on its
// standard output goes into `recording`, when there is one.
class Program {
 public:
  // `skipped` samples of what it writes are in the recording already.
  Program(Child child, std::string input, SpeechRecording* recording, std::uint64_t skipped)
      : child_(std::move(child)),
        recorded_(recording ? std::make_unique<SpeechRecording::Input>(*recording) : nullptr),
        run_(child_, std::move(input), kMaxScriptOutputBytes) {
    if (recorded_) {
      recorded_->skipSamples(skipped);
      run_.sendOutputTo(
          [input = recorded_.get()](std::string_view bytes) { input->take(bytes); });
    }
  }

  ChildRun& run() { return run_; }
  // What it wrote into the recording, once it has ended.
  std::optional<SpeechRecording::Written> written() {
    if (!recorded_) return std::nullopt;
    return recorded_->end();
  }
  bool recordingFailed() const { return recorded_ && recorded_->recordingFailed(); }
  std::uint64_t samplesRecorded() const { return recorded_ ? recorded_->samplesRecorded() : 0; }

 private:
  Child child_;
  std::unique_ptr<SpeechRecording::Input> recorded_;
  ChildRun run_;
};

// A voice that is one program at a time, and what the loop does with it.
// One that has spoken for longer than its bound, from the first wait on it
// and paused time aside, is stopped, and has failed.
class ProgramVoice : public Voice {
 public:
  void watch(WaitSet& set, SteadyClock::time_point now) override {
    if (!program_) return;
    countTime(now);
    if (!stopped_ && !paused_) set.wakeBy(*givenUpAt_);
    program_->run().watch(set, now);
  }

  void advance(const WaitSet& set, SteadyClock::time_point now) override {
    if (!program_) return;
    countTime(now);
    if (!stopped_ && !paused_ && now >= *givenUpAt_) {
      stop(now);
      tookTooLong_ = true;
    }
    program_->run().advance(set, now);
    // A file that can take no more: what is said is lost.
    if (!stopped_ && program_->recordingFailed()) stop(now);
    if (!program_->run().ended()) return;
    Result<ProcessOutcome> outcome = program_->run().outcome();
    std::optional<SpeechRecording::Written> written = program_->written();
    samplesRecorded_ = program_->samplesRecorded();
    program_.reset();
    programEnded(outcome, written);
    if (tookTooLong_ && !program_) {
      report_.Failed = true;
      report_.Reason =
          "the voice had not ended after " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(bound_).count()) +
          " s, and was stopped";
    }
  }

  bool ended() const override { return !program_; }

  void pause() override {
    paused_ = true;
    pausedSinceLastLook_ = true;
    if (program_) program_->run().pause();
  }
  void resume() override {
    paused_ = false;
    if (program_) program_->run().resume();
  }
  void stop(SteadyClock::time_point now) override {
    stopped_ = true;
    if (program_) program_->run().stop(now);
  }

  VoiceReport report() const override { return report_; }

 protected:
  // For a text of `bytes`, its speech into `recording` when there is one.
  ProgramVoice(std::size_t bytes, SpeechRecording* recording)
      : bound_(voiceBound(bytes)), recording_(recording) {}

  // Runs `started` with `input`; a program that did not start is reported
  // with its reason. The first `skipped` samples it writes are left out of
  // the recording.
  void run(Result<Child> started, std::string input, std::uint64_t skipped = 0) {
    if (!started) {
      report_.Failed = true;
      report_.Reason = started.error();
      return;
    }
    program_.emplace(std::move(started.value()), std::move(input), recording_, skipped);
  }

  // What follows the end of the program, with what it wrote into the
  // recording; it may run another.
  virtual void programEnded(const Result<ProcessOutcome>& outcome,
                            std::optional<SpeechRecording::Written> written) = 0;

  SpeechRecording* recording() const { return recording_; }
  // How many samples the program that ended last put into the recording.
  std::uint64_t samplesRecorded() const { return samplesRecorded_; }

  bool stopped() const { return stopped_; }
  VoiceReport& reported() { return report_; }

 private:
  // Moves the bound on by the time since the last look when the voice was
  // paused for any of it: Ctrl-Z pauses it and lets it go on between two
  // looks.
  void countTime(SteadyClock::time_point now) {
    if (!givenUpAt_) {
      givenUpAt_ = now + bound_;
    } else if (paused_ || pausedSinceLastLook_) {
      *givenUpAt_ += now - lastLook_;
    }
    pausedSinceLastLook_ = false;
    lastLook_ = now;
  }

  std::optional<Program> program_;
  std::chrono::milliseconds bound_;
  SpeechRecording* recording_;
  std::uint64_t samplesRecorded_ = 0;
  std::optional<SteadyClock::time_point> givenUpAt_;
  SteadyClock::time_point lastLook_{};
  bool paused_ = false;
  bool pausedSinceLastLook_ = false;
  bool stopped_ = false;
  bool tookTooLong_ = false;
  VoiceReport report_;
};

class EnglishVoice : public ProgramVoice {
 public:
  EnglishVoice(std::string_view text, std::optional<Result<Child>> festival, int rate,
               SpeechRecording* recording)
      : ProgramVoice(text.size(), recording), latin1_(toLatin1ForSpeech(text)), rate_(rate) {
    // A machine without Festival stays silent.
    if (festival) run(std::move(*festival), latin1_);
  }

 private:
  void programEnded(const Result<ProcessOutcome>& outcome,
                    std::optional<SpeechRecording::Written>) override {
    // A heap too small for the text ends Festival's work with its message
    // and yet with status 0.
    bool spoken = outcome && outcome.value().succeeded() &&
                  outcome.value().Err.find(kFestivalOutOfStorage) == std::string::npos;
    if (spoken || stopped()) return;
    if (!triedDefaultHeap_) {
      triedDefaultHeap_ = true;
      // The sentences said before the heap ran out are in the file already:
      // the second try says them again, sample for sample, and they are
      // left out.
      if (auto again = startFestival(Heap::FestivalsDefault, rate_, recording() != nullptr)) {
        run(std::move(*again), latin1_, samplesRecorded());
        return;
      }
    }
    reported().Failed = true;
  }

  std::string latin1_;
  int rate_;
  bool triedDefaultHeap_ = false;
};

// What tells readCa.sh that its text is an SSML document.
constexpr std::string_view kSsmlSetting = "TWEETVOX_SSML=1";

// The line by which a readCa.sh says that it takes SSML when told so.
constexpr std::string_view kTakesSsml = "# Takes SSML: TWEETVOX_SSML=1";

// This process's environment, with TWEETVOX_LANG set to `lang`,
// TWEETVOX_RATE to `rate`, TWEETVOX_AUDIO to "wav" when the speech is to be
// written, and TWEETVOX_SSML set only when `ssml`.
std::vector<std::string> environmentWithLanguage(std::string_view lang, int rate,
                                                 bool recorded, bool ssml) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view setting(*entry);
    if (!setting.starts_with("TWEETVOX_LANG=") &&
        !setting.starts_with("TWEETVOX_RATE=") &&
        !setting.starts_with("TWEETVOX_AUDIO=") && !setting.starts_with("TWEETVOX_SSML=")) {
      environment.emplace_back(setting);
    }
  }
  std::string language = "TWEETVOX_LANG=" + std::string(lang);
  std::erase(language, '\0');
  environment.push_back(std::move(language));
  environment.push_back("TWEETVOX_RATE=" + std::to_string(rate));
  if (recorded) environment.push_back("TWEETVOX_AUDIO=wav");
  if (ssml) environment.emplace_back(kSsmlSetting);
  return environment;
}

// Where a cut of UTF-8 `text` at or before `limit` ends a word: the last
// word boundary there, as ICU tells them in every script (Japanese, which
// puts no spaces between words, by its dictionary); the last whole
// character when ICU cannot tell.
std::size_t wordBoundaryBefore(std::string_view text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UText* (*)(UText*)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      utext_close);
  std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> words(
      ubrk_open(UBRK_WORD, "", nullptr, 0, &status), ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(words.get(), utext.get(), &status);
  if (U_SUCCESS(status)) {
    int32_t boundary = ubrk_preceding(words.get(), static_cast<int32_t>(limit) + 1);
    if (boundary > 0) return static_cast<std::size_t>(boundary);
  }
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
  return at;
}

class ScriptVoice : public ProgramVoice {
 public:
  // Given `ssml`, the script gets that document when it fits in its
  // argument, else `text`.
  // `restTooLong` says the rest was too long, should it be cut.
  ScriptVoice(std::string_view text, std::string_view lang, int rate,
              SpeechRecording* recording, std::string_view restTooLong,
              const std::optional<std::string>& ssml = std::nullopt)
      : ProgramVoice(text.size(), recording), spokeSomething_(!text.empty()) {
    auto bash = findOnPath("bash");
    if (!bash) {
      reported().Failed = true;
      reported().Reason = "bash: not found on PATH";
      return;
    }
    // An argument cannot hold a NUL byte; leave any out rather than cut the
    // text short at the first.
    std::string argument(text);
    std::erase(argument, '\0');
    bool recorded = recording != nullptr;
    std::vector<std::string> environment =
        environmentWithLanguage(lang, rate, recorded, ssml.has_value());
    std::size_t room = scriptTextRoom(environment);
    if (ssml && ssml->size() <= room && ssml->find('\0') == std::string::npos) {
      argument = *ssml;
    } else {
      // A document cut short is no document: the words, cut at a word.
      if (ssml) environment = environmentWithLanguage(lang, rate, recorded, false);
      argument = fitScriptText(argument, restTooLong, room);
    }
    run(Child::spawn(ProcessSpec{.Program = *bash,
                                 .Args = {"readCa.sh", std::move(argument)},
                                 .Stdout = ChildStream::Pipe,
                                 .Stderr = ChildStream::Pipe,
                                 .Environment = std::move(environment)}),
        "");
  }

 private:
  void programEnded(const Result<ProcessOutcome>& outcome,
                    std::optional<SpeechRecording::Written> written) override {
    if (!outcome) {
      reported().Failed = true;
      reported().Reason = outcome.error();
      return;
    }
    // A voice the listener ended has not failed; what it printed until
    // then is shown. Writing its speech, the script prints on its standard
    // error.
    reported().Failed = !outcome.value().succeeded() && !stopped();
    reported().Printed = written ? outcome.value().Err : outcome.value().Out;
    reported().PrintedTruncated = !written && outcome.value().OutTruncated;
    // A script of the listener's own may know nothing of writing: it plays
    // the post, or prints, and the file goes without it.
    bool unheard = written == SpeechRecording::Written::NotAudio ||
                   (written == SpeechRecording::Written::Nothing && spokeSomething_ &&
                    !stopped() && !reported().Failed);
    if (unheard) {
      reported() = VoiceReport{
          .Failed = true,
          .Reason = "readCa.sh wrote no WAV on its standard output with "
                    "TWEETVOX_AUDIO=wav; this post is missing from the file",
          .NotRecorded = true};
    }
  }

  bool spokeSomething_;
};

}  // namespace

std::chrono::milliseconds voiceBound(std::size_t bytes) {
  // Ten times the slowest pace measured, 0.76 s a byte.
  constexpr std::chrono::milliseconds kPerByte{7600};
  constexpr std::chrono::milliseconds kShortest = std::chrono::minutes(1);
  // Beyond this, the bound is longer than a clock holds.
  constexpr std::size_t kLongest = std::size_t{1} << 40;
  return std::max(kShortest,
                  kPerByte * static_cast<std::int64_t>(std::min(bytes, kLongest)));
}

std::string englishVoiceCommand() {
  std::string command = kEnglishVoiceProgram;
  for (const std::string& arg : englishVoiceArgs(Heap::ForAPost, 0)) command += " " + arg;
  return command;
}

WaitingFestival WaitingFestival::start(int rate, SpeechRecording* recording) {
  return WaitingFestival(startFestival(Heap::ForAPost, rate, recording != nullptr), rate,
                         recording);
}

void WaitingFestival::endUnused() {
  if (started_ && *started_) {
    // Given no text, it has nothing to finish or to put right: it goes at
    // once, adding nothing to the grace of a voice that spoke, whatever it
    // does with a SIGTERM.
    Child& festival = started_->value();
    festival.input().reset();
    festival.signal(SIGKILL);
    (void)festival.wait();
  }
  started_.reset();
}

std::unique_ptr<Voice> festivalEn(std::string_view text, WaitingFestival festival) {
  return std::make_unique<EnglishVoice>(text, std::move(festival.started_),
                                        festival.rate_, festival.recording_);
}

std::unique_ptr<Voice> festivalCa(std::string_view text, std::string_view lang, int rate,
                                  SpeechRecording* recording, std::string_view restTooLong) {
  return std::make_unique<ScriptVoice>(text, lang, rate, recording, restTooLong);
}

std::vector<std::string> missingVoicePackages(bool withScript) {
  auto holdsAny = [](const char* dir) {
    std::error_code error;
    return std::filesystem::directory_iterator(dir, error) !=
           std::filesystem::directory_iterator();
  };
  std::vector<std::string> missing;
  bool festival = findOnPath(kEnglishVoiceProgram).has_value();
  if (!festival) {
    missing.emplace_back("no voice for English posts: install the package festival");
  } else if (!holdsAny("/usr/share/festival/voices/english")) {
    missing.emplace_back(
        "no English voice for festival: install the package festvox-kallpc16k");
  }
  if (!withScript) return missing;
  if (!findOnPath("espeak-ng")) {
    missing.emplace_back(
        "no voice for posts in most other languages: install the package espeak-ng");
  }
  std::error_code error;
  if (!std::filesystem::is_directory("/usr/share/festival/voices/catalan/upc_ca_ona_hts",
                                     error)) {
    missing.emplace_back(
        "no voice for Catalan posts and posts in no language: install the package "
        "festvox-ca-ona-hts");
  }
  return missing;
}

std::unique_ptr<Voice> festivalCa(const Runs& runs, std::string_view lang, int rate,
                                  SpeechRecording* recording, std::string_view restTooLong) {
  // Runs all in one voice are said as the words they are.
  bool oneVoice = std::ranges::all_of(runs, [&](const SpokenRun& run) {
    return espeakVoiceName(run.Language) == espeakVoiceName(lang);
  });
  std::optional<std::string> ssml;
  if (!oneVoice && scriptTakesSsml()) ssml = espeakSsml(runs);
  return std::make_unique<ScriptVoice>(wordsOf(runs), lang, rate, recording, restTooLong,
                                       ssml);
}

bool festivalCaInstalled() {
  return findOnPath("bash").has_value() && ::access("readCa.sh", R_OK) == 0;
}

bool scriptTakesSsml() {
  // More than any script for a voice has cause to hold.
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  SmallFile script = readSmallFile("readCa.sh", kLargest);
  const std::string* read = std::get_if<std::string>(&script);
  if (!read) return false;
  std::string_view text = *read;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.substr(at, end - at) == kTakesSsml) return true;
    at = end + 1;
  }
  return false;
}

std::size_t scriptTextRoom(const std::vector<std::string>& environment) {
  // Linux takes no single argument of more than 32 pages (MAX_ARG_STRLEN),
  // its NUL included.
  constexpr std::size_t kOneArgument = 32 * 4096 - 1;
  // What else goes on the new program's stack with the arguments: bash's
  // path and "readCa.sh", the pointers, and a page to spare.
  constexpr std::size_t kBesides = 2 * 4096;
  long all = ::sysconf(_SC_ARG_MAX);
  if (all <= 0) return kOneArgument - kBesides;
  std::size_t taken = kBesides;
  for (const std::string& entry : environment) taken += entry.size() + 1 + sizeof(char*);
  std::size_t left =
      static_cast<std::size_t>(all) - std::min(taken, static_cast<std::size_t>(all));
  return std::min(kOneArgument - kBesides, left);
}

std::string fitScriptText(std::string_view text, std::string_view restTooLong,
                          std::size_t room) {
  if (text.size() <= room) return std::string(text);
  // What a voice says in place of the rest.
  std::string_view phrase = restTooLong;
  if (phrase.size() + 1 > room) return "";
  std::string fitted(text.substr(0, wordBoundaryBefore(text, room - phrase.size() - 1)));
  while (!fitted.empty() &&
         std::string_view(" \t\n\r").find(fitted.back()) != std::string_view::npos) {
    fitted.pop_back();
  }
  if (!fitted.empty()) fitted += ' ';
  fitted += phrase;
  return fitted;
}
