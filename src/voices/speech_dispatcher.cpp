#include "voices/speech_dispatcher.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "system/process.hpp"
#include "system/unique_fd.hpp"
#include "wording/language_tag.hpp"

namespace {

using namespace std::chrono_literals;

// A daemon that starts takes a moment before it listens.
constexpr std::chrono::seconds kSpawnBound{10};
constexpr std::chrono::milliseconds kSpawnRetry{100};
// Far more than any answer of the protocol: a daemon that sends more
// without a line break, or falls this far behind in reading, is broken.
constexpr std::size_t kLongestLine = 4096;
constexpr std::size_t kMostUnsent = 4 << 20;
// Events of messages whose id has not come yet, kept until it does.
constexpr std::size_t kMostEarlyEvents = 256;

std::string errnoText(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The socket the user's own daemon listens at, as its clients find it.
std::string defaultSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    return std::string(runtime) + "/speech-dispatcher/speechd.sock";
  }
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && *cache == '/') {
    return std::string(cache) + "/speech-dispatcher/speechd.sock";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/speech-dispatcher/speechd.sock";
}

// Where SPEECHD_ADDRESS, or else the user's default, says the daemon is.
Result<std::string> socketPath(bool& named) {
  const char* address = std::getenv("SPEECHD_ADDRESS");
  named = address != nullptr && *address != '\0';
  if (!named) return defaultSocketPath();
  std::string_view value(address);
  constexpr std::string_view kUnix = "unix_socket:";
  if (value.starts_with(kUnix) && value.size() > kUnix.size()) {
    return std::string(value.substr(kUnix.size()));
  }
  // Over TCP, nobody can tell whose daemon answers.
  return Failure{"SPEECHD_ADDRESS is not unix_socket:PATH; tweetvox speaks only to a "
                 "daemon on a Unix socket, whose owner it can check"};
}

// Connects to the socket at `path`, checking that the process listening
// there is this user's. Sets `absent` when nothing listens there yet.
Result<UniqueFd> connectTo(const std::string& path, bool* absent = nullptr) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Failure{"the speech-dispatcher socket's path is too long: " + path};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Failure{errnoText("cannot make a socket")};
  int connected;
  do {
    connected =
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (absent) *absent = errno == ENOENT || errno == ECONNREFUSED;
    return Failure{errnoText("cannot connect to speech-dispatcher at " + path)};
  }
  // Whoever can make a socket where the user's daemon would listen hears
  // every post and could answer anything: only the user's own daemon is
  // spoken to.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return Failure{errnoText("cannot tell who listens at " + path)};
  }
  if (peer.uid != ::geteuid()) {
    return Failure{"the speech-dispatcher socket at " + path +
                   " is held by another user (uid " + std::to_string(peer.uid) +
                   "); not speaking to it"};
  }
  return socket;
}

// What the daemon is to answer to a command.
enum class Expect {
  Done,           // a 2xx
  GoAhead,        // 230, after which the text is sent
  Queued,         // 225, with the message's id
};

struct Outgoing {
  std::string Bytes;
  Expect Answer;
  // The utterance it belongs to; 0 for none.
  std::size_t Utterance = 0;
};

struct Awaited {
  Expect Answer;
  std::size_t Utterance;
  SteadyClock::time_point By;
};

// One answer or event: the lines "NNN-data" then "NNN text".
struct Message {
  int Code = 0;
  std::vector<std::string> Data;
  std::string Text;
};

