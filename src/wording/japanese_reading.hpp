#pragma once

#include <optional>
#include <string>
#include <string_view>

/// `text` (UTF-8 Japanese) with each word that holds a kanji replaced by
/// its reading in katakana, as MeCab gives it with the IPA dictionary
/// (Debian's mecab-ipadic-utf8), and everything else as it stands; none
/// when MeCab (libmecab2) or that dictionary is not installed, when it
/// fails, or when a word of kanji has no reading in the dictionary. MeCab
/// is loaded on the first call, once for the run, so that a run without
/// Japanese never loads it.
std::optional<std::string> kanaReading(std::string_view text);
