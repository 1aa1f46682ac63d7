#include "playback/speaker.hpp"

#include <utility>

#include <algorithm>
#include <iterator>

#include "system/console.hpp"
#include "system/process.hpp"
#include "terminal/terminal_text.hpp"
#include "voices/dispatcher_voice.hpp"
#include "voices/sentences.hpp"
#include "voices/speaking_rate.hpp"
#include "voices/voices_in_turn.hpp"
#include "wording/catalogue.hpp"
#include "wording/language_tag.hpp"
#include "wording/number_words.hpp"
#include "wording/spoken_form.hpp"

void Speaker::show(const VoiceReport& report) {
  if (report.NotRecorded) {
    printFailureLine("error: " + neutralizeControls(report.Reason, LineBreaks::Replace));
    return;
  }
  // A bare "error" says which post failed: only a reason is not repeated.
  if (report.Failed && (!report.Reason.empty() || report.Printed) &&
      !failuresShown_.insert(report.Reason + '\n' + report.Printed.value_or("")).second) {
    return;
  }
  // What a voice that failed printed says why, so it is part of the failure.
  auto print = report.Failed ? printFailureLine : printLine;
  if (report.Failed) print("error");
  if (!report.Reason.empty())
    print(neutralizeControls(report.Reason, LineBreaks::Replace));
  // The script may echo the tweet, so its output is no safer to show.
  if (report.Printed) print(neutralizeControls(*report.Printed));
  if (report.PrintedTruncated) {
    print("(readCa.sh printed more than 1 MiB; the rest is not shown)");
  }
}

namespace {

// The language of the voice that speaks a post tagged `lang`: Festival's
// English, or the one readCa.sh speaks it in.
std::string voiceLanguage(std::string_view lang) {
  return engineFor(lang) == Engine::FestivalEnglish ? "en"
                                                    : std::string(scriptVoiceLanguage(lang));
}

// Whether a voice of the shipped ones speaks `language`: those of the
// languages of the language table.
bool hasOwnVoice(std::string_view language) {
  return languageFacts(language) != nullptr;
}

// One call of a voice for a post: Festival's English, or readCa.sh in a
// language, and what it says.
struct VoiceCall {
  bool Script = false;
  std::string Language;
  Runs Said;
};

// The calls that say `runs` of a post said by the voice for `postVoice`:
// Festival for English words, readCa.sh for the rest, one call for every
// run of runs in a row that one of them says. Given `ssml`, readCa.sh takes
// runs of several languages in one call, since espeak-ng switches between
// its voices within one; English ones too, in a post not in English; but
// Festival's Catalan voice reads no markup.
std::vector<VoiceCall> voiceCalls(Runs runs, std::string_view postVoice, bool ssml) {
  auto espeak = [](std::string_view language) {
    return engineFor(language) == Engine::EspeakNg;
  };
  bool postInEnglish = engineFor(postVoice) == Engine::FestivalEnglish;
  std::vector<VoiceCall> calls;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SpokenRun& run = runs[i];
    bool script = engineFor(run.Language) != Engine::FestivalEnglish ||
                  (ssml && !postInEnglish && espeak(postVoice));
    if (!calls.empty()) {
      VoiceCall& last = calls.back();
      bool english = engineFor(run.Language) == Engine::FestivalEnglish;
      bool together =
          last.Script == script &&
          (!script || last.Language == run.Language ||
           (ssml && (espeak(last.Language) || engineFor(last.Language) ==
                                                  Engine::FestivalEnglish) &&
            (espeak(run.Language) || english)));
      if (together) {
        last.Said.push_back(std::move(run));
        continue;
      }
    }
    std::string language = run.Language;
    calls.push_back({script, std::move(language), {}});
    // Most posts are one call.
    calls.back().Said.reserve(runs.size() - i);
    calls.back().Said.push_back(std::move(run));
  }
  // A call of several languages is started in the post's, if it has it.
  for (VoiceCall& call : calls) {
    if (std::ranges::any_of(call.Said,
                            [&](const SpokenRun& run) { return run.Language == postVoice; })) {
      call.Language = postVoice;
    }
  }
  // What ends one call before the next is a pause already.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    std::string& words = calls[i].Said.back().Words;
    words.erase(words.find_last_not_of(" \t\n") + 1);
  }
  return calls;
}