// The text of a message as the protocol carries it: line by line, a line
// that starts with a dot given another, so that nothing in the text can end
// it early and be read as a command; then the line of one dot that ends it.
std::string messageBody(std::string_view text) {
  std::string body;
  body.reserve(text.size() + 8);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with('.')) body += '.';
    for (char c : line) {
      if (c != '\r' && c != '\0') body += c;
    }
    body += "\r\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  body += ".\r\n";
  return body;
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::size_t> numberOf(std::string_view text) {
  std::size_t value = 0;
  if (!isDigits(text) || text.size() > 18) return std::nullopt;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

struct SpeechDispatcher::State {
  std::string Path;
  UniqueFd Socket;
  std::optional<Failure> Lost;

  // Starting the daemon: the spawner, then tries to connect until `SpawnBy`.
  std::optional<Child> Spawner;
  std::optional<ChildRun> SpawnerRun;
  SteadyClock::time_point SpawnBy;
  SteadyClock::time_point RetryAt;

  std::deque<Outgoing> Queue;
  // Waiting for the go-ahead of a SPEAK: nothing more may be sent until
  // it comes, since what follows would be read as the message's text.
  bool Held = false;
  std::string Unsent;
  std::deque<Awaited> Answers;
  std::string Received;
  Message Partial;

  std::size_t LastUtterance = 0;
  std::optional<SpeechPriority> Priority;
  // Whether the daemon reads what it is given as SSML.
  bool Ssml = false;
  // The daemon's ids of the utterances, as their answers gave them.
  std::vector<std::pair<std::size_t, std::size_t>> Ids;
  std::vector<std::pair<std::size_t, SpeechEvent::Kind>> Early;
  std::vector<SpeechEvent> Events;

  void lose(std::string reason) {
    if (Lost) return;
    Lost = Failure{std::move(reason)};
    Socket.reset();
    Queue.clear();
    Answers.clear();
    Unsent.clear();
    Spawner.reset();
    SpawnerRun.reset();
  }

  void command(std::string bytes, Expect answer, std::size_t utterance = 0) {
    Queue.push_back({std::move(bytes), answer, utterance});
    pump();
  }

  // Moves what may go now to the socket.
  void pump() {
    if (Lost || !Socket) return;
    while (!Held && !Queue.empty()) {
      Outgoing next = std::move(Queue.front());
      Queue.pop_front();
      Unsent += next.Bytes;
      Answers.push_back({next.Answer, next.Utterance, SteadyClock::now() + kDaemonAnswerBound});
      Held = next.Answer == Expect::GoAhead;
    }
    while (!Unsent.empty()) {
      ssize_t sent = ::send(Socket.get(), Unsent.data(), Unsent.size(),
                            MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (sent < 0) return lose(errnoText("speech-dispatcher's connection broke"));
      Unsent.erase(0, static_cast<std::size_t>(sent));
    }
    if (Unsent.size() > kMostUnsent) lose("speech-dispatcher stopped reading");
  }

  void event(std::size_t daemonId, SpeechEvent::Kind kind) {
    for (const auto& [ours, theirs] : Ids) {
      if (theirs == daemonId) {
        Events.push_back({kind, ours});
        return;
      }
    }
    // The event may overtake the answer that says whose it is.
    if (Early.size() == kMostEarlyEvents) Early.erase(Early.begin());
    Early.emplace_back(daemonId, kind);
  }

  void answer(const Message& message) {
    if (Answers.empty()) return lose("speech-dispatcher answered a command never sent");
    Awaited awaited = Answers.front();
    Answers.pop_front();
    bool done = message.Code >= 200 && message.Code < 300;
    switch (awaited.Answer) {
      case Expect::Done:
        if (!done) {
          return lose("speech-dispatcher refused a setting: " +
                      std::to_string(message.Code) + " " + message.Text);
        }
        return;
      case Expect::GoAhead:
        Held = false;
        if (message.Code != 230) {
          // Its text is not sent: the daemon would read it as commands.
          if (!Queue.empty() && Queue.front().Utterance == awaited.Utterance) {
            Queue.pop_front();
          }
          Events.push_back({SpeechEvent::Kind::Refused, awaited.Utterance});
        }
        return pump();
      case Expect::Queued: {
        std::optional<std::size_t> id =
            message.Data.empty() ? std::nullopt : numberOf(message.Data.front());
        if (message.Code != 225 || !id) {
          Events.push_back({SpeechEvent::Kind::Refused, awaited.Utterance});
          return;
        }
        // Only the utterances still spoken of are kept track of.
        if (Ids.size() >= kMostEarlyEvents) Ids.erase(Ids.begin());
        Ids.emplace_back(awaited.Utterance, *id);
        std::erase_if(Early, [&](const auto& early) {
          if (early.first != *id) return false;
          Events.push_back({early.second, awaited.Utterance});
          return true;
        });
        return;
      }
    }
  }

  // One line of the daemon's: part of a message, or its last line.
  void line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    bool shaped = text.size() >= 4 && isDigits(text.substr(0, 3)) &&
                  (text[3] == '-' || text[3] == ' ') &&
                  std::all_of(text.begin(), text.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
                  });
    int code = shaped ? std::atoi(std::string(text.substr(0, 3)).c_str()) : 0;
    if (!shaped || (!Partial.Data.empty() && code != Partial.Code)) {
      return lose("speech-dispatcher sent what is not its protocol");
    }
    Partial.Code = code;
    if (text[3] == '-') {
      if (Partial.Data.size() >= 8) return lose("speech-dispatcher sent what is not its protocol");
      Partial.Data.emplace_back(text.substr(4));
      return;
    }
    Partial.Text = std::string(text.substr(4));
    Message message = std::exchange(Partial, Message{});
    if (message.Code < 700 || message.Code >= 800) return answer(message);
    // An event: the message's id, the client's, then what happened.
    std::optional<std::size_t> id =
        message.Data.empty() ? std::nullopt : numberOf(message.Data.front());
    if (!id) return lose("speech-dispatcher sent what is not its protocol");
    if (message.Code == 701) event(*id, SpeechEvent::Kind::Began);
    if (message.Code == 702) event(*id, SpeechEvent::Kind::Ended);
    if (message.Code == 703) event(*id, SpeechEvent::Kind::Cancelled);
  }

  void receive() {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::recv(Socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got < 0) return lose(errnoText("speech-dispatcher's connection broke"));
      if (got == 0) return lose("speech-dispatcher closed the connection");
      Received.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end; (end = Received.find('\n', start)) != std::string::npos;) {
        line(std::string_view(Received).substr(start, end - start));
        if (Lost) return;
        start = end + 1;
      }
      Received.erase(0, start);
      if (Received.size() > kLongestLine) {
        return lose("speech-dispatcher sent what is not its protocol");
      }
    }
  }

  void connected(UniqueFd socket) {
    Socket = std::move(socket);
    pump();
  }

  // The spawner has ended, or a try came to nothing: tries again until the
  // daemon listens or the bound has passed.
  void tryConnect(SteadyClock::time_point now) {
    bool absent = false;
    auto socket = connectTo(Path, &absent);
    if (socket) return connected(socket.release());
    if (!absent || now >= SpawnBy) {
      return lose("speech-dispatcher was started but does not listen: " + socket.error());
    }
    RetryAt = now + kSpawnRetry;
  }
};

