#pragma once

#include <memory>
#include <string_view>

#include "voices/speech_dispatcher.hpp"
#include "voices/voice.hpp"

/// A post spoken through the kept connection to speech-dispatcher, at
/// priority text, in `language` (an IETF tag) and at `rate` (see
/// `SpeechDispatcher::setRate`), so that a screen reader speaking meanwhile
/// cuts it short. A post cut short that way is said again from its start,
/// queued behind the other speech. Pausing stops it, and resuming says it
/// again from its start: speech-dispatcher's own pause leaves espeak-ng
/// sounding, and then silent for every client. Fails when the daemon
/// refuses it, with the daemon's reason.
/// The language a post is said in through speech-dispatcher, from its tag
/// as the shipped readCa.sh maps it: Catalan for the tags of no language,
/// and the service's old tags for Indonesian and Hebrew by their names now.
std::string_view dispatcherLanguage(std::string_view tag);

std::unique_ptr<Voice> speechDispatcherVoice(SpeechDispatcher& connection,
                                             std::string_view text,
                                             std::string_view language, int rate);
