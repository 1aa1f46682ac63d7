#include "speech/festival.hpp"

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "speech/latin1.hpp"
#include "speech/spoken_form.hpp"
#include "system/console.hpp"
#include "system/termination.hpp"
#include "terminal/terminal_text.hpp"

extern char** environ;

namespace {

// More than any voice script has cause to print for one tweet.
constexpr std::size_t kMaxScriptOutputBytes = std::size_t{1} << 20;

// Festival's Lisp heap, in cells, for one post: room to spare for the
// longest post with every English and Catalan voice Debian packages
// (bench/festival-heap). Festival sets up its whole heap at start, and its
// default of 10,000,000 cells takes 330 MB and a third of a second.
constexpr const char* kPostHeapCells = "1500000";

// Which heap an English voice is started with.
enum class Heap { ForAPost, FestivalsDefault };

constexpr const char* kEnglishVoiceProgram = "festival";

std::vector<std::string> englishVoiceArgs(Heap heap) {
  std::vector<std::string> args;
  if (heap == Heap::ForAPost) args = {"--heap", kPostHeapCells};
  args.push_back("--tts");
  return args;
}

// The English voice, started with its input a pipe that nothing is written
// to yet.
Voice startEnglishVoice(Heap heap = Heap::ForAPost) {
  return Voice::start(
      ProcessSpec{.Program = findOnPath(kEnglishVoiceProgram).value_or(""),
                  .Args = englishVoiceArgs(heap),
                  .Stdin = ChildStream::Pipe,
                  .Stdout = ChildStream::Null,
                  .Stderr = ChildStream::Pipe});
}

// Takes a started voice to its end, under the listener's control when
// there is a session.
Result<ProcessOutcome> finishVoice(Voice& voice, std::string_view input,
                                   std::size_t maxCapturedBytes,
                                   ListeningSession* session) {
  std::optional<WaitWatch> watch;
  if (session) watch = session->watchFor(voice.child().pid());
  return finishProcess(voice.child(), input, maxCapturedBytes, watch ? &*watch : nullptr);
}

// Whether a voice's end is nobody's failure: the program is ending, or the
// listener ended it.
bool endedOnPurpose(const ListeningSession* session) {
  return pendingTermination() != 0 ||
         (session && session->request() != ListenerRequest::None);
}

// Feeds a started English voice its text and waits until it has spoken;
// false when it did not start or failed.
bool speakWith(Voice& voice, const std::string& text, ListeningSession* session) {
  if (voice.state() != Voice::State::Started) return false;
  auto run = finishVoice(voice, text, kMaxScriptOutputBytes, session);
  if (!run) return false;
  // A heap too small for the text ends Festival's work with this message
  // and yet with status 0.
  return run.value().succeeded() &&
         run.value().Err.find("ran out of storage") == std::string::npos;
}

// Feeds a started English voice its text and waits until it has spoken. One
// that fails, with its heap perhaps too small for this post, is replaced by
// one with Festival's default heap, so that the post is not lost. A machine
// without Festival stays silent, while one whose Festival fails says so.
void finishEnglishVoice(Voice& voice, std::string_view text,
                        ListeningSession* session = nullptr) {
  if (voice.state() == Voice::State::NotInstalled) return;
  std::string latin1 = toLatin1ForSpeech(text);
  bool spoken = speakWith(voice, latin1, session);
  if (!spoken && voice.state() == Voice::State::Started && !endedOnPurpose(session)) {
    Voice again = startEnglishVoice(Heap::FestivalsDefault);
    spoken = speakWith(again, latin1, session);
  }
  if (!spoken && !endedOnPurpose(session)) printLine("error");
}

// The language readCa.sh speaks a post in: its own, but Catalan for the
// service's tags for no language, which the shipped script gives its
// Catalan voice.
std::string_view scriptVoiceLanguage(std::string_view lang) {
  for (std::string_view none : {"", "und", "zxx", "qme", "qht", "qam", "art"}) {
    if (lang == none) return "ca";
  }
  return lang;
}

// This process's environment, with TWEETVOX_LANG set to `lang`.
std::vector<std::string> environmentWithLanguage(std::string_view lang) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("TWEETVOX_LANG=")) {
      environment.emplace_back(*entry);
    }
  }
  std::string setting = "TWEETVOX_LANG=" + std::string(lang);
  std::erase(setting, '\0');
  environment.push_back(std::move(setting));
  return environment;
}