Result<SpeechDispatcher> SpeechDispatcher::open(std::string_view clientName,
                                                Autospawn autospawn) {
  auto state = std::make_unique<State>();
  bool named = false;
  state->Path = TRY(socketPath(named));
  bool absent = false;
  auto socket = connectTo(state->Path, &absent);
  if (socket) {
    state->connected(socket.release());
  } else {
    // A daemon started on demand listens at the user's default socket only.
    std::optional<std::string> program;
    if (!absent || named || autospawn == Autospawn::No ||
        !(program = findOnPath("speech-dispatcher"))) {
      return socket.failure();
    }
    auto spawner = Child::spawn(ProcessSpec{.Program = *program, .Args = {"--spawn"}});
    if (!spawner) return Failure{"cannot start speech-dispatcher: " + spawner.error()};
    state->Spawner.emplace(std::move(spawner.value()));
    state->SpawnerRun.emplace(*state->Spawner, "");
    state->SpawnBy = SteadyClock::now() + kSpawnBound;
  }
  // The client's name as the daemon shows it to the user, then every
  // event of its messages.
  std::string name;
  for (char c : clientName) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    }
  }
  state->command("SET SELF CLIENT_NAME user:" + name + ":main\r\n", Expect::Done);
  state->command("SET SELF NOTIFICATION ALL on\r\n", Expect::Done);
  return SpeechDispatcher(std::move(state));
}

