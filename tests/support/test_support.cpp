#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "system/signals.hpp"
#include "system/unique_fd.hpp"

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

fs::path sourceDir() {
  return TWEETVOX_SOURCE_DIR;
}
fs::path tweetvoxBinary() {
  // The package check runs the suite against the installed program.
  const char* installed = std::getenv("TWEETVOX_BINARY");
  return installed != nullptr ? installed : TWEETVOX_BINARY;
}

std::string cyanLine(const std::string& text) {
  return "\x1b[36;1m" + text + "\n\x1b[0m";
}
std::string greenLine(const std::string& text) {
  return "\x1b[32;1m" + text + "\n\x1b[0m";
}
const std::string kBannerLine =
    cyanLine("connecting to twitter api and getting the last tweets");
const std::string kProgressLines =
    "twitterConfig.json read comlete\nconnecting to twitter api --> connection "
    "successful\n";
const std::string kFffd = "\xef\xbf\xbd";

const OAuthCredentials kCredentials{"ck-key", "cs-secret", "tk-key", "ts-secret"};
const std::string kCredentialsFile =
    R"({"consumer_key":"ck-key","consumer_secret":"cs-secret",)"
    R"("access_token_key":"tk-key","access_token_secret":"ts-secret"})";

const std::string kAccessLevelRefusal =
    R"({"errors":[{"message":"You currently have access to a subset of Twitter API v2 )"
    R"(endpoints and limited v1.1 endpoints (e.g. media post, oauth) only. If you need )"
    R"(access to this endpoint, you may need a different access level. You can learn )"
    R"(more here: https://developer.twitter.com/en/portal/product","code":453}]})";
const std::string kV2UserId = "2244994945";

nlohmann::json fallBackCase(const nlohmann::json& userMe,
                            const nlohmann::json& timeline) {
  return {{"status", 403},
          {"body", kAccessLevelRefusal},
          {"paths",
           {{"2/users/me", userMe},
            {"2/users/" + kV2UserId + "/timelines/reverse_chronological", timeline}}}};
}

void expectTweets(const std::vector<Tweet>& tweets,
                  const std::vector<ExpectedTweet>& expected) {
  ASSERT_EQ(tweets.size(), expected.size());
  for (std::size_t i = 0; i < tweets.size(); ++i) {
    SCOPED_TRACE("tweet " + std::to_string(i));
    EXPECT_EQ(tweets[i].User.ScreenName, expected[i].ScreenName);
    EXPECT_EQ(tweets[i].Text, expected[i].Text);
    EXPECT_EQ(tweets[i].Lang, expected[i].Lang);
  }
}

void expectOutcome(const Result<std::vector<Tweet>>& tweets,
                   const std::vector<ExpectedTweet>& expected, const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(tweets) << tweets.error();
    expectTweets(tweets.value(), expected);
  } else {
    ASSERT_FALSE(tweets);
    EXPECT_EQ(tweets.error(), error);
  }
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tweetvox-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& name, const std::string& content,
                        fs::perms perms) const {
  fs::path file = path_ / name;
  std::ofstream(file, std::ios::binary) << content;
  fs::permissions(file, perms);
  return file;
}

ScopedChdir::ScopedChdir(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  fs::current_path(previous_);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

nlohmann::json threadPosts(int root, int first, int last, double age) {
  nlohmann::json posts = nlohmann::json::array();
  for (int n = first; n <= last; ++n) {
    posts.push_back({{"id", std::to_string(n)},
                     {"text", "part " + std::to_string(n)},
                     {"author", "bob"},
                     {"reply", n != root},
                     {"conversation_id", std::to_string(root)},
                     {"age", age}});
  }
  return posts;
}

std::string pagingOf(const std::string& query) {
  static const std::set<std::string> kPaging = {
      "count",    "max_results",     "max_id",  "pagination_token",
      "since_id", "exclude_replies", "exclude", "next_token",
      "query"};
  std::string paging;
  std::istringstream parameters(query);
  for (std::string parameter; std::getline(parameters, parameter, '&');) {
    if (!kPaging.contains(parameter.substr(0, parameter.find('=')))) continue;
    paging += (paging.empty() ? "" : "&") + parameter;
  }
  return paging;
}

ScopedUtc::ScopedUtc() {
  zone_.emplace("TZ", "UTC");
  tzset();
}

ScopedUtc::~ScopedUtc() {
  // The zone is read again once TZ is restored.
  zone_.reset();
  tzset();
}

void writeScript(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, fs::perms::owner_all);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string testData(const std::string& name) {
  return readFile(sourceDir() / "tests" / "data" / name);
}

std::string captureStdout(const std::function<void()>& body, const fs::path& file) {
  std::optional<TempDir> dir;
  fs::path target = file;
  if (target.empty()) target = dir.emplace().path() / "stdout";
  std::fflush(stdout);
  UniqueFd saved(::fcntl(1, F_DUPFD_CLOEXEC, 3));
  UniqueFd into(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!saved || !into || ::dup2(into.get(), 1) < 0) {
    throw std::runtime_error("cannot capture standard output: " +
                             std::string(std::strerror(errno)));
  }
  into.reset();
  body();
  std::fflush(stdout);
  if (::dup2(saved.get(), 1) < 0) {
    throw std::runtime_error("cannot restore standard output: " +
                             std::string(std::strerror(errno)));
  }
  return readFile(target);
}

namespace {

bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

}  // namespace

bool processGoneWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20 && !processGone(pid); ++i) ::usleep(50'000);
  return processGone(pid);
}