// `bash readCa.sh TEXT`, started with the tweet's language tag in
// TWEETVOX_LANG, so that the script can choose a voice.
Voice startCatalanVoice(std::string_view text, std::string_view lang) {
  // An argument cannot hold a NUL byte; leave any out rather than cut the
  // text short at the first.
  std::string argument(text);
  std::erase(argument, '\0');
  return Voice::start(ProcessSpec{.Program = findOnPath("bash").value_or(""),
                                  .Args = {"readCa.sh", std::move(argument)},
                                  .Stdout = ChildStream::Pipe,
                                  .Stderr = ChildStream::Pipe,
                                  .Environment = environmentWithLanguage(lang)});
}

// Waits for readCa.sh to end and shows what it printed.
void finishCatalanVoice(Voice& voice, ListeningSession* session = nullptr) {
  std::optional<Result<ProcessOutcome>> run;
  if (voice.state() == Voice::State::Started) {
    run.emplace(finishVoice(voice, "", kMaxScriptOutputBytes, session));
  }
  if (pendingTermination() != 0) return;
  if (!run || !*run) {
    printLine("error");
    printLine("");
    return;
  }
  const ProcessOutcome& outcome = run->value();
  if (!outcome.succeeded() && !endedOnPurpose(session)) printLine("error");
  // The script may echo the tweet, so its output is no safer to show.
  printLine(neutralizeControls(outcome.Out));
  if (outcome.OutTruncated) {
    printLine("(readCa.sh printed more than 1 MiB; the rest is not shown)");
  }
}

}  // namespace

Voice Voice::start(const ProcessSpec& spec) {
  if (spec.Program.empty()) return Voice(State::NotInstalled, std::nullopt);
  auto child = Child::spawn(spec);
  if (!child) return Voice(State::CouldNotStart, std::nullopt);
  return Voice(State::Started, std::move(child.value()));
}

void Voice::terminate() {
  if (child_) child_->signal(SIGTERM);
}

std::string englishVoiceCommand() {
  std::string command = kEnglishVoiceProgram;
  for (const std::string& arg : englishVoiceArgs(Heap::ForAPost)) command += " " + arg;
  return command;
}

void festivalEn(std::string_view text) {
  Voice voice = startEnglishVoice();
  finishEnglishVoice(voice, text);
}

void festivalCa(std::string_view text, std::string_view lang) {
  Voice voice = startCatalanVoice(text, lang);
  finishCatalanVoice(voice);
}

Speaker::~Speaker() {
  // Nothing more is said: a voice still waiting is ended, then reaped.
  if (waiting_) waiting_->terminate();
}

void Speaker::startEnglishVoiceAhead() {
  if (waiting_) return;
  Voice voice = startEnglishVoice();
  if (voice.state() != Voice::State::NotInstalled) waiting_.emplace(std::move(voice));
}

void Speaker::endWaitingVoice() {
  if (!waiting_) return;
  waiting_->terminate();
  waiting_.reset();
}

ListenerRequest Speaker::speak(const Tweet& tweet, const Tweet* next) {
  bool nextIsEnglish = next != nullptr && next->Lang == "en";
  if (tweet.Lang == "en") {
    std::optional<Voice> ahead = std::exchange(waiting_, std::nullopt);
    Voice voice = ahead ? std::move(*ahead) : startEnglishVoice();
    // Started while this tweet is spoken, the next voice has loaded by the
    // time its text comes.
    if (nextIsEnglish) startEnglishVoiceAhead();
    // Without Festival nothing is said, so there is nothing to prepare.
    if (voice.state() != Voice::State::NotInstalled) {
      finishEnglishVoice(voice, spokenForm(tweet, "en"), session_);
    }
  } else {
    // A voice waiting for an English tweet that is not likely next goes
    // before this one's voice starts, so that the two do not take memory at
    // once.
    if (!nextIsEnglish) endWaitingVoice();
    Voice voice =
        startCatalanVoice(spokenForm(tweet, scriptVoiceLanguage(tweet.Lang)), tweet.Lang);
    if (nextIsEnglish) startEnglishVoiceAhead();
    finishCatalanVoice(voice, session_);
  }
  // The program is ending: the voice started ahead is ended and reaped now.
  if (pendingTermination() != 0) endWaitingVoice();
  // What the voice printed shows now; a closed output is the driver's to see.
  (void)flushOut();
  return session_ ? session_->takeRequest() : ListenerRequest::None;
}

void speakTweet(const Tweet& tweet) {
  (void)Speaker().speak(tweet, nullptr);
}