// What readCa.sh says after a post tagged `tag` that was too long for it,
// in its voice's language.
std::string restTooLong(std::string_view tag) {
  std::string_view language = scriptVoiceLanguage(tag);
  return numbersInWords(spokenPhrase("restTooLong", language), language);
}

// Whether posts tagged `a` and `b` are spoken by one voice: Festival, or
// readCa.sh in one language.
bool sameVoice(std::string_view a, std::string_view b) {
  bool englishA = engineFor(a) == Engine::FestivalEnglish;
  bool englishB = engineFor(b) == Engine::FestivalEnglish;
  if (englishA || englishB) return englishA == englishB;
  return primaryLanguage(voiceLanguage(a)) == primaryLanguage(voiceLanguage(b));
}

// What a post's mark in a recording is called: its author and its first
// words, on one line.
std::string markName(const Tweet& tweet) {
  constexpr std::size_t kLongest = 80;
  std::string name = tweet.User.ScreenName + ": " + tweet.Text;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (name.size() <= kLongest) return name;
  std::size_t cut = kLongest;
  // Not in the middle of a character.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
  return name.substr(0, cut) + "\u2026";
}

}  // namespace

Speaker::~Speaker() {
  // Nothing more is said: a voice still waiting is ended, then reaped.
  endWaitingVoice();
}

void Speaker::setRate(int rate) {
  rate_ = std::clamp(rate, kSlowestRate, kFastestRate);
}

bool Speaker::startEnglishVoiceAhead() {
  if (waiting_) return true;
  // Through the daemon, no Festival speaks.
  if (dispatcher_) return false;
  WaitingFestival festival = WaitingFestival::start(rate_, recording_);
  if (festival.installed()) waiting_.emplace(std::move(festival));
  return waiting_.has_value();
}

void Speaker::endWaitingVoice() {
  if (!waiting_) return;
  waiting_->endUnused();
  waiting_.reset();
}

WaitingFestival Speaker::takeEnglishVoice(int rate) {
  std::optional<WaitingFestival> ahead = std::exchange(waiting_, std::nullopt);
  if (ahead && ahead->rate() == rate) return std::move(*ahead);
  // Started before the listener changed the rate.
  if (ahead) ahead->endUnused();
  return WaitingFestival::start(rate, recording_);
}

