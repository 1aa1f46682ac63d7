#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/timeline.hpp"
#include "system/process.hpp"
#include "wording/spoken_form.hpp"

namespace testing_support {

/// The repository's root and the built program, as CMake saw them; the
/// program may be another one named by TWEETVOX_BINARY.
std::filesystem::path sourceDir();
std::filesystem::path tweetvoxBinary();

/// What the program prints: a line in the header or the language colour,
/// the banner, and the progress lines of reading the credentials.
std::string cyanLine(const std::string& text);
std::string greenLine(const std::string& text);
extern const std::string kBannerLine;
extern const std::string kProgressLines;
/// U+FFFD, which stands for a control character on the screen.
extern const std::string kFffd;

/// The credentials the tests sign with; the fake API checks signatures
/// against these secrets unless a case says otherwise.
extern const OAuthCredentials kCredentials;
/// The same, as twitterConfig.json holds them.
extern const std::string kCredentialsFile;

/// The service's refusal of the API v1.1 home timeline to an app below its
/// top access level, as it sends it (403, code 453).
extern const std::string kAccessLevelRefusal;
/// The id of the tests' user on API v2.
extern const std::string kV2UserId;
/// A case for the fake API that refuses the v1.1 timeline with code 453
/// and answers the two API v2 requests that follow with these answers.
nlohmann::json fallBackCase(const nlohmann::json& userMe, const nlohmann::json& timeline);

/// An API v1.1 answer of two tweets: alice's in English with a link, and
/// bernat's in Catalan, with an escape and a line feed. A constant, so that
/// tables of cases in other files may copy it.
inline constexpr char kTwoTweets[] = R"([
  {"id": 1, "text": "hi https://t.co/x", "lang": "en", "user": {"screen_name": "alice", "id": 9},
   "entities": {"urls": []}, "retweeted": false},
  {"text": "bon dia &amp; adeu\nfins aviat", "lang": "ca", "user": {"screen_name": "bernat"}}
])";

/// What the tests look at in a decoded tweet.
struct ExpectedTweet {
  std::string ScreenName;
  std::string Text;
  std::string Lang;
};

/// Checks the tweets against the expected ones, in order.
void expectTweets(const std::vector<Tweet>& tweets,
                  const std::vector<ExpectedTweet>& expected);

/// A timeline of these tweets when `error` is empty, otherwise that failure.
void expectOutcome(const Result<std::vector<Tweet>>& tweets,
                   const std::vector<ExpectedTweet>& expected, const std::string& error);

/// For the fake API: posts `first` to `last` of the conversation that the
/// post `root` began, by bob ("part 101"), each but the first a reply,
/// posted `age` seconds ago.
nlohmann::json threadPosts(int root, int first, int last, double age = 3600);

/// The parameters of a timeline request's query that page and filter
/// ("count=100&since_id=1"), in the order sent.
std::string pagingOf(const std::string& query);

/// A fresh directory, removed with everything in it when the value goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to the file `name` inside the directory.
  std::filesystem::path write(
      const std::string& name, const std::string& content,
      std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write) const;

 private:
  std::filesystem::path path_;
};

/// Works in another directory until the value goes.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};

/// Sets an environment variable (or unsets it, for nullopt) until the value
/// goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// Local time is UTC until the value goes, for the C library's clock
/// functions too.
class ScopedUtc {
 public:
  ScopedUtc();
  ~ScopedUtc();
  ScopedUtc(const ScopedUtc&) = delete;
  ScopedUtc& operator=(const ScopedUtc&) = delete;

 private:
  std::optional<ScopedEnv> zone_;
};

/// Writes an executable script.
void writeScript(const std::filesystem::path& path, const std::string& content);

std::string readFile(const std::filesystem::path& path);

/// A file of tests/data, whole.
std::string testData(const std::string& name);

/// Runs `body` with standard output sent to a file and returns what it wrote.
/// The file is `file` when given, so that a program run meanwhile can look
/// at what has been printed so far.
std::string captureStdout(const std::function<void()>& body,
                          const std::filesystem::path& file = {});

/// Whether the process `pid` is gone, within `seconds`; a zombie that
/// nobody has reaped yet counts as gone.
bool processGoneWithin(pid_t pid, int seconds);

/// The pids written to `file`, one a line; none when there is no file.
std::vector<pid_t> readPids(const std::filesystem::path& file);

/// Starts the child and takes it to its end with `finishProcess`, feeding it
/// `input` when its standard input is a pipe.
Result<ProcessOutcome> runProcess(const ProcessSpec& spec, std::string_view input = {});

/// Every variable through which libcurl could pick a proxy for the tests'
/// requests, or be told to skip one.
extern const std::vector<std::string> kProxyVariables;

