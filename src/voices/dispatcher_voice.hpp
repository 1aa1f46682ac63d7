#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voices/sentences.hpp"
#include "voices/speech_dispatcher.hpp"
#include "voices/voice.hpp"
#include "wording/run.hpp"

/// The language a post is said in through speech-dispatcher, from its tag
/// by the language table: Catalan for the tags of no language, and the
/// service's old tags (in, iw, nb) by their names now.
std::string dispatcherLanguage(std::string_view tag);

/// How long a post cut short by another client waits before it is said
/// again, after `cutsInARow` cuts with no sentence heard to its end between
/// them: at once after the first, then longer each time, so that a screen
/// reader speaking every few seconds is let finish.
std::chrono::milliseconds quietBeforeSayingAgain(int cutsInARow);

/// Something spoken through the kept connection to speech-dispatcher, in
/// `language` (an IETF tag) and at `rate` (see `SpeechDispatcher::setRate`),
/// one sentence a message, so that the daemon's events tell which sentence
/// is being heard. At priority text (a post), a screen reader speaking
/// meanwhile cuts it short; it goes on from the sentence it was in, once
/// the screen reader is done (see `quietBeforeSayingAgain`). Pausing stops
/// it, and resuming goes on from that sentence: speech-dispatcher's own
/// pause leaves espeak-ng sounding, and then silent for every client. It
/// fails when the daemon refuses it, when the connection is lost (see
/// `SpeechDispatcher::lost`), or when the daemon has not ended it `bound`
/// after its last sign of progress; the connection is given up on then.
std::unique_ptr<Voice> speechDispatcherVoice(
    SpeechDispatcher& connection, std::string_view text, std::string_view language,
    int rate, SpeechPriority priority = SpeechPriority::Text,
    std::optional<std::chrono::milliseconds> bound = std::nullopt);

/// The sentences of `runs` (`sentenceRunsOf`), each an SSML document of the
/// words of its runs (`espeakSsml`).
std::vector<std::string> ssmlSentencesOf(const Runs& runs);

/// `runs` spoken the same way, sentence by sentence: as SSML documents in
/// which the daemon's espeak-ng switches to each run's voice, or as the
/// words they are when all are in `language`'s voice.
std::unique_ptr<Voice> speechDispatcherVoice(SpeechDispatcher& connection,
                                             const Runs& runs, std::string_view language,
                                             int rate);