PlaybackEnd Speaker::speak(const Tweet& tweet, const Tweet* next, Listener* listener,
                           const std::function<void(Key)>& asked) {
  bool nextIsEnglish = next != nullptr && engineFor(next->Lang) == Engine::FestivalEnglish;
  std::unique_ptr<Voice> voice;
  if (dispatcher_) {
    std::string language = dispatcherLanguage(tweet.Lang);
    // The daemon's espeak-ng speaks every language of the table, and
    // switches between them within an SSML document.
    Listening listening{language, {}, hasOwnVoice};
    voice = speechDispatcherVoice(*dispatcher_, spokenRuns(tweet, listening),
                                  language, rate_);
  } else {
    // A quote in a language that another voice speaks is said by that
    // voice, after the post.
    const std::optional<ReferencedPost>& quoted = tweet.Quoted;
    bool quoteApart =
        quoted && !sameVoice(tweet.Lang, quoted->Lang) && !isNoLanguage(quoted->Lang);
    std::string postVoice = voiceLanguage(tweet.Lang);
    std::string quoteVoice = quoteApart ? voiceLanguage(quoted->Lang) : postVoice;
    bool festival = findOnPath("festival").has_value();
    bool script = festivalCaInstalled();
    Listening listening{postVoice, quoteVoice, [&](std::string_view language) {
                          return engineFor(language) == Engine::FestivalEnglish
                                     ? festival
                                     : script && hasOwnVoice(language);
                        }};
    // Without a voice there is nobody to hear anything, and neither the
    // post's words nor its emoji names are worth making.
    bool english = engineFor(tweet.Lang) == Engine::FestivalEnglish;
    Runs runs;
    if (festival || script) runs = spokenRuns(tweet, listening);
    std::vector<VoiceCall> calls =
        voiceCalls(std::move(runs), postVoice, script && scriptTakesSsml());
    if (calls.empty()) calls.push_back({!english, postVoice, {}});
    // readCa.sh is told the post's own tag for the post's own voice.
    auto tagOf = [lang = tweet.Lang, postVoice](const VoiceCall& call) {
      return call.Language == postVoice ? lang : call.Language;
    };
    // Each sentence is an utterance of its own, so that a new pace takes
    // over from the sentence being heard.
    struct Utterance {
      bool Script;
      std::string Tag;
      Runs Said;
      // What readCa.sh says after a sentence too long for it.
      std::string RestTooLong{};
    };
    std::vector<Utterance> utterances;
    std::vector<VoicesInTurn::Part> parts;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      std::vector<Runs> sentences = sentenceRunsOf(calls[i].Said);
      if (sentences.empty()) sentences.push_back(calls[i].Said);
      std::string tag = tagOf(calls[i]);
      // Without the script, which alone would say it, the phrase is not made.
      std::string rest = calls[i].Script && script ? restTooLong(tag) : "";
      for (Runs& sentence : sentences) {
        utterances.push_back({calls[i].Script, tag, std::move(sentence), rest});
        parts.push_back({{}, i});
      }
    }
    // Without Festival nothing is said, so there is nothing to prepare.
    bool silent = utterances.size() == 1 && !utterances.front().Script && !festival;
    // Whether an English utterance is still to come after each, in the post
    // or as the next post.
    std::vector<bool> englishLater(utterances.size(), nextIsEnglish);
    for (std::size_t i = utterances.size(); i-- > 1;) {
      englishLater[i - 1] = englishLater[i] || !utterances[i].Script;
    }
    // Festival is started for the next English utterance while one is
    // spoken, the next post's after the last, so that it has loaded by the
    // time its text comes.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      bool nextEnglish = i + 1 < utterances.size() ? !utterances[i + 1].Script : nextIsEnglish;
      bool later = englishLater[i];
      parts[i].Make = [this, said = std::move(utterances[i]), nextEnglish, later](int rate) {
        std::unique_ptr<Voice> part;
        if (!said.Script) {
          part = festivalEn(wordsOf(said.Said), takeEnglishVoice(rate));
          if (nextEnglish) startEnglishVoiceAhead();
          return part;
        }
        // A voice waiting for an English utterance that is not likely to
        // come goes before this one starts, so that the two do not take
        // memory at once.
        if (!later) endWaitingVoice();
        part = festivalCa(said.Said, said.Tag, rate, recording_, said.RestTooLong);
        if (nextEnglish) startEnglishVoiceAhead();
        return part;
      };
    }
    if (!silent) {
      voice = std::make_unique<VoicesInTurn>(
          std::move(parts), rate_,
          recording_ ? VoicesInTurn::Cut::WouldRepeat : VoicesInTurn::Cut::SaysItAgain);
    }
  }
  PlaybackEnd end = PlaybackEnd::VoiceFinished;
  if (recording_) recording_->markPost(markName(tweet));
  const double recordedBefore = recording_ ? recording_->seconds() : 0;
  if (voice) {
    // One loop for the post: keys typed after one that asks something wait
    // in it for the next wait.
    PlaybackLoop loop(host_, listener);
    auto played = loop.run(voice.get());
    // Said with the post paused, and the post goes on as the listener left
    // it, at the new pace from the sentence it was in.
    while (played && played.value().End == PlaybackEnd::Asked) {
      const PlaybackResult& was = played.value();
      stepRate(was.RateSteps);
      if (!was.Paused) voice->pause();
      if (asked) asked(was.AskedFor);
      voice->setRate(rate_, host_.now());
      if (!was.Paused) voice->resume();
      played = loop.run(voice.get(), {}, was.Paused);
    }
    if (played && played.value().End == PlaybackEnd::Terminated) {
      // The program is ending: the voice started ahead is ended and reaped
      // now, and nothing more is shown.
      endWaitingVoice();
      return PlaybackEnd::Terminated;
    }
    // The daemon went before the post was heard: one line says so, and the
    // program's own voices say it instead.
    if (played && played.value().End == PlaybackEnd::VoiceFinished &&
        leaveLostDaemon()) {
      setRate(rate_ + 10 * played.value().RateSteps);
      return speak(tweet, next, listener);
    }
    if (played) {
      end = played.value().End;
      stepRate(played.value().RateSteps);
      // A voice that failed before it said a word leaves its post out too.
      const VoiceReport& report = voice->report();
      if (recording_ && (report.NotRecorded ||
                         (report.Failed && recording_->seconds() == recordedBefore))) {
        ++notRecorded_;
      }
      if (recording_) recording_->unmarkSilentPost();
      show(voice->report());
    } else {
      printFailureLine("error");
      printFailureLine(neutralizeControls(played.error(), LineBreaks::Replace));
    }
  }
  // What the voice printed shows now; a closed output is the driver's to see.
  (void)flushOut();
  // A file that takes no more ends the run: what follows would be lost.
  if (recording_ && recording_->failure()) return PlaybackEnd::Quit;
  return end;
}

