#pragma once

#include <string>
#include <string_view>

#include "service/tweet.hpp"
#include "speech/emoji_names.hpp"

/// The text without its links: every word (a run of characters between
/// Unicode whitespace of any kind) that contains "http" is dropped, with the
/// one whitespace character after it or, when nothing follows it, the one
/// before it. Every other character stays as it was.
std::string removeLinks(std::string_view text);

/// What a voice that speaks `voiceLanguage` (a language tag such as "en")
/// is given for `tweet`: who posted it and how (a retweet, a reply, a
/// quote), its words without links, its emoji by name and its media, in
/// that language's words (English where it has none of its own). UTF-8,
/// like the post.
std::string spokenForm(const Tweet& tweet, std::string_view voiceLanguage,
                       EmojiNames& emojiNames = EmojiNames::installed());