SpeechDispatcher::SpeechDispatcher(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
SpeechDispatcher::SpeechDispatcher(SpeechDispatcher&&) noexcept = default;
SpeechDispatcher& SpeechDispatcher::operator=(SpeechDispatcher&&) noexcept = default;
SpeechDispatcher::~SpeechDispatcher() = default;

Result<void> SpeechDispatcher::setLanguage(std::string_view tag) {
  // The tag goes into a command line of the daemon's protocol: a line break
  // in it would start another command.
  if (!primaryLanguage(tag)) return Failure{"not a language tag: " + std::string(tag)};
  if (state_->Lost) return *state_->Lost;
  state_->command("SET SELF LANGUAGE " + std::string(tag) + "\r\n", Expect::Done);
  return {};
}

Result<void> SpeechDispatcher::setRate(int percent) {
  if (state_->Lost) return *state_->Lost;
  state_->command("SET SELF RATE " + std::to_string(std::clamp(percent, -100, 100)) + "\r\n",
                  Expect::Done);
  return {};
}

Result<std::size_t> SpeechDispatcher::say(SpeechPriority priority, std::string_view text,
                                          SpeechMarkup markup) {
  if (state_->Lost) return *state_->Lost;
  std::size_t utterance = ++state_->LastUtterance;
  if (bool ssml = markup == SpeechMarkup::Ssml; state_->Ssml != ssml) {
    state_->command(std::string("SET SELF SSML_MODE ") + (ssml ? "on" : "off") + "\r\n",
                    Expect::Done);
    state_->Ssml = ssml;
  }
  if (state_->Priority != priority) {
    state_->command(std::string("SET SELF PRIORITY ") +
                        (priority == SpeechPriority::Text ? "text" : "message") + "\r\n",
                    Expect::Done);
    state_->Priority = priority;
  }
  state_->command("SPEAK\r\n", Expect::GoAhead, utterance);
  state_->command(messageBody(text), Expect::Queued, utterance);
  if (state_->Lost) return *state_->Lost;
  return utterance;
}

Result<void> SpeechDispatcher::cancel() {
  if (state_->Lost) return *state_->Lost;
  state_->command("CANCEL SELF\r\n", Expect::Done);
  return {};
}

void SpeechDispatcher::watch(WaitSet& set, SteadyClock::time_point now) const {
  const State& state = *state_;
  if (state.Lost) return;
  if (state.SpawnerRun) {
    state_->SpawnerRun->watch(set, now);
    set.wakeBy(state.SpawnBy);
    return;
  }
  if (!state.Socket) {
    set.wakeBy(state.RetryAt);
    return;
  }
  set.watch(state.Socket.get(), state.Unsent.empty() ? POLLIN : POLLIN | POLLOUT);
  if (!state.Answers.empty()) set.wakeBy(state.Answers.front().By);
}

void SpeechDispatcher::advance(const WaitSet& set, SteadyClock::time_point now) {
  State& state = *state_;
  if (state.Lost) return;
  if (state.SpawnerRun) {
    state.SpawnerRun->advance(set, now);
    if (state.SpawnerRun->ended()) {
      state.SpawnerRun.reset();
      state.Spawner.reset();
      state.tryConnect(now);
    } else if (now >= state.SpawnBy) {
      state.lose("speech-dispatcher took more than " +
                 std::to_string(kSpawnBound.count()) + " s to start");
    }
    return;
  }
  if (!state.Socket) {
    if (now >= state.RetryAt) state.tryConnect(now);
    return;
  }
  short found = set.found(state.Socket.get());
  if (found & (POLLIN | POLLHUP | POLLERR)) state.receive();
  if (!state.Lost && (found & POLLOUT)) state.pump();
  if (!state.Lost && !state.Answers.empty() && now >= state.Answers.front().By) {
    state.lose("speech-dispatcher did not answer within " +
               std::to_string(kDaemonAnswerBound.count()) + " s");
  }
}

std::vector<SpeechEvent> SpeechDispatcher::takeEvents() {
  return std::exchange(state_->Events, {});
}

const std::optional<Failure>& SpeechDispatcher::lost() const {
  return state_->Lost;
}

void SpeechDispatcher::giveUp(std::string reason) {
  state_->lose(std::move(reason));
}