std::vector<pid_t> readPids(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

Result<ProcessOutcome> runProcess(const ProcessSpec& spec, std::string_view input) {
  auto child = Child::spawn(spec);
  if (!child) return child.failure();
  return finishProcess(child.value(), input);
}

const std::vector<std::string> kProxyVariables = {
    "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
    "http_proxy",  "HTTP_PROXY",  "no_proxy",  "NO_PROXY"};

const std::vector<std::string> kProgramVariables = [] {
  std::vector<std::string> names = kProxyVariables;
  names.insert(names.end(),
               {"NO_COLOR", "TZ", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                "LC_ALL", "LC_MESSAGES", "LANG", "SPEECHD_ADDRESS"});
  return names;
}();

void clearProgramVariables() {
  for (const std::string& name : kProgramVariables) ::unsetenv(name.c_str());
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides,
                                         const std::vector<std::string>& removed) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string name = nameOf(*entry);
    bool drop = std::find(removed.begin(), removed.end(), name) != removed.end();
    for (const std::string& o : overrides) drop = drop || nameOf(o) == name;
    if (!drop) env.emplace_back(*entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

namespace {

// Case names travel in the request path.
std::string slug(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  return out;
}

}  // namespace

LoopbackService::LoopbackService(const ProcessSpec& spec) {
  ProcessSpec withInput = spec;
  withInput.Stdin = ChildStream::Pipe;
  auto child = Child::spawn(withInput);
  if (!child)
    throw std::runtime_error("cannot start " + spec.Program + ": " + child.error());
  child_.emplace(std::move(child.value()));
  // A test's own server outlives the runs it ends by a signal: neither the
  // signal nor the kill of a voice that ignores it is for the server.
  unlistChild(child_->pid());
  std::string line;
  char c;
  while (::read(child_->output().get(), &c, 1) == 1 && c != '\n') line += c;
  if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1) {
    throw std::runtime_error(spec.Args.at(0) + " did not start: " + line);
  }
}

FakeTwitterApi& FakeTwitterApi::instance() {
  static FakeTwitterApi api;
  return api;
}

FakeTwitterApi::FakeTwitterApi(const FakeApiOptions& options) {
  fs::path certs = options.CertsDir;
  if (certs.empty()) {
    certs = dir_.path() / "certs";
    auto made = runProcess(ProcessSpec{
        .Program = "/bin/bash",
        .Args = {(sourceDir() / "tests/make_test_ca.sh").string(), certs.string()},
        .Stderr = ChildStream::Inherit});
    if (!made || !made.value().succeeded()) {
      throw std::runtime_error("make_test_ca.sh failed");
    }
  }
  caFile_ = certs / "ca.pem";
  untrustedCaFile_ = certs / "untrusted-ca.pem";
  fs::create_directories(dir_.path() / "cases");

  std::string server = options.UntrustedCertificate ? "untrusted-server" : "server";
  server_.emplace(
      ProcessSpec{.Program = "/usr/bin/python3",
                  .Args = {(sourceDir() / "tests/fake_twitter_api.py").string(), "--cert",
                           (certs / (server + ".pem")).string(), "--key",
                           (certs / (server + ".key")).string(), "--cases",
                           (dir_.path() / "cases").string(), "--log",
                           (dir_.path() / "requests.log").string(), "--host",
                           options.Host, "--port", std::to_string(options.Port)},
                  .Stdout = ChildStream::Pipe,
                  .Stderr = ChildStream::Inherit});
}

void FakeTwitterApi::setCase(const std::string& name, const nlohmann::json& answer) {
  nlohmann::json withSecrets = answer;
  // Unless a case says otherwise, the server checks signatures against the
  // secrets of the tests' usual credentials.
  if (!withSecrets.contains("consumer_secret"))
    withSecrets["consumer_secret"] = kCredentials.ConsumerSecret;
  if (!withSecrets.contains("token_secret"))
    withSecrets["token_secret"] = kCredentials.AccessTokenSecret;
  fs::path file = dir_.path() / "cases" / (slug(name) + ".json");
  fs::path temporary = file;
  temporary += ".new";
  std::ofstream(temporary) << withSecrets.dump();
  fs::rename(temporary, file);
}

ApiEndpoint FakeTwitterApi::endpoint(const std::string& name) const {
  return ApiEndpoint{
      .BaseUrl = "https://127.0.0.1:" + std::to_string(port()) + "/" + slug(name) + "/",
      .Connection = {.CaFile = caFile_.string()}};
}

std::vector<nlohmann::json> FakeTwitterApi::requests(const std::string& name) const {
  std::vector<nlohmann::json> seen;
  std::ifstream log(dir_.path() / "requests.log");
  for (std::string line; std::getline(log, line);) {
    // A line the server is still writing is read the next time.
    if (log.eof()) break;
    auto record = nlohmann::json::parse(line);
    if (record["case"] == slug(name)) seen.push_back(record);
  }
  return seen;
}

FakeAuthorizationServer::FakeAuthorizationServer(const std::string& host, int port,
                                                 const fs::path& certsDir)
    : tokensFile_(dir_.path() / "tokens.json") {
  server_.emplace(ProcessSpec{
      .Program = "/usr/bin/python3",
      .Args = {(sourceDir() / "tests/fake_authorization_server.py").string(), "--cert",
               (certsDir / "server.pem").string(), "--key",
               (certsDir / "server.key").string(), "--settings",
               (dir_.path() / "settings.json").string(), "--log",
               (dir_.path() / "requests.log").string(), "--tokens", tokensFile_.string(),
               "--host", host, "--port", std::to_string(port)},
      .Stdout = ChildStream::Pipe,
      .Stderr = ChildStream::Inherit});
}

void FakeAuthorizationServer::setSettings(const nlohmann::json& settings) {
  fs::path file = dir_.path() / "settings.json";
  fs::path temporary = file;
  temporary += ".new";
  std::ofstream(temporary) << settings.dump();
  fs::rename(temporary, file);
}

std::vector<nlohmann::json> FakeAuthorizationServer::requests() const {
  std::vector<nlohmann::json> seen;
  std::ifstream log(dir_.path() / "requests.log");
  for (std::string line; std::getline(log, line);) seen.push_back(nlohmann::json::parse(line));
  return seen;
}

void FakeAuthorizationServer::clearRequests() {
  fs::remove(dir_.path() / "requests.log");
}

}  // namespace testing_support

