#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"
#include "system/wait_set.hpp"

/// How urgent an utterance is to the daemon, which speaks one at a time
/// across all of its clients.
enum class SpeechPriority {
  /// A post: cut short whenever another client (a screen reader) speaks.
  Text,
  /// A short phrase about the run: cuts short what is spoken at `Text`.
  Message,
};

/// What a text given to the daemon is.
enum class SpeechMarkup {
  /// Words, read as they stand: nothing in them is markup.
  Text,
  /// An SSML document, in which the daemon's espeak-ng switches voices.
  Ssml,
};

/// What the daemon reports about one utterance of this connection.
struct SpeechEvent {
  /// `Refused`: the daemon would not take the utterance.
  enum class Kind { Began, Ended, Cancelled, Refused };
  Kind What;
  std::size_t MessageId;
  friend bool operator==(const SpeechEvent&, const SpeechEvent&) = default;
};

/// Whether opening a connection may start the user's daemon when none runs.
enum class Autospawn { No, Yes };

/// How long the daemon has to answer each command; one that has not
/// answered by then is taken for gone.
inline constexpr std::chrono::seconds kDaemonAnswerBound{3};

/// One kept connection to the speech-dispatcher daemon, spoken to in its
/// protocol (SSIP) over its Unix socket. Nothing here blocks: commands are
/// queued and sent as the socket takes them, and their answers and the
/// daemon's events are read as they come, in the wait of whoever drives
/// the connection (`watch`, then `advance`). A daemon that does not answer
/// within `kDaemonAnswerBound`, that closes the connection, or that sends
/// what is not its protocol loses the connection, for good, with the reason
/// (`lost`); nothing it sends can end or stall the process.
class SpeechDispatcher {
 public:
  /// Connects to the daemon at SPEECHD_ADDRESS ("unix_socket:PATH"), or at
  /// the user's default socket, where `autospawn` may start the daemon
  /// first (`speech-dispatcher --spawn`, awaited in the wait like any
  /// child). Fails at once when no daemon of this user's listens there: a
  /// socket that another user's process holds is refused.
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
  /// Queues `text` (UTF-8, read as plain text, never as a command or as
  /// markup) and returns the id its events will carry. Fails only once the
  /// connection is lost.
  Result<std::size_t> say(SpeechPriority priority, std::string_view text,
                          SpeechMarkup markup = SpeechMarkup::Text);
  /// Stops what this connection is saying and drops what it has queued.
  Result<void> cancel();

  /// Adds the socket, and the time by which the daemon must have answered.
  void watch(WaitSet& set, SteadyClock::time_point now) const;
  /// Sends and reads what the socket allows; loses the connection when the
  /// daemon has broken its word.
  void advance(const WaitSet& set, SteadyClock::time_point now);
  /// The events that came since the last call, oldest first; never blocks.
  std::vector<SpeechEvent> takeEvents();

  /// Why the connection is gone; none while it works.
  const std::optional<Failure>& lost() const;
  /// Drops the connection, for `reason`: a daemon that keeps answering but
  /// never ends what it says is given up on too.
  void giveUp(std::string reason);

 private:
  struct State;
  explicit SpeechDispatcher(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};
