#pragma once

#include <optional>
#include <string>
#include <string_view>

/// What a listener asks for with a key.
enum class Key {
  PauseOrResume,
  Next,
  Previous,
  Quit,
  /// Speak faster or slower, from the sentence being said on.
  Faster,
  Slower,
  /// Say and show the keys.
  Help,
  /// Say and show where the listener is.
  WhereAmI,
};

/// A key the listener has: the bytes a terminal sends for it, what it asks
/// for, and the line that tells it in the help.
struct KeyBinding {
  /// The byte of its key; a letter counts in either case.
  char Byte;
  /// The final byte of the arrow that does the same ('C' for Right, in
  /// ESC [ C and ESC O C), or 0 for none.
  char ArrowFinal;
  Key Action;
  /// What the key does, as `--help`, the manual and the README say it.
  std::string_view Help;
  /// A second byte that does the same, or 0 for none.
  char OtherByte = 0;
};

/// Every key, in the order the help lists them.
inline constexpr KeyBinding kKeyBindings[] = {
    {' ', 0, Key::PauseOrResume, "pause the voice, or let it go on"},
    {'n', 'C', Key::Next, "the next tweet, at once"},
    {'p', 'D', Key::Previous, "the tweet before, again"},
    {'q', 0, Key::Quit, "stop the voice and end"},
    {'+', 0, Key::Faster,
     "speak faster at once, from the sentence being said, and say the new pace"},
    {'-', 0, Key::Slower,
     "speak slower at once, from the sentence being said, and say the new pace"},
    {'?', 0, Key::Help, "say and show the keys", 'h'},
    {'w', 0, Key::WhereAmI,
     "say and show where you are: which post of how many, from whom, how long ago; while "
     "waiting, when the next check is"},
};

/// The key that a byte outside an escape sequence stands for, if any.
std::optional<Key> plainKey(char byte);

/// The key of the arrow whose escape sequence ends in `final`, if any.
std::optional<Key> arrowKey(char final);

/// A binding's keys as the help names them: "space", "n, Right".
std::string keyNames(const KeyBinding& binding);
