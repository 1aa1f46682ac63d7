#include "sign_in.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>

#include "playback/playback_loop.hpp"
#include "playback/speaker.hpp"
#include "service/oauth2.hpp"
#include "service/redirect_listener.hpp"
#include "service/timeline.hpp"
#include "service/token_store.hpp"
#include "system/console.hpp"
#include "system/process.hpp"
#include "system/signals.hpp"
#include "terminal/listening.hpp"
#include "terminal/terminal_text.hpp"
#include "voices/speech_dispatcher.hpp"
#include "wording/account_phrases.hpp"
#include "wording/status_phrases.hpp"

namespace {

// The code the service sends back is good for 30 seconds; the listener
// may need a few minutes to sign in before it is sent.
constexpr std::chrono::minutes kLongestWait{5};

void printErrorLine(std::string_view reason) {
  printFailureLine("error: " + neutralizeControls(reason, LineBreaks::Replace));
}

// Says the account's steps in the listener's language, through the daemon
// with --speech-dispatcher.
class StepVoice {
 public:
  explicit StepVoice(const RunOptions& options) {
    speaker_.setRate(options.Rate);
    if (options.SpeechDispatcher) (void)speakThroughTheDaemon(speaker_, dispatcher_);
  }

  void say(AccountPhrase phrase) {
    if (!flushOut() || pendingTermination() != 0) return;
    SaidPhrase said = saidAccountPhrase(phrase, language_);
    speaker_.sayPhrase(said);
  }

  const std::string& language() const { return language_; }

 private:
  const std::string language_ = listenerLanguage();
  std::optional<SpeechDispatcher> dispatcher_;
  Speaker speaker_;
};

// The wait for the browser, as the playback loop drives a voice: it ends
// when the redirect has come, and the keys and signals act meanwhile.
class RedirectWait final : public Voice {
 public:
  explicit RedirectWait(RedirectListener& listener) : listener_(listener) {}

  void watch(WaitSet& set, SteadyClock::time_point now) override {
    listener_.watch(set, now);
  }
  void advance(const WaitSet& set, SteadyClock::time_point now) override {
    listener_.advance(set, now);
  }
  bool ended() const override { return listener_.done() || stopped_; }
  void pause() override {}
  void resume() override {}
  void stop(SteadyClock::time_point) override { stopped_ = true; }
  VoiceReport report() const override { return {}; }

  // After n or p, which ask for nothing here.
  void listenAgain() { stopped_ = false; }

 private:
  RedirectListener& listener_;
  bool stopped_ = false;
};

// The code the browser brings back, or why none came.
Result<std::string> waitForRedirect(RedirectListener& listener, Listener& keys) {
  RedirectWait wait(listener);
  PlaybackLoop loop(systemLoopHost(), &keys);
  const SteadyClock::time_point due = SteadyClock::now() + kLongestWait;
  for (;;) {
    PlaybackResult woke = TRY(loop.run(&wait, std::span(&due, 1)));
    switch (woke.End) {
      case PlaybackEnd::VoiceFinished:
        return listener.outcome();
      case PlaybackEnd::Quit:
        return Failure{"stopped before the browser came back"};
      case PlaybackEnd::Terminated:
        return Failure{"ended before the browser came back"};
      case PlaybackEnd::TimerDue:
        return Failure{"the browser did not come back within 5 minutes"};
      case PlaybackEnd::Next:
      case PlaybackEnd::Previous:
      case PlaybackEnd::Asked:
        wait.listenAgain();
        break;
    }
  }
}

// xdg-open with the address, when there is one: a child of this process,
// never a shell, given nothing but the address.
std::optional<Child> openInBrowser(const std::string& address) {
  auto opener = findOnPath("xdg-open");
  if (!opener) return std::nullopt;
  auto child = Child::spawn(ProcessSpec{.Program = *opener, .Args = {address}});
  if (!child) {
    printErrorLine("xdg-open did not start: " + child.error() +
                   "; open the address yourself");
    return std::nullopt;
  }
  return std::move(child.value());
}

// Everything after the redirect: the code for tokens, the account's id,
// and the tokens kept.
Result<void> keepSignIn(const TokenFile& file, const std::string& clientId,
                        const std::string& code, const std::string& redirectUri,
                        const Pkce& pkce, const ConnectionSettings& connection) {
  HttpSession session;
  AuthorizationServer server;
  server.Connection = connection;
  TokenGrant grant = TRY(
      exchangeCode(session, server, clientId, code, redirectUri, pkce.Verifier));
  ApiEndpoint api;
  api.Connection = connection;
  std::string userId = TRY(userIdOfToken(session, api, grant.AccessToken));
  return keepTokens(file, {.ClientId = clientId,
                           .AccessToken = std::move(grant.AccessToken),
                           .RefreshToken = std::move(grant.RefreshToken),
                           .ExpiresAt = static_cast<std::int64_t>(std::time(nullptr)) +
                                        grant.ExpiresIn,
                           .UserId = std::move(userId)});
}

// The requests of a sign-in wake for the keys and a signal, and q or a
// signal ends them at once.
ConnectionSettings connectionFor(ListeningSession& session) {
  ConnectionSettings connection;
  connection.Watch = [&session](WaitSet& set) {
    session.watch(set, SteadyClock::now());
    if (pendingTermination() == 0) set.watch(terminationFd(), POLLIN);
  };
  connection.Cancelled = [&session] {
    std::vector<Key> keys = session.keysSoFar();
    return pendingTermination() != 0 ||
           std::find(keys.begin(), keys.end(), Key::Quit) != keys.end();
  };
  return connection;
}

RunEnd failed(StepVoice& voice, std::string_view reason) {
  if (pendingTermination() != 0) return RunEnd::Terminated;
  printErrorLine("the sign-in failed: " + std::string(reason));
  voice.say(AccountPhrase::SignInFailed);
  return RunEnd::Failed;
}

}  // namespace

