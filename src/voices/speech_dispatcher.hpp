#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"

/// How urgent an utterance is to the daemon, which speaks one at a time
/// across all of its clients.
enum class SpeechPriority {
  /// A post: cut short whenever another client (a screen reader) speaks.
  Text,
  /// A short phrase about the run: cuts short what is spoken at `Text`.
  Message,
};

/// What the daemon reports about one utterance of this connection.
struct SpeechEvent {
  enum class Kind { Began, Ended, Cancelled };
  Kind What;
  std::size_t MessageId;
  friend bool operator==(const SpeechEvent&, const SpeechEvent&) = default;
};

/// Whether opening a connection may start the user's daemon when none runs.
enum class Autospawn { No, Yes };

/// One kept connection to the speech-dispatcher daemon. Its events arrive
/// on a thread of libspeechd's own; they are queued on a pipe, so that a
/// poll loop waits for them as for any other descriptor.
class SpeechDispatcher {
 public:
  /// Connects to the daemon at SPEECHD_ADDRESS, or at the user's default
  /// address, where `autospawn` may start it; fails with libspeechd's
  /// reason.
  static Result<SpeechDispatcher> open(std::string_view clientName,
                                       Autospawn autospawn = Autospawn::Yes);

  SpeechDispatcher(SpeechDispatcher&&) noexcept;
  SpeechDispatcher& operator=(SpeechDispatcher&&) noexcept;
  SpeechDispatcher(const SpeechDispatcher&) = delete;
  SpeechDispatcher& operator=(const SpeechDispatcher&) = delete;
  ~SpeechDispatcher();

  /// The language of what is said from now on, as an IETF tag ("en", "ca");
  /// anything that is not a well-formed tag is refused.
  Result<void> setLanguage(std::string_view tag);
  /// The rate of what is said from now on: -100 (slowest) to 100, 0 being
  /// the voice's own; values beyond are held to the range.
  Result<void> setRate(int percent);
  /// Queues `text` (UTF-8, read as plain text, never as markup) and returns
  /// the id its events will carry.
  Result<std::size_t> say(SpeechPriority priority, std::string_view text);
  /// Stops what this connection is saying and drops what it has queued.
  Result<void> cancel();

  /// Readable while events are waiting to be taken.
  int eventFd() const;
  /// The events that came since the last call, oldest first; never blocks.
  std::vector<SpeechEvent> takeEvents();

 private:
  struct State;
  explicit SpeechDispatcher(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};