Result<HttpResponse> httpGet(const HttpRequest& request) {
  HttpSession session;
  return session.get(request);
}

FetchedTimeline getTimeline(const TimelineClient& client,
                            const std::function<void(std::string_view)>& notice,
                            std::string_view sinceId, std::string_view v2UserId) {
  TimelineRoute route{std::string(v2UserId)};
  TimelineRead read =
      readTimeline(client, route, {.SinceId = std::string(sinceId)}, notice);
  if (!read.Posts) {
    return {Failure{read.Posts.error() + read.RetryHint, read.Posts.failure().Kind},
            read.Learnt};
  }
  if (read.MoreLeftUnread) notice(olderSkippedNotice(kPostsAsked));
  return {std::move(read.Posts), read.Learnt};
}

Result<ProcessOutcome> finishProcess(Child& child, std::string_view input) {
  ChildRun run(child, std::string(input));
  while (!run.ended()) {
    WaitSet set;
    run.watch(set, SteadyClock::now());
    if (auto waited = waitFor(set); !waited) {
      run.stop(SteadyClock::now());
      (void)child.stopAndWait();
      return waited.failure();
    }
    run.advance(set, SteadyClock::now());
  }
  return run.outcome();
}

std::string spokenForm(const Tweet& tweet, std::string_view voiceLanguage,
                       EmojiNames& emojiNames) {
  return wordsOf(spokenRuns(tweet, Listening{voiceLanguage}, emojiNames));
}