RunEnd signIn(const RunOptions& options) {
  if (options.Quiet) setPrinting(Printing::FailuresOnly);
  if (options.ClientId.empty()) {
    std::fputs(
        "tweetvox: --sign-in needs your app's OAuth 2.0 client ID: --client-id=ID\n"
        "Try 'tweetvox --help' for more information.\n",
        stderr);
    return RunEnd::CommandLineRefused;
  }
  StepVoice voice(options);
  auto file = tokenFile();
  if (!file) return failed(voice, file.error());
  // Before the listener signs in for nothing.
  if (auto ready = prepareTokenDir(file.value()); !ready) return failed(voice, ready.error());
  auto pkce = makePkce();
  auto state = makeSignInState();
  if (!pkce || !state) return failed(voice, pkce ? state.error() : pkce.error());
  RedirectPages pages{
      .Language = catalogueLanguage(voice.language()), .SignedIn = {}, .Failed = {}};
  pages.SignedIn = accountSentence(AccountPhrase::PageSignedIn, pages.Language);
  pages.Failed = accountSentence(AccountPhrase::PageFailed, pages.Language);
  auto listener = RedirectListener::open(kSignInPorts, state.value(), std::move(pages));
  if (!listener) return failed(voice, listener.error());
  const std::string redirectUri = listener.value().redirectUri();
  const std::string address = authorizeAddress({}, options.ClientId, redirectUri,
                                               state.value(), pkce.value().Challenge);
  printLine("Open this address in a browser, sign in to the account and allow the app:");
  printLine(address);
  printLine("Waiting for the browser to come back to " + redirectUri +
            " (at most 5 minutes; q stops).");
  if (!flushOut()) return RunEnd::Failed;
  std::optional<Child> browser = openInBrowser(address);
  voice.say(AccountPhrase::AllowInBrowser);
  // Keys typed meanwhile are not shown, and q ends the wait.
  ListeningSession session(STDIN_FILENO);
  auto code = waitForRedirect(listener.value(), session);
  if (!code) {
    if (browser) browser->reapOrLeaveRunning();
    return failed(voice, code.error());
  }
  auto kept = keepSignIn(file.value(), options.ClientId, code.value(), redirectUri,
                         pkce.value(), connectionFor(session));
  listener.value().answer(bool(kept));
  if (browser) browser->reapOrLeaveRunning();
  if (!kept) return failed(voice, kept.error());
  printLine("Signed in; the tokens are kept in " + file.value().Path.string() + ".");
  voice.say(AccountPhrase::SignedIn);
  return RunEnd::Done;
}

RunEnd signOut(const RunOptions& options) {
  if (options.Quiet) setPrinting(Printing::FailuresOnly);
  StepVoice voice(options);
  auto file = tokenFile();
  if (!file) {
    printErrorLine(file.error());
    return RunEnd::Failed;
  }
  auto kept = readKeptTokens(file.value());
  if (!kept) {
    printErrorLine(kept.error());
    return RunEnd::Failed;
  }
  if (!kept.value()) {
    printLine("Nobody is signed in.");
    return RunEnd::Done;
  }
  const KeptTokens& tokens = *kept.value();
  ListeningSession keys(STDIN_FILENO);
  HttpSession session;
  AuthorizationServer server;
  server.Connection = connectionFor(keys);
  // The refresh token first: the service ends the whole grant with it.
  auto revoked = revokeToken(session, server, tokens.ClientId, tokens.RefreshToken,
                             "refresh_token");
  if (revoked) {
    revoked = revokeToken(session, server, tokens.ClientId, tokens.AccessToken,
                          "access_token");
  }
  // Forgotten either way: the listener wants them off this machine.
  if (auto forgotten = forgetTokens(file.value()); !forgotten) {
    printErrorLine(forgotten.error());
    return RunEnd::Failed;
  }
  if (!revoked) {
    printErrorLine("the service did not revoke the tokens: " + revoked.error() +
                   "; they are forgotten here, and the app's access can be taken back "
                   "in the account's settings (Security and account access, Apps)");
    return RunEnd::Failed;
  }
  printLine("Signed out: the tokens are revoked and forgotten.");
  voice.say(AccountPhrase::SignedOut);
  return RunEnd::Done;
}
