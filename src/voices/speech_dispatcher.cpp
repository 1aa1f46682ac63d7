#include "voices/speech_dispatcher.hpp"

#include <fcntl.h>
#include <libspeechd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "system/unique_fd.hpp"
#include "wording/language_tag.hpp"

namespace {

template <auto F>
struct Free {
  void operator()(auto* p) const { F(p); }
};
using ConnectionHandle = std::unique_ptr<SPDConnection, Free<spd_close>>;
using AddressHandle =
    std::unique_ptr<SPDConnectionAddress, Free<SPDConnectionAddress__free>>;
using CString = std::unique_ptr<char, Free<std::free>>;

// One event as it travels through the pipe: small enough that the callback
// thread's write is atomic, so the reader never sees half of one.
struct EventRecord {
  std::uint64_t MessageId;
  std::uint32_t Kind;
  std::uint32_t Unused;
};
static_assert(sizeof(EventRecord) <= PIPE_BUF);

// libspeechd's callbacks carry the daemon's client id and no pointer of
// ours, so each open connection is found by its id here.
struct Route {
  std::size_t ClientId;
  int WriteFd;
};
std::mutex routesMutex;
std::vector<Route> routes;

void forwardEvent(std::size_t messageId, std::size_t clientId, SpeechEvent::Kind kind) {
  EventRecord record{messageId, static_cast<std::uint32_t>(kind), 0};
  std::lock_guard lock(routesMutex);
  for (const Route& route : routes) {
    if (route.ClientId != clientId) continue;
    // The write end does not block: a reader that has fallen 4,000 events
    // behind loses the newest rather than stall the daemon's messages.
    ssize_t written;
    do {
      written = ::write(route.WriteFd, &record, sizeof record);
    } while (written < 0 && errno == EINTR);
  }
}

void onBegin(std::size_t messageId, std::size_t clientId, SPDNotificationType) {
  forwardEvent(messageId, clientId, SpeechEvent::Kind::Began);
}
void onEnd(std::size_t messageId, std::size_t clientId, SPDNotificationType) {
  forwardEvent(messageId, clientId, SpeechEvent::Kind::Ended);
}
void onCancel(std::size_t messageId, std::size_t clientId, SPDNotificationType) {
  forwardEvent(messageId, clientId, SpeechEvent::Kind::Cancelled);
}

Failure refused(std::string_view what) {
  return Failure{"speech-dispatcher refused " + std::string(what)};
}

}  // namespace

struct SpeechDispatcher::State {
  UniqueFd ReadFd;
  UniqueFd WriteFd;
  ConnectionHandle Connection;
  std::size_t ClientId = 0;
  bool Routed = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // No callback may write to the pipe once it is closed: the route goes
    // first, then the connection and its thread, then the pipe.
    if (Routed) {
      std::lock_guard lock(routesMutex);
      std::erase_if(routes,
                    [this](const Route& r) { return r.WriteFd == WriteFd.get(); });
    }
    Connection.reset();
  }
};

Result<SpeechDispatcher> SpeechDispatcher::open(std::string_view clientName,
                                                Autospawn autospawn) {
  auto state = std::make_unique<State>();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Failure{std::string("cannot make a pipe: ") + std::strerror(errno)};
  }
  state->ReadFd.reset(fds[0]);
  state->WriteFd.reset(fds[1]);

  char* rawError = nullptr;
  AddressHandle address(spd_get_default_address(&rawError));
  CString addressError(rawError);
  if (!address) {
    return Failure{"no address for speech-dispatcher: " +
                   std::string(addressError ? addressError.get() : "unknown reason")};
  }
  rawError = nullptr;
  // A daemon started on demand listens at the user's default address only:
  // for one named in SPEECHD_ADDRESS, libspeechd would refuse to start it.
  const char* named = std::getenv("SPEECHD_ADDRESS");
  if (named != nullptr && *named != '\0') autospawn = Autospawn::No;
  std::string name(clientName);
  state->Connection.reset(spd_open2(name.c_str(), "main", nullptr, SPD_MODE_THREADED,
                                    address.get(), autospawn == Autospawn::Yes ? 1 : 0,
                                    &rawError));
  CString openError(rawError);
  if (!state->Connection) {
    return Failure{"cannot connect to speech-dispatcher: " +
                   std::string(openError ? openError.get() : "unknown reason")};
  }

  int clientId = spd_get_client_id(state->Connection.get());
  if (clientId < 0) return refused("to give this connection's id");
  state->ClientId = static_cast<std::size_t>(clientId);
  {
    std::lock_guard lock(routesMutex);
    routes.push_back({state->ClientId, state->WriteFd.get()});
  }
  state->Routed = true;

  SPDConnection* connection = state->Connection.get();
  connection->callback_begin = onBegin;
  connection->callback_end = onEnd;
  connection->callback_cancel = onCancel;
  for (SPDNotification kind : {SPD_BEGIN, SPD_END, SPD_CANCEL}) {
    if (spd_set_notification_on(connection, kind) != 0) {
      return refused("to report when speech begins and ends");
    }
  }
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
  std::string language(tag);
  if (spd_set_language(state_->Connection.get(), language.c_str()) != 0) {
    return refused("the language " + language);
  }
  return {};
}

Result<void> SpeechDispatcher::setRate(int percent) {
  if (spd_set_voice_rate(state_->Connection.get(), std::clamp(percent, -100, 100)) != 0) {
    return refused("the rate " + std::to_string(percent));
  }
  return {};
}

Result<std::size_t> SpeechDispatcher::say(SpeechPriority priority,
                                          std::string_view text) {
  // A NUL byte would end the text early on its way to the daemon.
  std::string message(text);
  std::erase(message, '\0');
  SPDPriority level = priority == SpeechPriority::Text ? SPD_TEXT : SPD_MESSAGE;
  int id = spd_say(state_->Connection.get(), level, message.c_str());
  if (id < 0) return refused("a text to speak");
  return static_cast<std::size_t>(id);
}

Result<void> SpeechDispatcher::cancel() {
  if (spd_cancel(state_->Connection.get()) != 0) return refused("to stop speaking");
  return {};
}

int SpeechDispatcher::eventFd() const {
  return state_->ReadFd.get();
}

std::vector<SpeechEvent> SpeechDispatcher::takeEvents() {
  std::vector<SpeechEvent> events;
  EventRecord records[64];
  for (;;) {
    ssize_t got = ::read(state_->ReadFd.get(), records, sizeof records);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(EventRecord)); ++i) {
      events.push_back({static_cast<SpeechEvent::Kind>(records[i].Kind),
                        static_cast<std::size_t>(records[i].MessageId)});
    }
  }
  return events;
}