bool Speaker::sayPhrase(std::string_view sentence, std::string_view language,
                        Listener* listener) {
  // What is printed stays as it is; only the voice is given numbers in words.
  const std::string words = numbersInWords(sentence, language);
  auto quit = [](const Result<PlaybackResult>& played) {
    return played && played.value().End == PlaybackEnd::Quit;
  };
  if (!dispatcher_) {
    // The English voice waiting for a post says an English phrase; any
    // other goes to readCa.sh in its language.
    std::unique_ptr<Voice> voice =
        engineFor(language) == Engine::FestivalEnglish
            ? festivalEn(words, takeEnglishVoice(rate_))
            : festivalCa(festivalCaInstalled() ? words : "", language, rate_, recording_);
    return quit(PlaybackLoop(host_, listener).run(voice.get()));
  }
  // At priority message, as a screen reader speaks: nothing of the
  // listener's own is cut short by it.
  std::unique_ptr<Voice> voice =
      speechDispatcherVoice(*dispatcher_, words, dispatcherLanguage(language), rate_,
                            SpeechPriority::Message);
  auto played = PlaybackLoop(host_, listener).run(voice.get());
  if (quit(played)) return true;
  if (played && played.value().End == PlaybackEnd::Terminated) return false;
  return leaveLostDaemon() && sayPhrase(sentence, language, listener);
}

bool Speaker::leaveLostDaemon() {
  if (!dispatcher_ || !dispatcher_->lost()) return false;
  printFailureLine("error: " +
                   neutralizeControls(dispatcher_->lost()->Message, LineBreaks::Replace) +
                   "; speaking with festival and readCa.sh instead");
  dispatcher_ = nullptr;
  return true;
}

bool speakThroughTheDaemon(Speaker& speaker, std::optional<SpeechDispatcher>& connection) {
  auto opened = SpeechDispatcher::open("tweetvox");
  if (!opened) {
    printFailureLine("error: " +
                     neutralizeControls(opened.error() +
                                            "; speaking with festival and readCa.sh "
                                            "instead (the daemon is in the package "
                                            "speech-dispatcher)",
                                        LineBreaks::Replace));
    return false;
  }
  connection.emplace(std::move(opened.value()));
  speaker.speakThrough(&*connection);
  return true;
}
