#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_file.hpp"
#include "system/replacing_file.hpp"
#include "system/result.hpp"

/// The comments that name a file and its chapters, as Ogg and FLAC files
/// hold them: TITLE, then CHAPTER001=00:00:00.000 and CHAPTER001NAME=... per
/// mark, counted from 1, at `rate` samples a second.
std::vector<std::string> chapterComments(std::string_view title,
                                         const std::vector<AudioMark>& marks, int rate);

/// Copies the Ogg Opus file `from` (read from its start) to `to`, its
/// comment header holding `comments` after its own: the pages after it are
/// numbered on, and every page's checksum made anew.
Result<void> copyOggOpusWithComments(int from, ReplacingFile& to,
                                     const std::vector<std::string>& comments);

/// Copies the FLAC file `from` (read from its start) to `to`, with one
/// comment block holding `comments` in place of any it had.
Result<void> copyFlacWithComments(int from, ReplacingFile& to,
                                  const std::vector<std::string>& comments);

/// An ID3v2.3 tag to put before an MP3 stream of `frames` samples at
/// `rate`: the title, a chapter frame per mark (CHAP, each named by its
/// TIT2) and their table of contents (CTOC).
std::string id3ChapterTag(std::string_view title, const std::vector<AudioMark>& marks,
                          std::int64_t frames, int rate);

/// Appends to the WAV file `file` (written whole, its RIFF header at its
/// start) a cue point per mark and, in a LIST chunk of associated data, a
/// label naming each, and makes the RIFF header's length count them.
Result<void> appendWaveCues(ReplacingFile& file, const std::vector<AudioMark>& marks);

/// Copies the rest of `from` to `to`.
Result<void> copyRest(int from, ReplacingFile& to);
