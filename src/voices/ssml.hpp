#pragma once

#include <string>
#include <string_view>

#include "wording/run.hpp"

/// The name of espeak-ng's voice for the language tag `tag`: its primary
/// subtag, but "cmn" for Chinese and the current names for the service's
/// old tags ("he" for "iw", "id" for "in"); English for what is not a
/// well-formed tag.
std::string espeakVoiceName(std::string_view tag);

/// `runs` as one SSML document for espeak-ng (`-m`): the words of each run
/// in a `<voice name="...">` of its language's voice, those in the voice
/// espeak-ng was started with too, since after a voice element it does not
/// go back to that voice (and espeak-ng 1.51 spells the words of a second
/// `<voice xml:lang>` of one document letter by letter, where a name works
/// every time). Every character that markup would take is escaped.
std::string espeakSsml(const Runs& runs);