/// Every variable the program reads but PATH, the proxy variables among
/// them: a test that wants one sets it, so that the caller's environment
/// changes no result.
extern const std::vector<std::string> kProgramVariables;

/// Unsets every one of `kProgramVariables` in this process; the test mains
/// call it first.
void clearProgramVariables();

/// The environment of this process, with `overrides` ("NAME=value") replacing
/// or adding entries and every name in `removed` taken out.
std::vector<std::string> environmentWith(
    const std::vector<std::string>& overrides,
    const std::vector<std::string>& removed = kProgramVariables);

/// A server program of the tests' own, started in the background; it prints
/// "PORT n" once it listens, and ends when its standard input, a pipe, is
/// closed as the value goes.
class LoopbackService {
 public:
  explicit LoopbackService(const ProcessSpec& spec);
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return port_; }

 private:
  std::optional<Child> child_;
  int port_ = 0;
};

struct FakeApiOptions {
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0 for any free port
  /// Serve a certificate from an authority nobody trusts.
  bool UntrustedCertificate = false;
  /// The certificates that make_test_ca.sh made there; empty to make new ones.
  std::filesystem::path CertsDir{};
};

/// The loopback HTTPS server that stands in for the Twitter API, with its
/// own throwaway certificate authority.
class FakeTwitterApi {
 public:
  explicit FakeTwitterApi(const FakeApiOptions& options = {});

  /// A server for this test process, started on first use.
  static FakeTwitterApi& instance();

  /// Sets the answer for a case; `answer` as the server script describes it.
  /// The shipped program's requests, with no case in their path, get the
  /// case "default".
  void setCase(const std::string& name, const nlohmann::json& answer);
  /// An endpoint whose requests reach case `name`, trusting the test CA.
  ApiEndpoint endpoint(const std::string& name) const;
  /// The requests the server has seen for case `name`, oldest first.
  std::vector<nlohmann::json> requests(const std::string& name) const;

  int port() const { return server_->port(); }
  const std::filesystem::path& caFile() const { return caFile_; }
  const std::filesystem::path& untrustedCaFile() const { return untrustedCaFile_; }

 private:
  TempDir dir_;
  std::filesystem::path caFile_;
  std::filesystem::path untrustedCaFile_;
  std::optional<LoopbackService> server_;
};

/// The loopback HTTPS server that stands in for the service's OAuth 2.0
/// authorization server (tests/fake_authorization_server.py), serving a
/// certificate of the authority in `certsDir` (see make_test_ca.sh).
class FakeAuthorizationServer {
 public:
  FakeAuthorizationServer(const std::string& host, int port,
                          const std::filesystem::path& certsDir);

  /// What the server should do from its next request on; see the script.
  void setSettings(const nlohmann::json& settings);
  /// The requests it has seen, oldest first.
  std::vector<nlohmann::json> requests() const;
  /// Forgets the requests seen so far.
  void clearRequests();
  /// The JSON list of the access tokens it has granted and not revoked.
  const std::filesystem::path& tokensFile() const { return tokensFile_; }

 private:
  TempDir dir_;
  std::filesystem::path tokensFile_;
  std::optional<LoopbackService> server_;
};

}  // namespace testing_support

// The program's own requests, as the tests make them: one GET on a session
// of its own, and the timeline read as a run without options reads it.

/// One GET, as `HttpSession::get` sends it, on a session of its own.
Result<HttpResponse> httpGet(const HttpRequest& request);

/// A timeline fetched, and what was learnt of the way to it.
struct FetchedTimeline {
  Result<std::vector<Tweet>> Posts;
  /// The way later runs should take; none when this run learnt nothing new
  /// of it.
  std::optional<TimelineRoute> Route;
};

/// The 50 most recent tweets of the home timeline as `readTimeline` reads
/// them, from the way `v2UserId` (an earlier run's) gives; only those newer
/// than the post `sinceId` (decimal digits) unless it is empty. Hands
/// `olderSkippedNotice(50)` on when more are new than that. Prints nothing
/// itself; a failure comes back as its reason.
FetchedTimeline getTimeline(
    const TimelineClient& client,
    const std::function<void(std::string_view)>& notice = [](std::string_view) {},
    std::string_view sinceId = {}, std::string_view v2UserId = {});

// The program's own steps, taken alone: a child run with nothing else to
// wait on, and a post said by one voice.

/// Takes a started child to its end with a `ChildRun`, waiting on nothing
/// else; `input` goes to its standard input when that is a pipe.
Result<ProcessOutcome> finishProcess(Child& child, std::string_view input);

/// What a voice that speaks `voiceLanguage` (a language tag such as "en")
/// is given for `tweet` when it says all of it alone: the words of
/// `spokenRuns` with no other voice.
std::string spokenForm(const Tweet& tweet, std::string_view voiceLanguage,
                       EmojiNames& emojiNames = EmojiNames::installed());
