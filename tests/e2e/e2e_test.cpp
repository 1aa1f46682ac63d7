// The shipped executable, unchanged, against a server that is, as far as it
// can tell, the real API host: a private network and mount namespace in which
// api.twitter.com is 127.0.0.1 and the system's trust store holds the tests'
// own authority.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "audio_check.hpp"
#include "speech_daemon.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::cyanLine;
using testing_support::environmentWith;
using testing_support::FakeApiOptions;
using testing_support::FakeTwitterApi;
using testing_support::greenLine;
using testing_support::kBannerLine;
using testing_support::kCredentialsFile;
using testing_support::kFffd;
using testing_support::kProgressLines;
using testing_support::LoopbackService;
using testing_support::processGoneWithin;
using testing_support::readFile;
using testing_support::readPids;
using testing_support::TempDir;
using testing_support::threadPosts;
using testing_support::writeScript;

constexpr const char* kNamespaceDir = "TWEETVOX_TEST_NAMESPACE";
constexpr const char* kNamespaceProblem = "TWEETVOX_TEST_NAMESPACE_PROBLEM";

// Why the namespace could not be made; empty when it was.
std::string& namespaceProblem() {
  static std::string problem;
  return problem;
}

// The folder of tests/test_namespace.sh, with the hosts file and the
// certificates it made; only ever inside the namespace.
fs::path namespaceDir() {
  const char* dir = std::getenv(kNamespaceDir);
  return dir != nullptr ? dir : "";
}

void pointApiHostAt(const std::string& address) {
  std::ofstream(namespaceDir() / "hosts") << "127.0.0.1 localhost\n"
                                          << address << " api.twitter.com\n"
                                          << "127.0.0.3 x.com api.x.com\n";
}

FakeTwitterApi& api() {
  static FakeTwitterApi server(FakeApiOptions{
      .Host = "127.0.0.1", .Port = 443, .CertsDir = namespaceDir() / "certs"});
  return server;
}

// Runs this test binary again inside the namespace that test_namespace.sh
// makes; returns only when that cannot be done, with the reason.
std::string reexecInNamespace(const std::vector<std::string>& args) {
  auto unshare = findOnPath("unshare", "/usr/bin:/bin:/usr/sbin:/sbin");
  if (!unshare) return "unshare is not installed";
  std::vector<std::string> probe = {"--net", "--mount"};
  if (::geteuid() != 0) probe.insert(probe.end(), {"--user", "--map-root-user"});
  probe.push_back("/bin/true");
  auto tried = testing_support::runProcess(
      ProcessSpec{.Program = *unshare, .Args = probe, .Stderr = ChildStream::Pipe});
  if (!tried) return "unshare did not run: " + tried.error();
  if (!tried.value().succeeded()) {
    return "no network namespace can be made here: " + tried.value().Err;
  }

  std::string dir = (fs::temp_directory_path() / "tweetvox-e2e-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return "cannot make a temporary folder";
  std::string script =
      (testing_support::sourceDir() / "tests/test_namespace.sh").string();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> command = {const_cast<char*>("/bin/bash"), script.data(), dir.data(),
                                self.data()};
  for (const std::string& arg : args) command.push_back(const_cast<char*>(arg.c_str()));
  command.push_back(nullptr);
  ::execv("/bin/bash", command.data());
  return std::string("cannot run bash: ") + std::strerror(errno);
}

// Generous bounds, for a loaded machine and for valgrind.
double slowness() {
  return std::getenv("TWEETVOX_E2E_VALGRIND") != nullptr ? 10 : 1;
}

const char* kFestivalStandIn =
    "#!/bin/bash\ncat >> festival.log\nprintf '\\0' >> festival.log\n";
const char* kReadCaStandIn = "printf '[ca] %s' \"$1\"\n";

struct TweetvoxRun {
  int waitStatus = 0;
  int exitStatus = -1;
  std::string out;
  std::string err;
  std::string festivalLog;
};

class E2ETest : public testing::Test {
 protected:
  void SetUp() override {
    if (!namespaceProblem().empty()) {
      if (std::getenv("CI") != nullptr) FAIL() << namespaceProblem();
      GTEST_SKIP() << namespaceProblem();
    }
    pointApiHostAt("127.0.0.1");
    fs::create_directory(work_.path() / "bin");
    writeScript(work_.path() / "bin/festival", kFestivalStandIn);
    writeScript(work_.path() / "readCa.sh", kReadCaStandIn);
    work_.write("twitterConfig.json", kCredentialsFile);
  }

  const TempDir& work() const { return work_; }

  // Starts the built tweetvox in the working folder, under valgrind when the
  // suite is asked to.
  Result<Child> startTweetvox(std::vector<std::string> env = {},
                              std::vector<std::string> args = {}) {
    return Child::spawn(tweetvoxSpec(std::move(env), std::move(args)));
  }

  // How `startTweetvox` starts it.
  ProcessSpec tweetvoxSpec(std::vector<std::string> env = {},
                           std::vector<std::string> args = {}) const {
    // One PATH only: a test's own wins, where under valgrind its shell
    // wrapper would take the last of two.
    if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("PATH="); })) {
      env.push_back("PATH=" + (work_.path() / "bin").string() + ":/usr/bin:/bin");
    }
    // What a run keeps stays with the test, away from the user's own, and
    // a test meets neither the user's sign-in nor their mute list.
    for (const auto& [variable, folder] : {std::pair{"XDG_STATE_HOME=", "state"},
                                           std::pair{"XDG_CACHE_HOME=", "cache"},
                                           std::pair{"XDG_CONFIG_HOME=", "config"}}) {
      if (std::ranges::none_of(env, [variable = std::string_view(variable)](
                                        const std::string& e) { return e.starts_with(variable); })) {
        env.push_back(variable + (work_.path() / folder).string());
      }
    }
    ProcessSpec spec{.Program = testing_support::tweetvoxBinary().string(),
                     .Args = std::move(args),
                     .Stdout = ChildStream::Pipe,
                     .Stderr = ChildStream::Pipe,
                     .WorkingDir = work_.path().string(),
                     .Environment = environmentWith(env)};
    if (std::getenv("TWEETVOX_E2E_VALGRIND") != nullptr) {
      spec.Args.insert(spec.Args.begin(),
                       {"--quiet", "--error-exitcode=99", "--leak-check=full",
                        "--show-leak-kinds=definite,indirect",
                        "--errors-for-leak-kinds=definite,indirect", spec.Program});
      spec.Program = "/usr/bin/valgrind";
    }
    return spec;
  }

  // Takes a started tweetvox to its end.
  TweetvoxRun finishTweetvox(Child& child) {
    auto finished = finishProcess(child, "");
    EXPECT_TRUE(finished) << finished.error();
    if (!finished) return {};
    const ProcessOutcome& outcome = finished.value();
    TweetvoxRun run;
    run.waitStatus = outcome.WaitStatus;
    run.exitStatus = WIFEXITED(outcome.WaitStatus) ? WEXITSTATUS(outcome.WaitStatus) : -1;
    run.out = outcome.Out;
    run.err = outcome.Err;
    fs::path log = work_.path() / "festival.log";
    if (fs::exists(log)) run.festivalLog = readFile(log);
    fs::remove(log);
    return run;
  }

  TweetvoxRun runTweetvox(std::vector<std::string> env = {},
                          std::vector<std::string> args = {}) {
    auto child = startTweetvox(std::move(env), std::move(args));
    if (!child) {
      ADD_FAILURE() << child.error();
      return {};
    }
    return finishTweetvox(child.value());
  }

 private:
  TempDir work_;
};

// One kind of tweet of a realistic timeline: what the service sends, and
// what the user sees and hears.
struct TweetKind {
  const char* name;
  json tweet;
  std::string header;
  std::string lang;
  std::string festivalInput;  // empty when it all goes to readCa.sh
  std::string readCaText;     // empty when it all goes to Festival
  // What is shown of readCa.sh's echo of it, when that differs.
  std::string readCaShown{};
};

std::vector<TweetKind> tweetKinds() {
  return {
      {"emoji and a trailing link",
       {{"text", "Good morning \u2600\ufe0f https://t.co/abc"},
        {"lang", "en"},
        {"user", {{"screen_name", "alice"}}}},
       "alice: Good morning \u2600\ufe0f https://t.co/abc",
       "en",
       "alice: Good morning sun",
       ""},
      {"Japanese",
       {{"text",
         "\u304a\u306f\u3088\u3046 https://t.co/j \u3054\u3056\u3044\u307e\u3059"},
        {"lang", "ja"},
        {"user", {{"screen_name", "kenji"}}}},
       "kenji: \u304a\u306f\u3088\u3046 https://t.co/j \u3054\u3056\u3044\u307e\u3059",
       "ja",
       // The Japanese voice spells Latin letters: the name is the English
       // voice's.
       "kenji",
       ": \u304a\u306f\u3088\u3046 \u3054\u3056\u3044\u307e\u3059"},
      {"Arabic",
       {{"text", "\u0635\u0628\u0627\u062d \u0627\u0644\u062e\u064a\u0631"},
        {"lang", "ar"},
        {"user", {{"screen_name", "layla"}}}},
       "layla: \u0635\u0628\u0627\u062d \u0627\u0644\u062e\u064a\u0631",
       "ar",
       "",
       "layla: \u0635\u0628\u0627\u062d \u0627\u0644\u062e\u064a\u0631"},
      {"four-byte emoji, named",
       {{"text", "\U0001F389\U0001F389 party at 8"},
        {"lang", "en"},
        {"user", {{"screen_name", "dora"}}}},
       "dora: \U0001F389\U0001F389 party at 8",
       "en",
       "dora: party popper, 2 times party at 8",
       ""},
      {"line feeds and a link between them",
       {{"text", "line one\nline two https://t.co/x\nline three"},
        {"lang", "en"},
        {"user", {{"screen_name", "lf"}}}},
       "lf: line one\nline two https://t.co/x\nline three",
       "en",
       "lf: line one\nline two line three",
       ""},
      {"the service's three escapes decoded, other entities as sent",
       {{"text", "Tom &amp; Jerry &lt;3 &quot;x&quot; http://x.io"},
        {"lang", "en"},
        {"user", {{"screen_name", "tj"}}}},
       "tj: Tom & Jerry <3 &quot;x&quot; http://x.io",
       "en",
       "tj: Tom & Jerry <3 &quot;x&quot;",
       ""},
      {"an empty lang",
       {{"text", "bon dia"}, {"lang", ""}, {"user", {{"screen_name", "pau"}}}},
       "pau: bon dia",
       "",
       "",
       "pau: bon dia"},
      {"a missing lang",
       {{"text", "hola"}, {"user", {{"screen_name", "ana"}}}},
       "ana: hola",
       "",
       "",
       "ana: hola"},
      {"a null user",
       {{"text", "who?"}, {"lang", "en"}, {"user", nullptr}},
       ": who?",
       "en",
       ": who?",
       ""},
      {"extra members of every kind",
       {{"created_at", "Wed Oct 10 20:19:24 +0000 2018"},
        {"id", 1050118621198921728LL},
        {"id_str", "1050118621198921728"},
        {"text", "caf\u00e9 time"},
        {"truncated", false},
        {"entities",
         {{"hashtags", json::array()}, {"urls", {{{"url", "https://t.co/x"}}}}}},
        {"coordinates", nullptr},
        {"retweet_count", 3.5},
        {"lang", "fr"},
        {"user",
         {{"screen_name", "zoe"}, {"id", 1}, {"verified", true}, {"name", "Zo\u00eb"}}}},
       "zoe: caf\u00e9 time",
       "fr",
       "",
       "zoe: caf\u00e9 time"},
      {"escape and control bytes",
       {{"text", "\u001b[2J\u0007bell\u009b"},
        {"lang", "en\u001b"},
        {"user", {{"screen_name", "x\u001b]0;t\u0007y"}}}},
       "x" + kFffd + "]0;t" + kFffd + "y: " + kFffd + "[2J" + kFffd + "bell" + kFffd,
       "en" + kFffd,
       "",
       // The voice is given a pause for each control, but at the end,
       // where the sentence ends.
       "x ]0;t y:  [2J bell",
       ""},
  };
}

TEST_F(E2ETest, ShowsAndSpeaksARealisticTimelineOfFifty) {
  std::vector<TweetKind> kinds = tweetKinds();
  json timeline = json::array();
  std::string expected = kBannerLine + kProgressLines;
  std::string festivalLog;
  for (int i = 0; i < 50; ++i) {
    TweetKind kind = kinds[i % kinds.size()];
    // Numbered, so that a dropped or reordered tweet shows.
    std::string number = "(" + std::to_string(i) + ") ";
    kind.tweet["text"] = number + kind.tweet["text"].get<std::string>();
    timeline.push_back(kind.tweet);
    std::string name = kind.header.substr(0, kind.header.find(": ") + 2);
    std::string rest = kind.header.substr(name.size());
    expected += cyanLine(name + number + rest) + greenLine(kind.lang);
    auto withNumber = [&](const std::string& spoken) {
      std::size_t colon = spoken.find(": ") + 2;
      return spoken.substr(0, colon) + number + spoken.substr(colon);
    };
    if (kind.readCaText.empty()) {
      festivalLog += withNumber(kind.festivalInput) + '\0';
    } else {
      // A name before the words, in turn.
      if (!kind.festivalInput.empty()) festivalLog += kind.festivalInput + '\0';
      const std::string& shown =
          kind.readCaShown.empty() ? kind.readCaText : kind.readCaShown;
      expected += "[ca] " + withNumber(shown) + "\n";
    }
  }
  std::string body = timeline.dump();
  api().setCase("default", {{"status", 200}, {"body", body}});

  TweetvoxRun run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
  // The end of the list is heard once, after the last post.
  EXPECT_EQ(run.festivalLog, festivalLog + "That's all" + '\0');
}

// Each line that ends the run is also said, by the English voice.
TEST_F(E2ETest, ReportsWhyNoTimelineCouldBeHad) {
  struct Case {
    const char* name;
    json answer;
    bool keepCredentials;
    std::string expected;
    std::string spoken;
  };
  const Case cases[] = {
      {"no credentials file",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"Could not authenticate you.","code":32}]})"}},
       false,
       kBannerLine + "error: twitterConfig.json: No such file or directory\n" +
           kProgressLines +
           "error: twitter api answered 401: Could not authenticate you. (code 32)\n",
       "The service refused the credentials"},
      {"401",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"Invalid or expired token.","code":89}]})"}},
       true,
       kBannerLine + kProgressLines +
           "error: twitter api answered 401: Invalid or expired token. (code 89)\n",
       "The service refused the credentials"},
      {"429",
       {{"status", 429},
        {"body", R"({"errors":[{"message":"Rate limit exceeded","code":88}]})"}},
       true,
       kBannerLine + kProgressLines +
           "error: twitter api answered 429: Rate limit exceeded (code 88)\n",
       "Rate limit reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.keepCredentials) fs::remove(work().path() / "twitterConfig.json");
    json answer = c.answer;
    if (!c.keepCredentials)
      answer.update({{"consumer_secret", ""}, {"token_secret", ""}});
    api().setCase("default", answer);
    std::size_t before = api().requests("default").size();
    TweetvoxRun run = runTweetvox();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.festivalLog, c.spoken + '\0');
    auto requests = api().requests("default");
    ASSERT_EQ(requests.size(), before + 1);
    // Even with empty credentials the request is signed as the protocol says.
    EXPECT_TRUE(requests.back()["signature_valid"]) << requests.back().dump(2);
    if (!c.keepCredentials) work().write("twitterConfig.json", kCredentialsFile);
  }
}

// --quiet prints the failures alone and speaks as ever.
TEST_F(E2ETest, PrintsOnlyTheFailuresWhenQuiet) {
  api().setCase("default", {{"status", 200}, {"body", R"([
      {"text":"hi","lang":"en","user":{"screen_name":"amy"}},
      {"text":"bon dia","lang":"ca","user":{"screen_name":"pau"}}])"}});
  TweetvoxRun run = runTweetvox({}, {"--quiet"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.festivalLog, std::string("amy: hi") + '\0' + "That's all" + '\0');

  // A voice that fails says so, with what it printed.
  writeScript(work().path() / "readCa.sh", "echo 'no voice for ca'\nexit 1\n");
  run = runTweetvox({}, {"--quiet"});
  EXPECT_EQ(run.out, "error\nno voice for ca\n\n");

  api().setCase(
      "default",
      {{"status", 401},
       {"body", R"({"errors":[{"message":"Invalid or expired token.","code":89}]})"}});
  run = runTweetvox({}, {"--quiet"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out,
            "error: twitter api answered 401: Invalid or expired token. (code 89)\n");
  EXPECT_EQ(run.festivalLog, std::string("The service refused the credentials") + '\0');
}

// Without a voice nothing is said, so nothing is made to be said: the emoji
// names are not read (their cache is made the first time they are), and
// neither ICU nor expat, which only the spoken form, the phrases and the
// names need, is loaded; with a voice they are.
TEST_F(E2ETest, ReadsNoEmojiNamesNorLoadsTheTextLibrariesWithoutAVoice) {
  if (!fs::is_directory("/usr/share/unicode/cldr/common/annotations")) {
    GTEST_SKIP() << "unicode-cldr-core is not installed";
  }
  api().setCase("default", {{"status", 200}, {"body", R"([
      {"text":"party \ud83c\udf89","lang":"en","user":{"screen_name":"amy"}},
      {"text":"festa \ud83c\udf89","lang":"ca","user":{"screen_name":"pau"}}])"}});
  const fs::path cache = work().path() / "cache";
  fs::remove(work().path() / "readCa.sh");
  fs::rename(work().path() / "bin/festival", work().path() / "festival");
  // No Festival anywhere on the way, and no bash for a readCa.sh.
  // The dynamic loader names each library it loads, in a file of its own.
  const fs::path loads = work().path() / "loads";
  fs::create_directory(loads);
  TweetvoxRun run = runTweetvox({"PATH=" + (work().path() / "bin").string(),
                                 "XDG_CACHE_HOME=" + cache.string(), "LD_DEBUG=files",
                                 "LD_DEBUG_OUTPUT=" + (loads / "ld").string()});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_FALSE(fs::exists(cache)) << run.out;
  std::string loaded;
  for (const auto& entry : fs::directory_iterator(loads)) loaded += readFile(entry.path());
  EXPECT_NE(loaded.find("libcurl.so"), std::string::npos) << loaded;
#ifdef TWEETVOX_LOADS_LATE
  for (const char* library : {"libicuuc.so", "libicui18n.so", "libexpat.so"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded";
  }
#endif

  fs::rename(work().path() / "festival", work().path() / "bin/festival");
  run = runTweetvox({"XDG_CACHE_HOME=" + cache.string()});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_TRUE(fs::is_regular_file(cache / "tweetvox/emoji-names-en"));
  EXPECT_NE(run.festivalLog.find("party popper"), std::string::npos) << run.festivalLog;
}

// ICU is loaded by the first call that needs it; a copy that cannot be
// loaded ends the run then, as the dynamic loader ends a program whose
// library is missing at its start (as it does where ICU is linked): its
// line, and status 127.
TEST_F(E2ETest, EndsAsTheLoaderWouldWhenICUCannotBeLoaded) {
  api().setCase("default", {{"status", 200}, {"body", R"([
      {"text":"party \ud83c\udf89","lang":"en","user":{"screen_name":"amy"}}])"}});
  const std::string soname = std::string("libicuuc.so.") + U_ICU_VERSION_SHORT;
  const fs::path broken = work().path() / "broken";
  fs::create_directory(broken);
  std::ofstream(broken / soname) << "";
  TweetvoxRun run = runTweetvox({"LD_LIBRARY_PATH=" + broken.string()});
  EXPECT_EQ(run.exitStatus, 127) << run.out << run.err;
  EXPECT_NE(run.err.find("tweetvox: error while loading shared libraries: "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(soname), std::string::npos) << run.err;
}

// Refusing an unverified server is the client's to test; this is the
// wiring: the system's trust store, and the line shown.
TEST_F(E2ETest, RefusesAServerWithAnUntrustedCertificate) {
  FakeTwitterApi impostor(
      FakeApiOptions{.Host = "127.0.0.2", .Port = 443, .UntrustedCertificate = true});
  impostor.setCase(
      "default", {{"status", 200},
                  {"body", R"([{"text":"hi","lang":"en","user":{"screen_name":"m"}}])"}});
  pointApiHostAt("127.0.0.2");
  TweetvoxRun run = runTweetvox();
  pointApiHostAt("127.0.0.1");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(
      run.out,
      kBannerLine + kProgressLines +
          "error: SSL certificate problem: unable to get local issuer certificate\n");
  EXPECT_EQ(run.festivalLog, std::string("Cannot reach the service") + '\0');
  EXPECT_TRUE(impostor.requests("default").empty());
}

// The system's authorities are looked up by their hash, and its bundle is
// not read as well: with the tests' authority in the bundle alone, the
// server is refused; under its hash alone, it is trusted.
TEST_F(E2ETest, TrustsTheSystemsCertificatesByTheirHashAlone) {
  api().setCase("default",
                {{"status", 200},
                 {"body", R"([{"text":"hi","lang":"en","user":{"screen_name":"h"}}])"}});
  const fs::path system = "/etc/ssl/certs";
  const fs::path bundle = "ca-certificates.crt";
  struct Case {
    const char* name;
    bool hashed;
    bool inBundle;
    std::string out;
  };
  const Case cases[] = {
      {"in the bundle alone", false, true,
       kBannerLine + kProgressLines +
           "error: SSL certificate problem: unable to get local issuer certificate\n"},
      {"under its hash alone", true, false,
       kBannerLine + kProgressLines + cyanLine("h: hi") + greenLine("en")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The namespace's copy of the system's directory, with the authority's
    // hash link (to the name test_namespace.sh gives it) and bundle as asked.
    TempDir certs;
    for (const fs::directory_entry& entry : fs::directory_iterator(system)) {
      fs::path name = entry.path().filename();
      if (name == bundle) continue;
      if (!c.hashed && entry.is_symlink() &&
          fs::read_symlink(entry.path()) == "tweetvox-test-ca.pem") {
        continue;
      }
      fs::copy(entry.path(), certs.path() / name, fs::copy_options::copy_symlinks);
    }
    certs.write(bundle, c.inBundle ? readFile(system / bundle) : "");
    ASSERT_EQ(::mount(certs.path().c_str(), system.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    TweetvoxRun run = runTweetvox();
    ::umount2(system.c_str(), MNT_DETACH);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(E2ETest, GoesThroughTheProxyFromTheEnvironment) {
  TempDir proxyDir;
  fs::path proxyLog = proxyDir.path() / "connects.log";
  LoopbackService proxy(ProcessSpec{
      .Program = "/usr/bin/python3",
      .Args = {(testing_support::sourceDir() / "tests/connect_proxy.py").string(),
               "--log", proxyLog.string()},
      .Stdout = ChildStream::Pipe,
      .Stderr = ChildStream::Inherit});
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  api().setCase("default",
                {{"status", 200},
                 {"body", R"([{"text":"hi","lang":"en","user":{"screen_name":"p"}}])"}});
  const std::string shown =
      kBannerLine + kProgressLines + cyanLine("p: hi") + greenLine("en");

  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string connects;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", {"HTTPS_PROXY=" + proxyUrl}, "api.twitter.com:443\n"},
      {"https_proxy", {"https_proxy=" + proxyUrl}, "api.twitter.com:443\n"},
      {"NO_PROXY names the host",
       {"HTTPS_PROXY=" + proxyUrl, "NO_PROXY=api.twitter.com"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(proxyLog);
    TweetvoxRun run = runTweetvox(c.env);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, shown);
    EXPECT_EQ(fs::exists(proxyLog) ? readFile(proxyLog) : "", c.connects);
  }
}

// What is signed, and how, is the client's to test; this is the wiring: one
// request to the real host per run, and a nonce that no other run has had.
TEST_F(E2ETest, SendsExactlyOneSignedRequestWithAFreshNonce) {
  api().setCase("default", {{"status", 200}, {"body", "[]"}});
  std::size_t before = api().requests("default").size();
  std::set<std::string> nonces;
  for (int i = 0; i < 2; ++i) {
    TweetvoxRun run = runTweetvox();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, kBannerLine + kProgressLines);
    auto requests = api().requests("default");
    ASSERT_EQ(requests.size(), before + i + 1);
    const json& r = requests.back();
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["target"], "/1.1/statuses/home_timeline.json?count=50");
    EXPECT_EQ(r["headers"]["Host"], "api.twitter.com");
    EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
    nonces.insert(r["oauth"]["oauth_nonce"].get<std::string>());
  }
  EXPECT_EQ(nonces.size(), 2u);
}

// The fall-back's logic is the client's to test; this is the wiring: the
// notice, three signed requests to the real host, the posts shown and
// spoken.
TEST_F(E2ETest, ReadsTheTimelineThroughV2WhenV1Refuses) {
  using testing_support::fallBackCase;
  using testing_support::kV2UserId;
  const json me = {
      {"status", 200},
      {"body", R"({"data":{"id":")" + kV2UserId + R"(","name":"Me","username":"me"}})"}};
  const json timeline = {{"status", 200}, {"body", R"({"data":[
      {"id":"1","text":"Short one https://t.co/a","lang":"en","author_id":"7"},
      {"id":"2","text":"Bon dia","lang":"ca","author_id":"7"}],
      "includes":{"users":[{"id":"7","name":"Alice","username":"alice"}]},
      "meta":{"result_count":2,"newest_id":"2","oldest_id":"1"}})"}};
  api().setCase("default", fallBackCase(me, timeline));
  std::size_t before = api().requests("default").size();

  TweetvoxRun run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kBannerLine + kProgressLines +
                         "twitter api v1.1 refused this app (code 453); reading the "
                         "home timeline through api v2\n" +
                         cyanLine("alice: Short one https://t.co/a") + greenLine("en") +
                         cyanLine("alice: Bon dia") + greenLine("ca") +
                         "[ca] alice: Bon dia\n");
  EXPECT_EQ(run.festivalLog,
            "alice: Short one" + std::string(1, '\0') + "That's all" + '\0');
  auto requests = api().requests("default");
  ASSERT_EQ(requests.size(), before + 3);
  const char* paths[] = {"1.1/statuses/home_timeline.json", "2/users/me",
                         "2/users/2244994945/timelines/reverse_chronological"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json& r = requests[before + i];
    EXPECT_EQ(r["api_path"], paths[i]);
    EXPECT_EQ(r["headers"]["Host"], "api.twitter.com");
    EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
  }
}

// An account that API v1.1 refuses: the first run finds the way to v2 and
// keeps it; later runs take it with one request and show the same; when v2
// no longer takes it, the run finds the way again.
TEST_F(E2ETest, GoesStraightToV2OnceV1HasRefusedTheAccount) {
  using testing_support::fallBackCase;
  using testing_support::kV2UserId;
  // In the state directory that each test's runs are given.
  const fs::path stateDir = work().path() / "state/tweetvox";
  const fs::path stateFile =
      stateDir / "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  const std::string v1Path = "1.1/statuses/home_timeline.json";
  const std::string v2Path = "2/users/" + kV2UserId + "/timelines/reverse_chronological";
  const json me = {{"status", 200},
                   {"body", R"({"data":{"id":")" + kV2UserId + R"("}})"}};
  auto timeline = [](const std::string& id, const std::string& meta) {
    return json{{"status", 200},
                {"body", R"({"data":[{"id":")" + id +
                             R"(","text":"Bon dia","lang":"ca","author_id":"7"}],
                   "includes":{"users":[{"id":"7","username":"alice"}]},"meta":)" +
                             meta + "}"}};
  };
  const std::string shown =
      kBannerLine + kProgressLines +
      "twitter api v1.1 refused this app (code 453); reading the home timeline "
      "through api v2\n";
  const std::string post =
      cyanLine("alice: Bon dia") + greenLine("ca") + "[ca] alice: Bon dia\n";
  std::size_t before = 0;
  auto pathsAsked = [&] {
    std::vector<std::string> paths;
    auto requests = api().requests("default");
    for (std::size_t i = before; i < requests.size(); ++i) {
      paths.push_back(requests[i]["api_path"]);
      EXPECT_TRUE(requests[i]["signature_valid"]) << requests[i].dump(2);
    }
    before = requests.size();
    return paths;
  };
  auto mode = [](const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };

  api().setCase("default", fallBackCase(me, timeline("2", R"({"result_count":1})")));
  pathsAsked();
  TweetvoxRun first = runTweetvox();
  EXPECT_EQ(first.out, shown + post);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(pathsAsked(), (std::vector<std::string>{v1Path, "2/users/me", v2Path}));
  EXPECT_EQ(readFile(stateFile), "tweetvox state 2\nv2-user-id " + kV2UserId + "\n");
  EXPECT_EQ(mode(stateDir), 0700u);
  EXPECT_EQ(mode(stateFile), 0600u);

  // "--new" keeps the newest heard beside the way.
  TweetvoxRun onlyNew = runTweetvox({}, {"--new"});
  EXPECT_EQ(onlyNew.out, shown + post);
  EXPECT_EQ(pathsAsked(), std::vector<std::string>{v2Path});
  EXPECT_EQ(readFile(stateFile),
            "tweetvox state 2\nnewest-heard 2\nv2-user-id " + kV2UserId + "\n");

  // More new posts than one answer brings: the next page is asked for, and
  // a service that sends the same page again has no older one.
  api().setCase(
      "default",
      fallBackCase(
          me, timeline("3", R"({"result_count":1,"next_token":"b26v89c19zqg8o3fpds"})")));
  TweetvoxRun more = runTweetvox({}, {"--new"});
  EXPECT_EQ(more.out, shown + post);
  EXPECT_TRUE(api().requests("default").back()["query"].get<std::string>().ends_with(
      "&pagination_token=b26v89c19zqg8o3fpds&since_id=2"));
  EXPECT_EQ(pathsAsked(), (std::vector<std::string>{v2Path, v2Path}));

  // The account's id refused, and v1.1 serves it now: the way is forgotten,
  // and the newest heard is kept as older versions wrote it.
  json v1Serves = {
      {"status", 200},
      {"body", R"([{"id_str":"4","text":"hi","lang":"ca"}])"},
      {"paths",
       {{v2Path,
         {{"status", 401},
          {"body", R"({"title":"Unauthorized","detail":"Unauthorized"})"}}}}}};
  api().setCase("default", v1Serves);
  TweetvoxRun again = runTweetvox();
  EXPECT_EQ(again.out, kBannerLine + kProgressLines + cyanLine(": hi") + greenLine("ca") +
                           "[ca] : hi\n");
  EXPECT_EQ(pathsAsked(), (std::vector<std::string>{v2Path, v1Path}));
  EXPECT_EQ(readFile(stateFile), "3\n");
}

// What a careless user or a hostile network can do: none of it may hang
// tweetvox, show a secret, or let a tweet reach the terminal raw.
TEST_F(E2ETest, HoldsUpAgainstCarelessAndHostileInput) {
  const std::string tweet =
      R"([{"text":"bon dia","lang":"ca","user":{"screen_name":"pau"}}])";
  const std::string shownTweet = cyanLine("pau: bon dia") + greenLine("ca");
  const json emptySecrets = {{"consumer_secret", ""}, {"token_secret", ""}};
  auto replaceConfig = [](std::function<void(const fs::path&)> make) {
    return [make](const TempDir& dir) {
      fs::remove(dir.path() / "twitterConfig.json");
      make(dir.path() / "twitterConfig.json");
    };
  };
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> env;
    json secrets;  // those the request is signed with, when not the usual ones
    std::string out;
    int exitStatus;
    std::size_t requests;
  };
  const Case cases[] = {
      {"a password in a mistyped proxy address",
       [](const TempDir&) {},
       {"HTTPS_PROXY=http://bob:Pr0xy'Passw0rd@127.0.0.1:99999"},
       {},
       kBannerLine + kProgressLines +
           "error: Unsupported proxy syntax in 'http://***@127.0.0.1:99999'\n",
       1,
       0},
      {"the credentials file a link to /dev/zero",
       replaceConfig([](const fs::path& p) { fs::create_symlink("/dev/zero", p); }),
       {},
       emptySecrets,
       kBannerLine + "error: twitterConfig.json: not a regular file\n" + kProgressLines +
           shownTweet + "[ca] pau: bon dia\n",
       0,
       1},
      {"the credentials file a FIFO with no writer",
       replaceConfig([](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }),
       {},
       emptySecrets,
       kBannerLine + "error: twitterConfig.json: not a regular file\n" + kProgressLines +
           shownTweet + "[ca] pau: bon dia\n",
       0,
       1},
      {"the credentials file cut short",
       [](const TempDir& d) {
         d.write("twitterConfig.json", R"({"consumer_key": "x",)");
       },
       {},
       emptySecrets,
       kBannerLine + "error: twitterConfig.json: not a JSON object\n" + kProgressLines +
           shownTweet + "[ca] pau: bon dia\n",
       0,
       1},
      {"a readCa.sh that echoes a clipboard write",
       [](const TempDir& d) {
         d.write(
             "tweet.json",
             R"([{"text":"\u001b]52;c;aGk=\u0007","lang":"ca","user":{"screen_name":"e"}}])");
       },
       {},
       {},
       // The voice is given a pause for each control, so none comes back
       // (and none at the end, where the sentence ends).
       kBannerLine + kProgressLines + cyanLine("e: " + kFffd + "]52;c;aGk=" + kFffd) +
           greenLine("ca") + "[ca] e:  ]52;c;aGk=\n",
       0,
       1},
      {"a readCa.sh that prints 3 MB",
       [](const TempDir& d) {
         writeScript(d.path() / "readCa.sh", "head -c 3000000 /dev/zero | tr '\\0' a\n");
       },
       {},
       {},
       kBannerLine + kProgressLines + shownTweet + std::string(1 << 20, 'a') + "\n" +
           "(readCa.sh printed more than 1 MiB; the rest is not shown)\n",
       0,
       1},
      {"NO_COLOR set",
       [](const TempDir&) {},
       {"NO_COLOR=1"},
       {},
       "connecting to twitter api and getting the last tweets\n" + kProgressLines +
           "pau: bon dia\nca\n[ca] pau: bon dia\n",
       0,
       1},
      {"NO_COLOR empty",
       [](const TempDir&) {},
       {"NO_COLOR="},
       {},
       kBannerLine + kProgressLines + shownTweet + "[ca] pau: bon dia\n",
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir saved;
    c.prepare(work());
    fs::path tweetFile = work().path() / "tweet.json";
    json answer = {{"status", 200},
                   {"body", fs::exists(tweetFile) ? readFile(tweetFile) : tweet}};
    if (!c.secrets.is_null()) answer.update(c.secrets);
    api().setCase("default", answer);
    std::size_t before = api().requests("default").size();

    TweetvoxRun run = runTweetvox(c.env);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    for (const char* secret : {"cs-secret", "ts-secret", "Pr0xy", "Passw0rd"}) {
      EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << secret;
    }
    auto requests = api().requests("default");
    ASSERT_EQ(requests.size(), before + c.requests);
    if (c.requests > 0) {
      EXPECT_TRUE(requests.back()["signature_valid"]) << requests.back().dump(2);
    }

    fs::remove(tweetFile);
    fs::remove(work().path() / "twitterConfig.json");
    work().write("twitterConfig.json", kCredentialsFile);
    writeScript(work().path() / "readCa.sh", kReadCaStandIn);
  }
}

TEST_F(E2ETest, AnswersHelpAndVersionWithoutARequest) {
  api().setCase("default", {{"status", 200}, {"body", "[]"}});
  std::size_t before = api().requests("default").size();

  TweetvoxRun version = runTweetvox({}, {"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "tweetvox 0.1.0\n");
  TweetvoxRun shortVersion = runTweetvox({}, {"-V"});
  EXPECT_EQ(shortVersion.exitStatus, 0);
  EXPECT_EQ(shortVersion.out, version.out);

  TweetvoxRun help = runTweetvox({}, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Usage: tweetvox [OPTION]...\n", 0), 0u) << help.out;
  TweetvoxRun shortHelp = runTweetvox({}, {"-h"});
  EXPECT_EQ(shortHelp.exitStatus, 0);
  EXPECT_EQ(shortHelp.out, help.out);
  for (const char* named :
       {"twitterConfig.json", "readCa.sh", "--new", "~/.local/state/tweetvox/", "space",
        "n, Right", "p, Left", "q ", "Ctrl-Z", "man tweetvox"}) {
    EXPECT_NE(help.out.find(named), std::string::npos) << named;
  }
  EXPECT_EQ(help.err + version.err, "");
  EXPECT_EQ(help.festivalLog + version.festivalLog, "");
  EXPECT_EQ(api().requests("default").size(), before);
}

// A command line it cannot read costs nothing: no request is sent, and
// standard error says what was wrong (the parser's words for each mistake
// are options_test's).
TEST_F(E2ETest, RefusesAMisspeltOptionWithoutARequest) {
  api().setCase("default", {{"status", 200}, {"body", "[]"}});
  std::size_t before = api().requests("default").size();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--nwe"}, "unrecognized option '--nwe'"},
      // It would do nothing, and the listener would wait for polls that never come.
      {{"--every=5"}, "option '--every' needs '--follow'"},
      {{"--client-id=abc"}, "option '--client-id' needs '--sign-in'"},
      // Bookmarks are not in the order of their posts' ids.
      {{"--bookmarks", "--follow"},
       "option '--bookmarks' cannot be used with '--new' or '--follow': bookmarks come in "
       "the order they were made, not by post"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TweetvoxRun run = runTweetvox({}, c.args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tweetvox: " + c.said +
                           "\nTry 'tweetvox --help' for more information.\n");
    EXPECT_EQ(run.festivalLog, "");
  }
  EXPECT_EQ(api().requests("default").size(), before);
}

// Each of the voices tweetvox started is gone within `seconds`; one that
// lives on is killed, having just been seen alive (a pid that has gone may
// be another process's by now).
void expectVoicesGone(const std::vector<pid_t>& pids, int seconds) {
  for (pid_t pid : pids) {
    bool gone = processGoneWithin(pid, seconds);
    EXPECT_TRUE(gone) << "pid " << pid << " lives on";
    if (!gone) ::kill(pid, SIGKILL);
  }
}

TEST_F(E2ETest, LeavesNoVoiceBehindWhenEnded) {
  // A voice that speaks for a long time through a program of its own, as
  // readCa.sh does through festival; both write their pids.
  const std::string longVoice =
      "echo $$ >> voice.pids\n"
      "{ echo $BASHPID >> voice.pids; exec sleep 30; } | cat\n";
  writeScript(work().path() / "bin/festival", "#!/bin/bash\n" + longVoice);
  // A background job of the script's own ignores SIGINT and SIGQUIT, as
  // non-interactive shells start them.
  const std::string withJob =
      "echo $$ >> voice.pids\n"
      "{ echo $BASHPID >> voice.pids; exec sleep 30; } &\nwait\n";
  struct Case {
    const char* name;
    int signal;
    const char* lang;
    const std::string& readCa;
  };
  const Case cases[] = {
      {"SIGTERM while Festival speaks", SIGTERM, "en", longVoice},
      {"SIGHUP while Festival speaks", SIGHUP, "en", longVoice},
      {"SIGINT while Festival speaks", SIGINT, "en", longVoice},
      {"SIGUSR1 while Festival speaks", SIGUSR1, "en", longVoice},
      {"SIGTERM while readCa.sh speaks", SIGTERM, "ca", longVoice},
      {"SIGINT while readCa.sh speaks", SIGINT, "ca", longVoice},
      {"SIGQUIT while readCa.sh speaks", SIGQUIT, "ca", longVoice},
      {"SIGUSR2 while readCa.sh speaks", SIGUSR2, "ca", longVoice},
      {"SIGINT while readCa.sh's background job runs", SIGINT, "ca", withJob},
  };
  const fs::path pidFile = work().path() / "voice.pids";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pidFile);
    writeScript(work().path() / "readCa.sh", c.readCa);
    api().setCase("default", {{"status", 200},
                              {"body", R"([{"text":"a","lang":")" + std::string(c.lang) +
                                           R"("},{"text":"b","lang":"en"}])"}});
    auto child = startTweetvox();
    ASSERT_TRUE(child) << child.error();
    for (int i = 0; i < 200 * slowness() && readPids(pidFile).size() < 4; ++i)
      ::usleep(50'000);
    std::vector<pid_t> voice = readPids(pidFile);
    // The voice speaking and the next one's, waiting for its text.
    ASSERT_EQ(voice.size(), 4u);
    ASSERT_EQ(::kill(child.value().pid(), c.signal), 0);
    TweetvoxRun run = finishTweetvox(child.value());

    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signal)
        << "wait status " << run.waitStatus;
    EXPECT_EQ(run.out,
              kBannerLine + kProgressLines + cyanLine(": a") + greenLine(c.lang));
    expectVoicesGone(voice, 5);
  }
}

// Ctrl-\\ ends tweetvox and its voices by SIGQUIT, and no voice leaves a core
// file, even for a user whose limit allows them: a voice's memory holds the
// environment it was given, a proxy's password among it.
TEST_F(E2ETest, LeavesNoCoreFileWhenQuit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  if (limit.rlim_max == 0) GTEST_SKIP() << "no core files are allowed here";
  const std::string pattern = readFile("/proc/sys/kernel/core_pattern");
  if (!pattern.starts_with("core")) GTEST_SKIP() << "core files go to " << pattern;
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\necho $$ >> voice.pids\nulimit -c >> voice.corelimit\n"
              "exec sleep 30\n");
  const fs::path pidFile = work().path() / "voice.pids";
  struct Case {
    const char* name;
    const char* lang;
  };
  const Case cases[] = {{"while Festival speaks", "en"},
                        {"while readCa.sh speaks", "ca"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pidFile);
    fs::remove(work().path() / "voice.corelimit");
    writeScript(work().path() / "readCa.sh",
                "echo $$ >> voice.pids\nulimit -c >> voice.corelimit\nexec sleep 30\n");
    api().setCase("default", {{"status", 200},
                              {"body", R"([{"text":"a","lang":")" + std::string(c.lang) +
                                           R"("},{"text":"b","lang":"en"}])"}});
    // As a user with `ulimit -c unlimited` starts it.
    ProcessSpec spec = tweetvoxSpec();
    spec.Args.insert(
        spec.Args.begin(),
        {"-c", "ulimit -S -c unlimited && exec \"$0\" \"$@\"", spec.Program});
    spec.Program = "/bin/bash";
    auto child = Child::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    for (int i = 0; i < 200 * slowness() && readPids(pidFile).size() < 2; ++i)
      ::usleep(50'000);
    std::vector<pid_t> voices = readPids(pidFile);
    // The voice speaking and the next one's, waiting for its text.
    ASSERT_EQ(voices.size(), 2u);
    ASSERT_EQ(::kill(child.value().pid(), SIGQUIT), 0);
    TweetvoxRun run = finishTweetvox(child.value());

    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGQUIT)
        << "wait status " << run.waitStatus;
    expectVoicesGone(voices, 5);
    EXPECT_EQ(readFile(work().path() / "voice.corelimit"), "0\n0\n");
    for (const fs::directory_entry& entry : fs::directory_iterator(work().path())) {
      std::string name = entry.path().filename().string();
      if (name != "core" && !name.starts_with("core.")) continue;
      ADD_FAILURE() << "a core file: " << name;
      fs::remove(entry.path());
    }
  }
}

// Ctrl-C while tweetvox is stuck writing a tweet to a reader that has
// stopped reading (a paused pager): once the reader reads on, it ends by
// the signal, neither speaking nor showing more, and leaves no voice behind;
// a second Ctrl-C ends it at once, read or not.
TEST_F(E2ETest, EndsWhenInterruptedWhileItsOutputIsNotRead) {
  // The stand-in voice, noting its pid first.
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\necho $$ >> voice.pids\n" +
                  std::string(kFestivalStandIn).substr(std::strlen("#!/bin/bash\n")));
  // The second header is more than a pipe holds.
  const std::string longText(100'000, 'x');
  api().setCase("default", {{"status", 200},
                            {"body", json::array({{{"text", "one"}, {"lang", "en"}},
                                                  {{"text", longText}, {"lang", "en"}},
                                                  {{"text", "three"}, {"lang", "en"}}})
                                         .dump()}});
  const std::string shown = kBannerLine + kProgressLines + cyanLine(": one") +
                            greenLine("en") + cyanLine(": " + longText) + greenLine("en");
  const fs::path pidFile = work().path() / "voice.pids";
  struct Case {
    const char* name;
    bool secondSignal;
  };
  const Case cases[] = {{"the reader reads on", false}, {"a second Ctrl-C", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pidFile);
    auto child = startTweetvox();
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child.value().pid();
    // Half a pipe's worth waiting means the second header is being written,
    // and the rest of it cannot fit.
    int output = child.value().output().get();
    int queued = 0;
    for (int i = 0; i < 600 * slowness() && queued < 32768; ++i) {
      ::usleep(50'000);
      ASSERT_EQ(::ioctl(output, FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 32768) << "tweetvox never filled its output";
    ASSERT_EQ(::kill(pid, SIGINT), 0);

    if (c.secondSignal) {
      // Once the first has reached the voice started ahead, tweetvox has
      // seen it; the second, unlike the first, ends it with nothing read.
      for (int i = 0; i < 200 * slowness() && readPids(pidFile).size() < 2; ++i)
        ::usleep(50'000);
      ASSERT_EQ(readPids(pidFile).size(), 2u);
      ASSERT_TRUE(processGoneWithin(readPids(pidFile)[1], 30));
      ASSERT_EQ(::kill(pid, SIGINT), 0);
      siginfo_t info{};
      for (int i = 0; i < 300 * slowness() && info.si_pid == 0; ++i) {
        ::usleep(100'000);
        ASSERT_EQ(
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT),
            0);
      }
      EXPECT_NE(info.si_pid, 0) << "a second Ctrl-C did not end tweetvox";
    }

    // The reader reads on; tweetvox must end within a generous bound.
    std::string out;
    bool ended = false;
    for (int i = 0; i < 300 * slowness() && !ended; ++i) {
      pollfd readable{output, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char buffer[65536];
      ssize_t n = ::read(output, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
      ended = n == 0;
    }
    EXPECT_TRUE(ended) << "tweetvox hangs after Ctrl-C";
    if (!ended) child.value().signal(SIGKILL);
    TweetvoxRun run = finishTweetvox(child.value());
    out += run.out;

    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGINT)
        << "wait status " << run.waitStatus;
    if (c.secondSignal) {
      EXPECT_LT(out.size(), shown.size());
      EXPECT_EQ(shown.substr(0, out.size()), out);
    } else {
      EXPECT_EQ(out, shown);
    }
    EXPECT_EQ(run.festivalLog, std::string(": one") + '\0');
    expectVoicesGone(readPids(pidFile), 5);
  }
}

// A process's state letter from /proc (R, S, T, Z...); 0 once it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// The processes of a process group, each with its state letter.
std::vector<char> groupStates(pid_t group) {
  std::vector<char> states;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    pid_t pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') {
      states.push_back(state);
    }
  }
  return states;
}

// Polls `done` every 20 ms for up to `seconds`; whether it came true.
bool within(double seconds, const std::function<bool()>& done) {
  for (double waited = 0; waited < seconds; waited += 0.02) {
    if (done()) return true;
    ::usleep(20'000);
  }
  return done();
}

bool sameTerminalMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// tweetvox as a shell runs it on a terminal: the foreground (or a
// background) job of a session whose controlling terminal is a
// pseudo-terminal. The session's leader
// stands in for the shell: it starts tweetvox in a process group of its own,
// gives it the terminal and waits for its end, and so, as with a shell,
// Ctrl-Z stops tweetvox. As bash and zsh do, it takes the terminal back when
// tweetvox stops, and on request continues it in the background (bg) or
// gives it the terminal (fg), continuing it only if it is stopped: a job
// that runs gets no SIGCONT from fg.
class TerminalRun {
 public:
  enum class Job { Foreground, Background };

  explicit TerminalRun(const ProcessSpec& spec, Job how = Job::Foreground) {
    int master = -1;
    int terminal = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return;
    master_.reset(master);
    terminal_.reset(terminal);
    int pids[2];
    if (::pipe2(pids, O_CLOEXEC) != 0) return;
    UniqueFd pidsRead(pids[0]);
    UniqueFd pidsWrite(pids[1]);
    int commands[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) return;
    UniqueFd commandsRead(commands[0]);
    commands_.reset(commands[1]);

    // Everything the child needs is made before the fork: after it, only
    // what is safe in a forked child of a process that may have threads.
    std::vector<char*> argv{const_cast<char*>(spec.Program.c_str())};
    for (const std::string& arg : spec.Args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : *spec.Environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    ::tcgetattr(terminal, &initialMode_);
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);

    shell_ = ::fork();
    if (shell_ != 0) {
      pidsWrite.reset();
      commandsRead.reset();
      if (shell_ < 0 || ::read(pidsRead.get(), &job_, sizeof job_) != sizeof job_) {
        job_ = -1;
      }
      return;
    }
    ::close(master);
    ::close(commands[1]);
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      // Taking the foreground from the background is what SIGTTOU is for.
      sigset_t previous;
      ::sigprocmask(SIG_BLOCK, &ttou, &previous);
      if (how == Job::Foreground) ::tcsetpgrp(terminal, ::getpid());
      ::sigprocmask(SIG_SETMASK, &previous, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
      ::close(terminal);
      if (::chdir(spec.WorkingDir.c_str()) == 0)
        ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    (void)!::write(pids[1], &job, sizeof job);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    int orders = commands[0];
    bool stopped = false;
    for (;;) {
      int status = 0;
      pid_t changed = ::waitpid(job, &status, WNOHANG | WUNTRACED);
      if (changed == job && !WIFSTOPPED(status)) {
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      if (changed == job) {
        stopped = true;
        ::tcsetpgrp(terminal, ::getpgrp());
      }
      pollfd order{orders, POLLIN, 0};
      if (::poll(&order, 1, 20) <= 0) continue;
      char command = 0;
      if (::read(orders, &command, 1) != 1) {
        orders = -1;  // poll ignores it from now on
        continue;
      }
      ::tcsetpgrp(terminal, command == 'f' ? job : ::getpgrp());
      if (stopped) ::kill(-job, SIGCONT);
      stopped = false;
    }
  }

  ~TerminalRun() {
    if (started() && !ended_) {
      ::kill(job_, SIGKILL);
      ::kill(job_, SIGCONT);
      int status;
      ::waitpid(shell_, &status, 0);
    }
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Whether it started; then `job` is tweetvox's pid.
  bool started() const { return job_ > 0; }
  pid_t job() const { return job_; }
  // The terminal's mode before tweetvox started, and now.
  const termios& initialMode() const { return initialMode_; }
  termios mode() const {
    termios now{};
    EXPECT_EQ(::tcgetattr(terminal_.get(), &now), 0);
    return now;
  }

  // Whether the shell holds the terminal, as it takes it back from a job
  // that stops; only then does it know the job is stopped.
  bool shellHasTheTerminal() const { return ::tcgetpgrp(master_.get()) != job_; }
  // bg: the job goes on in the background, the shell holding the terminal.
  void background() { order('b'); }
  // fg: the job has the terminal and goes on.
  void foreground() { order('f'); }

  // Types `keys` on the terminal.
  void type(std::string_view keys) {
    ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // What the terminal has shown so far (read now, so that it never fills).
  const std::string& screen() {
    pollfd ready{master_.get(), POLLIN, 0};
    char buffer[4096];
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return screen_;
  }

  // The exit status, if tweetvox ends within `seconds`.
  std::optional<int> waitForEnd(double seconds) {
    int status = 0;
    bool done = within(seconds, [&] {
      screen();
      return ::waitpid(shell_, &status, WNOHANG) == shell_;
    });
    if (!done) return std::nullopt;
    ended_ = true;
    return WEXITSTATUS(status);
  }

 private:
  void order(char command) { ASSERT_EQ(::write(commands_.get(), &command, 1), 1); }

  UniqueFd master_;
  UniqueFd terminal_;
  UniqueFd commands_;  // to the shell's stand-in
  pid_t shell_ = -1;
  pid_t job_ = -1;
  bool ended_ = false;
  std::string screen_;
  termios initialMode_{};
};

// A voice that speaks until it is ended, through a program of its own as
// Festival does through its audio player; it logs "PID started" when it
// starts and "PID said TEXT" when its text has come.
const char* kLongVoice =
    "#!/bin/bash\necho \"$$ started\" >> voices.log\ntext=$(cat)\n"
    "echo \"$$ said $text\" >> voices.log\nsleep 60 | cat\n";

// readCa.sh speaking until it is ended, logging as `kLongVoice` does.
const char* kLongReadCa =
    "echo \"$$ started\" >> voices.log\necho \"$$ said $1\" >> voices.log\n"
    "sleep 60 | cat\n";

struct VoiceLog {
  std::vector<pid_t> pids;                          // every voice started
  std::vector<std::pair<pid_t, std::string>> said;  // in order
};

VoiceLog readVoiceLog(const fs::path& file) {
  VoiceLog log;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    pid_t pid = 0;
    std::string what;
    if (!(fields >> pid >> what)) continue;
    if (what == "started") log.pids.push_back(pid);
    if (what == "said") log.said.emplace_back(pid, line.substr(line.find(" said ") + 6));
  }
  return log;
}

// The voice that said `text` the `nth` time (from 1), or 0.
pid_t voiceThatSaid(const fs::path& file, const std::string& text, int nth = 1) {
  for (const auto& [pid, said] : readVoiceLog(file).said) {
    if (said == text && --nth == 0) return pid;
  }
  return 0;
}

bool wholeGroupIn(pid_t group, bool stopped) {
  std::vector<char> states = groupStates(group);
  return !states.empty() && std::ranges::all_of(states, [&](char state) {
    return (state == 'T') == stopped;
  });
}

// The keys a listener learns by ear: ? says the keys, w where the post is,
// + the new pace, each with the post paused, the post going on at the new
// pace from the sentence it was in; while "--follow" waits, one
// line says until when, w says it, and p says the last post again.
TEST_F(E2ETest, AnswersTheKeysThatAskByEar) {
  // Posts ("alice: one") speak until they are ended; the program's own
  // phrases end when said.
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\ntext=$(cat)\necho \"$$ said $text\" >> voices.log\n"
              "if [[ $text == *': '* ]]; then sleep 60 | cat; fi\n");
  api().setCase("default",
                {{"status", 200}, {"body", R"([{"id_str":"2","text":"two","lang":"en",
                              "user":{"screen_name":"alice"}},
                              {"id_str":"1","text":"one","lang":"en",
                              "user":{"screen_name":"bob_b"}}])"}});
  const fs::path log = work().path() / "voices.log";
  TerminalRun run(tweetvoxSpec({}, {"--follow", "--every=30"}));
  ASSERT_TRUE(run.started());
  const double bound = 5 * slowness();
  auto said = [&](const std::string& text, int times = 1) {
    return within(bound, [&] {
      int n = 0;
      for (const auto& [pid, line] : readVoiceLog(log).said) n += line.find(text) != std::string::npos;
      return n >= times;
    });
  };
  ASSERT_TRUE(within(6 * bound, [&] { return voiceThatSaid(log, "alice: two") > 0; }))
      << run.screen();
  const pid_t post = voiceThatSaid(log, "alice: two");

  run.type("?");
  EXPECT_TRUE(said("space, pause or go on. n, the next post")) << run.screen();
  EXPECT_TRUE(within(bound, [&] {
    return run.screen().find("say and show the keys") != std::string::npos;
  })) << run.screen();
  run.type("w");
  EXPECT_TRUE(said("post 1 of 2, from alice, ")) << run.screen();
  // The post was paused while each was said, and goes on.
  EXPECT_TRUE(within(bound, [&] { return wholeGroupIn(post, false); }));
  EXPECT_EQ(voiceThatSaid(log, "alice: two", 2), 0);
  run.type("+");
  EXPECT_TRUE(said("pace 10")) << run.screen();
  EXPECT_TRUE(within(bound, [&] {
    return run.screen().find("pace 10") != std::string::npos;
  })) << run.screen();
  // Its sentence goes on at the new pace, from its start.
  EXPECT_TRUE(said("alice: two", 2)) << run.screen();
  EXPECT_TRUE(within(bound, [&] { return groupStates(post).empty(); }));

  run.type("n");
  EXPECT_TRUE(said("bob b: one")) << run.screen();
  run.type("n");
  EXPECT_TRUE(within(bound, [&] {
    return run.screen().find("waiting for new posts, next check at ") != std::string::npos;
  })) << run.screen();
  run.type("w");
  EXPECT_TRUE(said("waiting, next check at ")) << run.screen();
  run.type("p");
  EXPECT_TRUE(said("bob b: one", 2)) << run.screen();
  run.type("q");
  EXPECT_EQ(run.waitForEnd(bound), std::optional<int>(0));
}

// + in the middle of a post: the sentence being said goes on at the new
// pace from its start, the sentences after it at that pace too, and none
// before it is said again. Written into a file, nothing is cut: the
// sentence ends at its pace and holds nothing twice.
TEST_F(E2ETest, GoesOnAtTheNewPaceFromTheSentenceHeard) {
  // Both voices log their pace (Festival its duration stretch, readCa.sh
  // its rate) and their text; the second sentence, at the pace it began
  // with, speaks until it is ended, or for 3 s when it writes. A Festival
  // started ahead and ended before a text came says and logs nothing.
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\ntext=$(cat)\n[[ -n $text ]] || exit 0\npace=1\n"
              "[[ $* =~ Duration_Stretch\\ ([0-9.]+) ]] && pace=${BASH_REMATCH[1]}\n"
              "echo \"$pace $text\" >> paces.log\n"
              "if [[ $* == *Audio_Command* ]]; then\n"
              "  sox -n -r 16000 -b 16 -c 1 -t wav - synth 0.4 sine 440 2>/dev/null\n"
              "  if [[ $text == two* && $pace == 1 ]]; then sleep 3; fi\n"
              "elif [[ $text == two* && $pace == 1 ]]; then sleep 60 | cat; fi\n");
  writeScript(work().path() / "readCa.sh",
              "echo \"$TWEETVOX_RATE $1\" >> paces.log\n"
              "if [[ $1 == two* && $TWEETVOX_RATE == 0 ]]; then sleep 60 | cat; fi\n");
  struct Case {
    const char* name;
    const char* lang;
    std::vector<std::string> args;
    // The pace logged before + and after it.
    std::string before, after;
  };
  const Case cases[] = {
      {"Festival", "en", {}, "1", "0.869"},
      {"readCa.sh", "ca", {}, "0", "10"},
      {"Festival writing the run into a file", "en", {"--save=run.wav"}, "1", "0.869"},
  };
  const fs::path log = work().path() / "paces.log";
  auto lines = [&] {
    std::vector<std::string> read;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) read.push_back(line);
    return read;
  };
  auto logged = [&](const std::string& line) {
    std::vector<std::string> read = lines();
    return std::ranges::find(read, line) != read.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    api().setCase("default",
                  {{"status", 200},
                   {"body", json::array({{{"id_str", "1"},
                                          {"text", "one is first. two is next. three is last."},
                                          {"lang", c.lang},
                                          {"user", {{"screen_name", "alice"}}}}})
                                .dump()}});
    TerminalRun run(tweetvoxSpec({}, c.args));
    ASSERT_TRUE(run.started());
    const double bound = 10 * slowness();
    ASSERT_TRUE(within(bound, [&] { return logged(c.before + " two is next."); }))
        << run.screen();
    run.type("+");
    EXPECT_TRUE(within(bound, [&] { return logged("0.869 pace 10"); })) << run.screen();
    EXPECT_EQ(run.waitForEnd(bound), std::optional<int>(0)) << run.screen();
    std::vector<std::string> post;
    for (const std::string& line : lines()) {
      if (line.find(" is ") != std::string::npos) post.push_back(line);
    }
    const bool saved = !c.args.empty();
    std::vector<std::string> expected = {c.before + " alice: one is first.",
                                         c.before + " two is next."};
    if (!saved) expected.push_back(c.after + " two is next.");
    expected.push_back(c.after + " three is last.");
    EXPECT_EQ(post, expected);
    if (saved) {
      // 0.4 s for each call of the voice, the pace said and the run's end
      // among them.
      auto audio = testing_support::readSavedAudio(work().path() / "run.wav");
      ASSERT_EQ(audio.Problem, "");
      EXPECT_NEAR(audio.Seconds, 0.4 * static_cast<double>(lines().size()), 0.05);
    }
  }
}

// `out` without the lines that say until when "--follow" waits, whose clock
// time is the run's own.
std::string withoutWaitingLines(const std::string& out) {
  // In English, and in the Catalan of the case said in the listener's language.
  static const std::regex waiting(
      "(waiting for new posts, next check at|esperant publicacions noves, la propera "
      "comprovaci\u00f3 a les) [0-9: -]+\n");
  return std::regex_replace(out, waiting, "");
}

// The keys, as a listener at a terminal presses them, while a voice speaks.
TEST_F(E2ETest, TakesTheListenersKeysOnATerminal) {
  writeScript(work().path() / "bin/festival", kLongVoice);
  api().setCase("default",
                {{"status", 200}, {"body", R"([{"id_str":"3","text":"three","lang":"en"},
                              {"id_str":"2","text":"two","lang":"en"},
                              {"id_str":"1","text":"one","lang":"en"}])"}});
  const fs::path log = work().path() / "voices.log";
  const fs::path stateHome = work().path() / "state";
  TerminalRun run(tweetvoxSpec({"XDG_STATE_HOME=" + stateHome.string()}, {"--new"}));
  ASSERT_TRUE(run.started());
  const double bound = 5 * slowness();

  pid_t first = 0;
  ASSERT_TRUE(within(6 * bound, [&] {
    return (first = voiceThatSaid(log, ": one")) > 0;
  })) << run.screen();
  // Single keys, no echo, and Ctrl-C still a signal.
  termios raw = run.mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);

  // Space stops the whole voice, and space again lets it go on.
  run.type(" ");
  EXPECT_TRUE(within(bound, [&] { return wholeGroupIn(first, true); }));
  run.type(" ");
  EXPECT_TRUE(within(bound, [&] { return wholeGroupIn(first, false); }));

  // n: the voice started ahead says the next one, and the first is ended.
  auto pressed = std::chrono::steady_clock::now();
  run.type("n");
  pid_t second = 0;
  EXPECT_TRUE(within(bound, [&] { return (second = voiceThatSaid(log, ": two")) > 0; }));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - pressed;
  RecordProperty("seconds_from_n_to_the_next_voice", std::to_string(took.count()));
  EXPECT_LT(took.count(), slowness()) << "n took " << took.count() << " s";
  EXPECT_TRUE(within(bound, [&] { return groupStates(first).empty(); }));

  // Left: back to the first post, shown and said again.
  run.type("\x1b[D");
  pid_t again = 0;
  EXPECT_TRUE(
      within(bound, [&] { return (again = voiceThatSaid(log, ": one", 2)) > 0; }));
  EXPECT_TRUE(within(bound, [&] { return groupStates(second).empty(); }));

  // Ctrl-Z stops tweetvox and its voice; SIGCONT, as fg sends it, lets both
  // go on. (Valgrind does not carry out SIGTSTP's default action, the stop.)
  if (std::getenv("TWEETVOX_E2E_VALGRIND") == nullptr) {
    run.type("\x1a");
    EXPECT_TRUE(within(bound, [&] {
      return processState(run.job()) == 'T' && run.shellHasTheTerminal() &&
             wholeGroupIn(again, true);
    }));
    EXPECT_EQ(run.mode().c_lflag & ICANON, run.initialMode().c_lflag & ICANON);
    run.foreground();
    EXPECT_TRUE(within(bound, [&] {
      return processState(run.job()) != 'T' && wholeGroupIn(again, false);
    }));
  }

  // q: the end, at once, with the terminal as it was and no voice left.
  pressed = std::chrono::steady_clock::now();
  run.type("q");
  std::optional<int> status = run.waitForEnd(bound);
  took = std::chrono::steady_clock::now() - pressed;
  RecordProperty("seconds_from_q_to_the_end", std::to_string(took.count()));
  ASSERT_TRUE(status) << "still running after q";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took.count(), slowness()) << "q took " << took.count() << " s";
  EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
  for (pid_t pid : readVoiceLog(log).pids) {
    EXPECT_TRUE(within(bound, [&] { return groupStates(pid).empty(); }))
        << "voice " << pid << " lives on";
  }
  const std::string& screen = run.screen();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = screen.find(text); at != std::string::npos;
         at = screen.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(": one"), 2u) << screen;
  EXPECT_EQ(count(": two"), 1u) << screen;
  EXPECT_EQ(count(": three"), 0u) << screen;
  // The keys were taken, not shown.
  EXPECT_EQ(screen.find('q'), std::string::npos) << screen;
  // The first post was passed over with n, the second cut short by Left and
  // the first again by q: the next "--new" run starts at the second.
  EXPECT_EQ(readFile(stateHome / "tweetvox" /
                     "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff"),
            "1\n");
  api().setCase("default",
                {{"status", 200}, {"body", R"([{"id_str":"3","text":"three","lang":"en"},
                              {"id_str":"2","text":"two","lang":"en"}])"}});
  TerminalRun resumed(
      tweetvoxSpec({"XDG_STATE_HOME=" + stateHome.string()}, {"--new"}));
  ASSERT_TRUE(resumed.started());
  EXPECT_TRUE(within(6 * bound, [&] { return voiceThatSaid(log, ": two", 2) > 0; }))
      << resumed.screen();
  EXPECT_EQ(api().requests("default").back()["target"],
            "/1.1/statuses/home_timeline.json?count=51&since_id=1");
  resumed.type("q");
  EXPECT_EQ(resumed.waitForEnd(bound), 0);
}

// A post longer than one argument can carry (a long Japanese post with its
// quote) is shown whole and spoken cut short, saying so, not lost to a bare
// "error".
TEST_F(E2ETest, SpeaksAPostTooLongForAnArgument) {
  std::string text;
  // One sentence: each is a call of its own.
  while (text.size() < 140'000)
    text += "\u304a\u306f\u3088\u3046\u3054\u3056\u3044\u307e\u3059";
  std::string quoted;
  while (quoted.size() < 50'000) quoted += "\u3053\u3093\u306b\u3061\u306f\u3002";
  api().setCase(
      "default",
      {{"status", 200},
       {"body",
        json::array(
            {{{"text", text},
              {"lang", "ja"},
              {"user", {{"screen_name", "kenji"}}},
              {"quoted_status",
               {{"text", quoted}, {"lang", "ja"}, {"user", {{"screen_name", "yui"}}}}}}})
            .dump()}});
  TweetvoxRun run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0);
  const std::string shown =
      kBannerLine + kProgressLines + cyanLine("kenji: " + text) + greenLine("ja");
  ASSERT_TRUE(run.out.starts_with(shown)) << run.out.substr(0, 300);
  // The names are the English voice's; readCa.sh says the post, then the
  // quote.
  EXPECT_TRUE(run.festivalLog.starts_with(std::string("kenji") + '\0' + "yui" + '\0'));
  const std::string both = run.out.substr(shown.size());
  const std::string said = both.substr(0, both.find("\n[ca] ") + 1);
  EXPECT_TRUE(said.starts_with("[ca] : " + text.substr(0, 300))) << said.substr(0, 300);
  // Japanese, in kana: "the rest is too long to read".
  EXPECT_TRUE(said.ends_with(" のこりは ながすぎるので よみあげません。\n"))
      << said.substr(said.size() - std::min<std::size_t>(said.size(), 300));
  EXPECT_LT(said.size(), 128u * 1024);
  EXPECT_EQ(said.find("error"), std::string::npos);
}

// A termination signal ends the run as soon as the voices it reaches have
// gone, not after a grace slept out.
TEST_F(E2ETest, EndsBySignalAsSoonAsItsVoicesHaveGone) {
  writeScript(work().path() / "bin/festival", kLongVoice);
  const fs::path log = work().path() / "voices.log";
  struct Case {
    const char* name;
    int signal;
    const char* lang;
  };
  const Case cases[] = {
      {"SIGTERM while Festival speaks", SIGTERM, "en"},
      {"SIGQUIT while Festival speaks", SIGQUIT, "en"},
      {"SIGHUP while Festival speaks", SIGHUP, "en"},
      {"SIGINT while Festival speaks", SIGINT, "en"},
      {"SIGTERM while readCa.sh speaks", SIGTERM, "ca"},
      {"SIGHUP while readCa.sh speaks", SIGHUP, "ca"},
  };
  const std::chrono::duration<double> allowed = (kEndingGrace / 2) * slowness();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    writeScript(work().path() / "readCa.sh", kLongReadCa);
    api().setCase("default",
                  {{"status", 200},
                   {"body", R"([{"text":"one","lang":")" + std::string(c.lang) +
                                R"("},{"text":"two","lang":"en"}])"}});
    auto child = startTweetvox();
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(within(30 * slowness(), [&] {
      return voiceThatSaid(log, ": one") > 0 && readVoiceLog(log).pids.size() == 2;
    }));
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child.value().pid(), c.signal), 0);
    TweetvoxRun run = finishTweetvox(child.value());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;

    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signal)
        << "wait status " << run.waitStatus;
    EXPECT_LT(took, allowed) << "the end took " << took.count() << " s";
    expectVoicesGone(readVoiceLog(log).pids, 5);
  }
  writeScript(work().path() / "readCa.sh", kReadCaStandIn);
}

// q ends the run within the grace a stopped voice gets, and a little more,
// whatever the voice does with the SIGTERM it is sent; a voice that ignores
// it is killed with all it started, and so is the next post's voice, waiting.
TEST_F(E2ETest, QuitsWithinTheGraceWhateverTheVoiceDoes) {
  const fs::path log = work().path() / "voices.log";
  // Ignored by the shell, SIGTERM is ignored by what it starts, too.
  const char* festivalIgnoringTerm =
      "#!/bin/bash\ntrap '' TERM\necho \"$$ started\" >> voices.log\ntext=$(cat)\n"
      "echo \"$$ said $text\" >> voices.log\nsleep 60 | cat\n";
  const char* readCaTrappingTerm =
      "trap 'echo \"$$ trapped\" >> voices.log' TERM\n"
      "echo \"$$ started\" >> voices.log\necho \"$$ said $1\" >> voices.log\n"
      "for i in {1..600}; do sleep 0.1; done\n";
  const char* readCaWithAJobIgnoringTerm =
      "echo \"$$ started\" >> voices.log\necho \"$$ said $1\" >> voices.log\n"
      "(trap '' TERM; exec sleep 60) &\nwait\n";
  struct Case {
    const char* name;
    const char* lang;
    const char* festival;
    const char* readCa;
    bool pausedFirst = false;
  };
  const Case cases[] = {
      {"Festival ignoring SIGTERM", "en", festivalIgnoringTerm, kReadCaStandIn},
      {"Festival ignoring SIGTERM, paused", "en", festivalIgnoringTerm, kReadCaStandIn,
       true},
      {"readCa.sh trapping SIGTERM", "ca", festivalIgnoringTerm, readCaTrappingTerm},
      {"readCa.sh's job ignoring SIGTERM", "ca", kLongVoice, readCaWithAJobIgnoringTerm},
  };
  const double bound = 5 * slowness();
  const std::chrono::duration<double> allowed =
      (kEndingGrace + std::chrono::milliseconds(300)) * slowness();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    writeScript(work().path() / "bin/festival", c.festival);
    writeScript(work().path() / "readCa.sh", c.readCa);
    api().setCase("default", {{"status", 200},
                              {"body", json::array({{{"text", "one"}, {"lang", c.lang}},
                                                    {{"text", "two"}, {"lang", "en"}}})
                                           .dump()}});
    TerminalRun run(tweetvoxSpec());
    ASSERT_TRUE(run.started());
    pid_t voice = 0;
    ASSERT_TRUE(within(6 * bound, [&] {
      return (voice = voiceThatSaid(log, ": one")) > 0 &&
             readVoiceLog(log).pids.size() == 2;
    })) << run.screen();
    if (c.pausedFirst) {
      run.type(" ");
      EXPECT_TRUE(within(bound, [&] { return wholeGroupIn(voice, true); }));
    }
    auto pressed = std::chrono::steady_clock::now();
    run.type("q");
    std::optional<int> status = run.waitForEnd(bound);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - pressed;
    ASSERT_TRUE(status) << "still running after q";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, allowed) << "q took " << took.count() << " s";
    for (pid_t pid : readVoiceLog(log).pids) {
      EXPECT_TRUE(within(bound, [&] { return groupStates(pid).empty(); }))
          << "voice " << pid << " lives on";
    }
  }
  writeScript(work().path() / "readCa.sh", kReadCaStandIn);
}

// Beside a speech daemon that never answers or sends garbage, q and a first
// Ctrl-C act as ever, one line says what became of the daemon, the
// program's own voices go on, and the terminal is left as it was.
TEST_F(E2ETest, HoldsItsGroundBesideAHostileSpeechDaemon) {
  struct Case {
    const char* name;
    const char* then;
    const char* keys;  // typed while the first post waits for the daemon
    int status;
    const char* line;  // shown, when not null
    // With --follow, a second post in the second read, and the daemon
    // answering for the first post only: it freezes at the next batch.
    bool follow = false;
  };
  const Case cases[] = {
      // libspeechd waited for ever, before the request or at the next batch.
      {"never answers, q", "silent", "q", 0, nullptr},
      {"never answers, Ctrl-C", "silent", "\x03", 128 + SIGINT, nullptr},
      {"never answers, to the end", "silent", "", 0,
       "error: speech-dispatcher did not answer within 3 s; speaking with festival and "
       "readCa.sh instead"},
      // libspeechd ended the process, the terminal left without echo.
      {"garbage, to the end", "garbage", "", 0,
       "error: speech-dispatcher sent what is not its protocol; speaking with festival "
       "and readCa.sh instead"},
      // q while "1 new post" waits for the daemon.
      {"freezes at the next batch, q", "silent", "q", 0, nullptr, true},
  };
  const double bound = 10 * slowness();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.follow) {
      const json posts = {{{"id", "1"}, {"text", "the first"}, {"author", "alice"}},
                          {{"id", "2"},
                           {"text", "the second"},
                           {"author", "alice"},
                           {"from_request", 2}}};
      api().setCase("default",
                    {{"timeline",
                      {{"posts", posts}, {"rate_limit", {{"limit", 100000}, {"window", 900}}}}}});
    } else {
      api().setCase("default",
                    {{"status", 200},
                     {"body", json::array({{{"text", "one"}, {"lang", "en"}},
                                           {{"text", "two"}, {"lang", "en"}}})
                                  .dump()}});
    }
    testing_support::StandInSpeechDaemon daemon(c.then, c.follow ? 1 : 0);
    std::vector<std::string> args = {"--speech-dispatcher"};
    if (c.follow) args.insert(args.end(), {"--follow", "--every=0.05"});
    TerminalRun run(tweetvoxSpec({"SPEECHD_ADDRESS=" + daemon.address()}, args));
    ASSERT_TRUE(run.started());
    // The first post, or with --follow the phrase after it, is on its way.
    ASSERT_TRUE(within(bound, [&] {
      std::string received = daemon.received();
      std::size_t speak = received.find("SPEAK\r\n");
      return speak != std::string::npos &&
             (!c.follow || received.find("SPEAK\r\n", speak + 1) != std::string::npos);
    })) << run.screen();
    auto typed = std::chrono::steady_clock::now();
    run.type(c.keys);
    std::optional<int> status = run.waitForEnd(bound);
    ASSERT_TRUE(status) << "still running: " << run.screen();
    EXPECT_EQ(*status, c.status) << run.screen();
    if (*c.keys != '\0') {
      // Within the grace, not the daemon's bound.
      EXPECT_LT(std::chrono::steady_clock::now() - typed,
                (kEndingGrace + std::chrono::milliseconds(1500)) * slowness());
    }
    EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
    if (c.line) {
      EXPECT_NE(run.screen().find(c.line), std::string::npos) << run.screen();
    }
  }
}

// Keys typed while the timeline is on its way are not shown; Ctrl-Z then
// stops tweetvox as at any time; an escape sequence left unfinished
// swallows no key after it.
TEST_F(E2ETest, TakesKeysFromTheStartWithoutShowingThem) {
  writeScript(work().path() / "bin/festival", kLongVoice);
  const fs::path log = work().path() / "voices.log";
  const fs::path answer = work().path() / "answer.now";
  const double bound = 5 * slowness();
  // Once the request is on its way (the progress line shows before it is
  // made), until the answer is let go.
  auto duringTheFetch = [&](TerminalRun& run) {
    EXPECT_TRUE(within(6 * bound, [&] {
      return run.screen().find("connecting to twitter api --> ") != std::string::npos;
    }));
    ::usleep(static_cast<useconds_t>(300'000 * slowness()));
  };
  struct Case {
    const char* name;
    std::function<void(TerminalRun&)> fetching;
    std::function<void(TerminalRun&, pid_t)> speaking;
    bool stops = false;  // by Ctrl-Z, which valgrind does not carry out
  };
  const Case cases[] = {
      {"typed during the fetch",
       [&](TerminalRun& run) {
         duringTheFetch(run);
         run.type("xyz");
         ::usleep(200'000);
         EXPECT_EQ(run.screen().find("xyz"), std::string::npos) << run.screen();
       },
       nullptr},
      {"Ctrl-Z during the fetch, then fg",
       [&](TerminalRun& run) {
         duringTheFetch(run);
         run.type("\x1a");
         EXPECT_TRUE(within(bound, [&] {
           return processState(run.job()) == 'T' && run.shellHasTheTerminal();
         }));
         EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
         run.foreground();
         EXPECT_TRUE(within(bound, [&] { return processState(run.job()) != 'T'; }));
       },
       nullptr, true},
      {"ESC [ left unfinished, then space", nullptr,
       [&](TerminalRun& run, pid_t voice) {
         run.type("\x1b[");
         ::usleep(200'000);
         run.type(" ");
         EXPECT_TRUE(within(bound, [&] { return wholeGroupIn(voice, true); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stops && std::getenv("TWEETVOX_E2E_VALGRIND") != nullptr) continue;
    fs::remove(log);
    fs::remove(answer);
    api().setCase("default",
                  {{"status", 200},
                   {"wait_for", answer.string()},
                   {"body", json::array({{{"text", "one"}, {"lang", "en"}}}).dump()}});
    TerminalRun run(tweetvoxSpec());
    ASSERT_TRUE(run.started());
    if (c.fetching) c.fetching(run);
    std::ofstream(answer) << "now\n";
    pid_t voice = 0;
    ASSERT_TRUE(within(6 * bound, [&] {
      return (voice = voiceThatSaid(log, ": one")) > 0;
    })) << run.screen();
    if (c.speaking) c.speaking(run, voice);
    run.type("q");
    std::optional<int> status = run.waitForEnd(bound);
    ASSERT_TRUE(status) << "still running after q: " << run.screen();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(run.screen().find("xyz"), std::string::npos) << run.screen();
    EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
  }
}

// A quote in a language another voice speaks is that voice's, after the
// post, and the keys act on the two as on one post.
TEST_F(E2ETest, SpeaksAQuoteInItsOwnVoiceAsOnePost) {
  const fs::path log = work().path() / "voices.log";
  const char* shortFestival =
      "#!/bin/bash\necho \"$$ started\" >> voices.log\ntext=$(cat)\n"
      "echo \"$$ said $text\" >> voices.log\n";
  // The voice that said something with `words` in it, or 0.
  auto saidWith = [&](const std::string& words) {
    for (const auto& [pid, said] : readVoiceLog(log).said) {
      if (said.find(words) != std::string::npos) return pid;
    }
    return pid_t{0};
  };
  const double bound = 5 * slowness();
  struct Case {
    const char* name;
    const char* festival;
    std::function<void(TerminalRun&)> act;  // once the post is being said
  };
  const Case cases[] = {
      {"n during the post: its quote is not said", kLongVoice,
       [&](TerminalRun& run) {
         run.type("n");
         EXPECT_TRUE(within(bound, [&] { return saidWith("two") > 0; })) << run.screen();
         EXPECT_EQ(saidWith("uno"), 0);
       }},
      {"the quote follows, space pauses it and q ends the run", shortFestival,
       [&](TerminalRun& run) {
         pid_t quote = 0;
         EXPECT_TRUE(within(bound, [&] { return (quote = saidWith("uno")) > 0; }));
         run.type(" ");
         EXPECT_TRUE(within(bound, [&] { return wholeGroupIn(quote, true); }));
         EXPECT_EQ(saidWith("two"), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    writeScript(work().path() / "bin/festival", c.festival);
    writeScript(work().path() / "readCa.sh", kLongReadCa);
    api().setCase("default",
                  {{"status", 200},
                   {"body", json::array({{{"text", "one"},
                                          {"lang", "en"},
                                          {"user", {{"screen_name", "alice"}}},
                                          {"quoted_status",
                                           {{"text", "uno"},
                                            {"lang", "es"},
                                            {"user", {{"screen_name", "carol"}}}}}},
                                         {{"text", "two"}, {"lang", "en"}}})
                                .dump()}});
    TerminalRun run(tweetvoxSpec());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(within(6 * bound, [&] { return saidWith("one") > 0; })) << run.screen();
    EXPECT_EQ(readVoiceLog(log).said.front().second.find("uno"), std::string::npos);
    c.act(run);
    run.type("q");
    std::optional<int> status = run.waitForEnd(bound);
    ASSERT_TRUE(status) << "still running after q";
    EXPECT_EQ(*status, 0);
    for (pid_t pid : readVoiceLog(log).pids) {
      EXPECT_TRUE(within(bound, [&] { return groupStates(pid).empty(); }))
          << "voice " << pid << " lives on";
    }
  }
  writeScript(work().path() / "readCa.sh", kReadCaStandIn);
}

// However the run ends, the terminal is left in the mode it had.
TEST_F(E2ETest, LeavesTheTerminalAsItWasOnEveryWayOut) {
  const fs::path log = work().path() / "voices.log";
  const char* longReadCa =
      "echo \"$$ started\" >> voices.log\necho \"$$ said $1\" >> voices.log\n"
      "printf '[ca] %s' \"$1\"\nsleep 60 | cat\n";
  struct Case {
    const char* name;
    const char* firstLang;
    const char* voice;                             // Festival's stand-in
    std::function<void(TerminalRun&, pid_t)> act;  // once the first voice speaks
    int status;                                    // -1 for any
    bool errorShown;
    TerminalRun::Job job = TerminalRun::Job::Foreground;
    bool voicesOutlive = false;
    bool stops = false;  // by Ctrl-Z, which valgrind does not carry out
  };
  // Once the job is the terminal's foreground again, the keys work: q ends
  // the run.
  auto keysInForeground = [](TerminalRun& run) {
    run.foreground();
    EXPECT_TRUE(within(5 * slowness(), [&] {
      return (run.mode().c_lflag & ICANON) == 0;
    })) << "no keys in the foreground";
    run.type("q");
  };
  // A voice that holds no pipe of tweetvox's, so that nothing but the keys
  // and signals wakes the wait for it.
  const char* longVoiceWithoutPipes =
      "#!/bin/bash\nexec 2>/dev/null\necho \"$$ started\" >> voices.log\ntext=$(cat)\n"
      "echo \"$$ said $text\" >> voices.log\nsleep 60 | cat\n";
  const Case cases[] = {
      {"the end", "en", kFestivalStandIn, nullptr, 0, false},
      {"a voice that crashes", "en",
       "#!/bin/bash\necho \"$$ started\" >> voices.log\nkill -SEGV $$\n", nullptr, 0,
       true},
      {"SIGTERM while a voice speaks", "en", kLongVoice,
       [](TerminalRun& run, pid_t) { ::kill(run.job(), SIGTERM); }, 128 + SIGTERM, false},
      {"Ctrl-C while the voice is paused", "en", kLongVoice,
       [](TerminalRun& run, pid_t voice) {
         run.type(" ");
         EXPECT_TRUE(within(5 * slowness(), [&] { return wholeGroupIn(voice, true); }));
         run.type("\x03");
       },
       128 + SIGINT, false},
      // The second ends tweetvox from its signal handler, at once.
      {"Ctrl-C twice, for a voice that does not heed the first", "en",
       "#!/bin/bash\ntrap '' INT\necho \"$$ started\" >> voices.log\ntext=$(cat)\n"
       "echo \"$$ said $text\" >> voices.log\nsleep 60 | cat\n",
       [](TerminalRun& run, pid_t) {
         run.type("\x03");
         ::usleep(200'000);
         run.type("\x03");
       },
       128 + SIGINT, false},
      // tweetvox itself failing: a sanitizer's report, or the default, ends
      // it, and its voices are not seen to.
      {"tweetvox fails", "en", kLongVoice,
       [](TerminalRun& run, pid_t) { ::kill(run.job(), SIGSEGV); }, -1, false,
       TerminalRun::Job::Foreground, true},
      // A voice the listener ends has not failed; what readCa.sh printed
      // until then is shown.
      {"n while readCa.sh speaks, then q", "ca", kLongVoice,
       [&](TerminalRun& run, pid_t) {
         run.type("n");
         EXPECT_TRUE(within(5 * slowness(), [&] { return voiceThatSaid(log, ": two"); }));
         run.type("q");
       },
       0, false},
      // The terminal belongs to the job in the foreground: its mode and
      // what is typed are left to that job.
      {"in the background", "en", kLongVoice,
       [](TerminalRun& run, pid_t voice) {
         EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
         run.type("q");
         ::usleep(300'000);
         EXPECT_TRUE(wholeGroupIn(voice, false)) << "the voice no longer speaks";
         ::kill(run.job(), SIGTERM);
       },
       128 + SIGTERM, false, TerminalRun::Job::Background},
      // tweetvox &, then fg.
      {"in the background, then fg", "en", longVoiceWithoutPipes,
       [&](TerminalRun& run, pid_t) {
         EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
         keysInForeground(run);
       },
       0, false, TerminalRun::Job::Background},
      {"Ctrl-Z, bg, then fg", "en", longVoiceWithoutPipes,
       [&](TerminalRun& run, pid_t voice) {
         run.type("\x1a");
         EXPECT_TRUE(within(5 * slowness(), [&] {
           return processState(run.job()) == 'T' && run.shellHasTheTerminal() &&
                  wholeGroupIn(voice, true);
         }));
         run.background();
         EXPECT_TRUE(within(5 * slowness(), [&] {
           return processState(run.job()) != 'T' && wholeGroupIn(voice, false);
         }));
         ::usleep(300'000);
         EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()))
             << "key mode in the background";
         keysInForeground(run);
       },
       0, false, TerminalRun::Job::Foreground, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stops && std::getenv("TWEETVOX_E2E_VALGRIND") != nullptr) continue;
    fs::remove(log);
    writeScript(work().path() / "bin/festival", c.voice);
    writeScript(work().path() / "readCa.sh", longReadCa);
    api().setCase("default",
                  {{"status", 200},
                   {"body", json::array({{{"text", "one"}, {"lang", c.firstLang}},
                                         {{"text", "two"}, {"lang", "en"}}})
                                .dump()}});
    TerminalRun run(tweetvoxSpec(), c.job);
    ASSERT_TRUE(run.started());
    if (c.act) {
      pid_t voice = 0;
      ASSERT_TRUE(within(30 * slowness(), [&] {
        return (voice = voiceThatSaid(log, ": one")) > 0;
      })) << run.screen();
      c.act(run, voice);
    }
    std::optional<int> status = run.waitForEnd(30 * slowness());
    ASSERT_TRUE(status) << run.screen();
    if (c.status >= 0) {
      EXPECT_EQ(*status, c.status);
    }
    EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
    EXPECT_EQ(run.screen().find("error\r\n") != std::string::npos, c.errorShown)
        << run.screen();
    if (std::string(c.firstLang) == "ca") {
      EXPECT_NE(run.screen().find("[ca] : one\r\n"), std::string::npos) << run.screen();
    }
    for (pid_t pid : readVoiceLog(log).pids) {
      if (c.voicesOutlive) {
        ::kill(-pid, SIGKILL);
        continue;
      }
      EXPECT_TRUE(within(5 * slowness(), [&] { return groupStates(pid).empty(); }))
          << "voice " << pid << " lives on";
    }
  }
  writeScript(work().path() / "readCa.sh", kReadCaStandIn);
}

// "--new" in the order a listener meets it: the first run asks for all,
// hears them oldest first and keeps the newest id, the next asks only for
// what is newer, a run ended early keeps the place of the last post heard,
// and a run without "--new" leaves the state alone.
TEST_F(E2ETest, HearsOnlyWhatIsNewWithNew) {
  const fs::path stateDir = work().path() / "state/tweetvox";
  // The SHA-256 of the tests' access token "tk-key", as sha256sum gives it.
  const fs::path stateFile =
      stateDir / "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  const std::vector<std::string> env = {"XDG_STATE_HOME=" +
                                        (work().path() / "state").string()};
  const std::vector<std::string> onlyNew = {"--new"};
  const std::string prefix = "/1.1/statuses/home_timeline.json?count=50";
  // Asked after an id, one more than is read shows whether newer are left.
  const std::string sincePrefix = "/1.1/statuses/home_timeline.json?count=51";
  // Newest first, as the service sends them; 1000 is newer than 999, though
  // it sorts first as text.
  const std::string twoPosts =
      R"([{"id_str":"1000","text":"newer","lang":"ca","user":{"screen_name":"b"}},
          {"id_str":"999","text":"older","lang":"ca","user":{"screen_name":"a"}}])";
  const std::string olderShown = cyanLine("a: older") + greenLine("ca") + "[ca] a: older\n";
  const std::string newerShown = cyanLine("b: newer") + greenLine("ca") + "[ca] b: newer\n";
  const std::string twoShown = olderShown + newerShown;
  auto lastTarget = [] { return api().requests("default").back()["target"]; };
  auto mode = [](const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };

  api().setCase("default", {{"status", 200}, {"body", twoPosts}});
  TweetvoxRun first = runTweetvox(env, onlyNew);
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, kBannerLine + kProgressLines + twoShown);
  EXPECT_EQ(lastTarget(), prefix);
  EXPECT_EQ(readFile(stateFile), "1000\n");
  EXPECT_EQ(mode(stateDir), 0700u);
  EXPECT_EQ(mode(stateFile), 0600u);

  api().setCase("default", {{"status", 200}, {"body", "[]"}});
  TweetvoxRun nothingNew = runTweetvox(env, onlyNew);
  EXPECT_EQ(nothingNew.exitStatus, 0);
  EXPECT_EQ(nothingNew.out, kBannerLine + kProgressLines + "no new tweets\n");
  EXPECT_EQ(lastTarget(), sincePrefix + "&since_id=1000");
  EXPECT_EQ(readFile(stateFile), "1000\n");

  // Ended while the second of two new posts is spoken: the first was heard,
  // and the place is kept after it.
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\nif [[ $(cat) == *second* ]]; then echo $$ > voice.pids; "
              "exec sleep 30; fi\n");
  api().setCase("default", {{"status", 200},
                            {"body", R"([{"id_str":"2001","text":"second","lang":"en"},
                              {"id_str":"2000","text":"first","lang":"en"}])"}});
  auto child = startTweetvox(env, onlyNew);
  ASSERT_TRUE(child) << child.error();
  const fs::path pidFile = work().path() / "voice.pids";
  for (int i = 0; i < 200 * slowness() && readPids(pidFile).empty(); ++i)
    ::usleep(50'000);
  ASSERT_EQ(readPids(pidFile).size(), 1u);
  ASSERT_EQ(::kill(child.value().pid(), SIGTERM), 0);
  TweetvoxRun ended = finishTweetvox(child.value());
  EXPECT_TRUE(WIFSIGNALED(ended.waitStatus)) << "wait status " << ended.waitStatus;
  EXPECT_EQ(lastTarget(), sincePrefix + "&since_id=1000");
  EXPECT_EQ(readFile(stateFile), "2000\n");

  // Without "--new", nothing is asked after and nothing is kept, and the
  // posts come in the service's order.
  api().setCase("default", {{"status", 200}, {"body", twoPosts}});
  fs::remove_all(stateDir);
  TweetvoxRun without = runTweetvox(env);
  EXPECT_EQ(without.out, kBannerLine + kProgressLines + newerShown + olderShown);
  EXPECT_EQ(lastTarget(), prefix);
  EXPECT_FALSE(fs::exists(stateDir));
}

// A state that cannot be read or kept costs the listener a line, never the
// timeline.
TEST_F(E2ETest, ReadsTheTimelineWhateverBecameOfTheState) {
  const fs::path stateHome = work().path() / "state";
  const fs::path stateDir = stateHome / "tweetvox";
  const fs::path stateFile =
      stateDir / "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  const std::string prefix = "/1.1/statuses/home_timeline.json?count=50";
  api().setCase("default", {{"status", 200},
                            {"body", R"([{"id_str":"77","text":"hi","lang":"ca"}])"}});
  const std::string shown = cyanLine(": hi") + greenLine("ca") + "[ca] : hi\n";
  // A directory that nobody, not even root, can write to.
  auto readOnly = [](const fs::path& dir) {
    return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                   nullptr) == 0;
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string errorLine;
    std::string lastLine;  // after the timeline
    std::string target;    // what is asked for
    std::string keptAfter;
  };
  const Case cases[] = {
      {"a damaged state file, repaired after the run",
       [&] {
         fs::create_directories(stateDir);
         std::ofstream(stateFile) << "\x1b[2Jgarbage";
       },
       "error: " + stateFile.string() + ": not a post id; reading the whole timeline\n",
       "", prefix, "77\n"},
      {"a directory in the state file's place",
       [&] { fs::create_directories(stateFile); },
       "error: " + stateFile.string() +
           ": not a regular file; reading the whole timeline\n",
       "error: cannot keep the newest post heard: " + stateFile.string() +
           ": Is a directory\n",
       prefix, ""},
      {"a file in the state directory's place",
       [&] {
         fs::create_directories(stateHome);
         std::ofstream(stateDir) << "";
       },
       "error: cannot keep the newest post heard: " + stateDir.string() +
           ": Not a directory\n",
       "", prefix, ""},
      {"a read-only state directory that holds an id",
       [&] {
         fs::create_directories(stateDir);
         std::ofstream(stateFile) << "50\n";
         ASSERT_TRUE(readOnly(stateDir)) << std::strerror(errno);
       },
       "error: cannot keep the newest post heard: " + stateDir.string() +
           ": Read-only file system\n",
       "", "/1.1/statuses/home_timeline.json?count=51&since_id=50", "50\n"},
      // Anyone could have put an id there to make the listener skip posts.
      {"a state directory that anyone may write to",
       [&] {
         fs::create_directories(stateDir);
         std::ofstream(stateFile) << "50\n";
         fs::permissions(stateDir, fs::perms::all);
       },
       "error: cannot keep the newest post heard: " + stateDir.string() +
           ": its group or others may write to it (mode 0777); reading the whole "
           "timeline\n",
       "", prefix, "50\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    TweetvoxRun run = runTweetvox({"XDG_STATE_HOME=" + stateHome.string()}, {"--new"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, kBannerLine + kProgressLines + c.errorLine + shown + c.lastLine);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(api().requests("default").back()["target"], c.target);
    if (!c.keptAfter.empty()) {
      EXPECT_EQ(readFile(stateFile), c.keptAfter);
    }
    ::umount2(stateDir.c_str(), MNT_DETACH);
    fs::remove_all(stateHome);
  }
}

// Two "--new" runs of one account that overlap: whichever ends last, the
// newer of the posts they heard is kept, and the next run hears nothing twice.
TEST_F(E2ETest, KeepsTheNewerIdWhenTwoRunsOverlap) {
  const fs::path stateFile =
      work().path() /
      "state/tweetvox/9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  const std::vector<std::string> env = {"XDG_STATE_HOME=" +
                                        (work().path() / "state").string()};
  // The slow run's voice says when it has started, and ends when told to.
  writeScript(work().path() / "readCa.sh",
              "if [[ $1 == *slow* ]]; then : > started\n"
              "  while [[ ! -e go ]]; do sleep 0.01; done\nfi\n" +
                  std::string(kReadCaStandIn));
  auto answer = [](const std::string& id, const std::string& text) {
    return json{{"status", 200},
                {"body", json::array({{{"id_str", id},
                                       {"text", text},
                                       {"lang", "ca"},
                                       {"user", {{"screen_name", "a"}}}}})
                             .dump()}};
  };
  struct Case {
    const char* name;
    std::string slowId, quickId;
    std::string keptAfterQuick, keptAfterBoth;
  };
  const Case cases[] = {
      {"the run with the older posts ends last", "200", "300", "300\n", "300\n"},
      {"the run with the newer posts ends last", "300", "200", "200\n", "300\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work().path() / "state");
    fs::remove(work().path() / "started");
    fs::remove(work().path() / "go");
    api().setCase("default", answer(c.slowId, "slow"));
    auto slow = startTweetvox(env, {"--new"});
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_TRUE(
        within(10 * slowness(), [&] { return fs::exists(work().path() / "started"); }));

    api().setCase("default", answer(c.quickId, "quick"));
    TweetvoxRun quick = runTweetvox(env, {"--new"});
    EXPECT_EQ(quick.out, kBannerLine + kProgressLines + cyanLine("a: quick") +
                             greenLine("ca") + "[ca] a: quick\n");
    EXPECT_EQ(readFile(stateFile), c.keptAfterQuick);

    std::ofstream(work().path() / "go") << "";
    TweetvoxRun slowEnded = finishTweetvox(slow.value());
    EXPECT_EQ(slowEnded.exitStatus, 0);
    EXPECT_EQ(slowEnded.out, kBannerLine + kProgressLines + cyanLine("a: slow") +
                                 greenLine("ca") + "[ca] a: slow\n");
    EXPECT_EQ(readFile(stateFile), c.keptAfterBoth);
  }
}

// As `tweetvox | head -4`: the reader goes away after the first tweet's
// header. tweetvox ends at the next line it writes, by SIGPIPE and quietly,
// and ends the voice it had started for the next tweet first.
// A parent that ignores SIGCHLD (some daemons and launchers do) passes that
// on; the voices must still be waited for and heard.
TEST_F(E2ETest, SpeaksWhenStartedWithChildSignalsIgnored) {
  api().setCase(
      "default",
      {{"status", 200},
       {"body", R"([{"text":"hello","lang":"en","user":{"screen_name":"amy"}},)"
                R"({"text":"bon dia","lang":"ca","user":{"screen_name":"pau"}}])"}});
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto child = startTweetvox();
  ::sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_TRUE(child) << child.error();
  TweetvoxRun run = finishTweetvox(child.value());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kBannerLine + kProgressLines + cyanLine("amy: hello") +
                         greenLine("en") + cyanLine("pau: bon dia") + greenLine("ca") +
                         "[ca] pau: bon dia\n");
  EXPECT_EQ(run.festivalLog, std::string("amy: hello") + '\0' + "That's all" + '\0');
}

TEST_F(E2ETest, StopsQuietlyWhenItsReaderGoesAway) {
  // Speaks once the reader has gone and the next voice has started; a voice
  // given no text stays, as one that is still loading would, until it is
  // ended.
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\necho $$ >> voice.pids\ntext=$(cat)\n"
              "if [[ -z $text ]]; then exec sleep 600; fi\n"
              "while [[ ! -e reader-gone || $(wc -l < voice.pids) -lt 2 ]]; do sleep "
              "0.05; done\n");
  api().setCase("default",
                {{"status", 200},
                 {"body", R"([{"text":"one","lang":"en"},{"text":"two","lang":"en"},
                                         {"text":"three","lang":"en"}])"}});
  auto child = startTweetvox();
  ASSERT_TRUE(child) << child.error();
  std::string seen;
  char byte;
  while (std::count(seen.begin(), seen.end(), '\n') < 4 &&
         ::read(child.value().output().get(), &byte, 1) == 1) {
    seen += byte;
  }
  EXPECT_EQ(seen, kBannerLine + kProgressLines + "\x1b[36;1m: one\n");
  child.value().output().reset();
  work().write("reader-gone", "");
  TweetvoxRun run = finishTweetvox(child.value());

  EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGPIPE)
      << "wait status " << run.waitStatus;
  EXPECT_EQ(run.err, "");
  std::vector<pid_t> voices = readPids(work().path() / "voice.pids");
  EXPECT_EQ(voices.size(), 2u);
  expectVoicesGone(voices, 0);
}

// Posts numbered `first` to `last` by alice, in English, that the service
// has from its `fromRequest`th timeline request on.
json followedPosts(int first, int last, int fromRequest = 1) {
  json posts = json::array();
  for (int n = first; n <= last; ++n) {
    posts.push_back({{"id", std::to_string(n)},
                     {"text", "post " + std::to_string(n)},
                     {"author", "alice"},
                     {"from_request", fromRequest}});
  }
  return posts;
}

std::string shownPosts(int first, int last, int step = 1) {
  std::string lines;
  for (int n = first; step > 0 ? n <= last : n >= last; n += step)
    lines += cyanLine("alice: post " + std::to_string(n)) + greenLine("en");
  return lines;
}

// The newest post heard that a state file keeps: alone on its line, or on
// the line "newest-heard" of a state that keeps the way in too.
std::string keptId(const std::string& state) {
  constexpr std::string_view kLine = "newest-heard ";
  std::size_t at = state.find(kLine);
  std::size_t start = at == std::string::npos ? 0 : at + kLine.size();
  return state.substr(start, state.find('\n', start) - start);
}

// A timeline that grows while tweetvox follows it: what it hears, in which
// order, what it asks for, and the id it keeps after each batch.
TEST_F(E2ETest, FollowsTheTimelineAsItGrows) {
  const fs::path stateHome = work().path() / "state";
  const fs::path stateFile =
      stateHome / "tweetvox" /
      "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  // Enough for a poll every 50 ms.
  const json roomy = {{"limit", 100000}, {"window", 900}};
  auto timeline = [&](json posts, json more = json::object()) {
    more["posts"] = std::move(posts);
    more["rate_limit"] = roomy;
    return more;
  };
  auto join = [](std::initializer_list<json> lists) {
    json all = json::array();
    for (const json& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
  };
  struct Case {
    const char* name;
    json timeline;
    std::vector<std::string> args;  // after --follow --every=0.05
    std::vector<std::string> env;
    std::vector<std::string> paging;  // of the timeline requests, in order
    std::string kept;                 // once they have been made
    std::string shown;                // after the progress lines; "~" ends a line
                                      // of which only the start is known
    // Beside a stand-in speech daemon that misbehaves so (see
    // tests/fake_speech_daemon.py) after `daemonAfter` messages.
    const char* daemonThen = nullptr;
    int daemonAfter = 0;
    const char* daemonHeard = nullptr;  // among what the daemon was given
  };
  const Case cases[] = {
      {"new posts, oldest first, each once",
       timeline(
           join({followedPosts(1, 2), followedPosts(3, 4, 2), followedPosts(5, 5, 4)})),
       {},
       {},
       {"count=50", "count=51&since_id=2", "count=51&since_id=4", "count=51&since_id=4"},
       "5",
       shownPosts(2, 1, -1) + "2 new posts\n" + shownPosts(3, 4) + "1 new post\n" +
           shownPosts(5, 5)},
      {"a poll that fails, and the next that does not",
       timeline(join({followedPosts(1, 1), followedPosts(2, 2, 3)}), {{"fail", {2}}}),
       {},
       {},
       {"count=50", "count=51&since_id=1", "count=51&since_id=1"},
       "2",
       shownPosts(1, 1) +
           "error: twitter api answered 503: Over capacity (code 130); trying again "
           "in 1 second\n" +
           "1 new post\n" + shownPosts(2, 2)},
      {"a 429 waits for the reset",
       timeline(join({followedPosts(1, 1), followedPosts(2, 2, 3)}),
                {{"refuse", {{"2", 2}}}}),
       {},
       {},
       {"count=50", "count=51&since_id=1", "count=51&since_id=1"},
       "2",
       shownPosts(1, 1) +
           "error: twitter api answered 429: Rate limit exceeded (code 88); trying "
           "again at ~\n" +
           "1 new post\n" + shownPosts(2, 2)},
      {"60 new posts, paged back up to --max=100",
       timeline(join({followedPosts(1, 1), followedPosts(2, 61, 2)}),
                {{"v2", true}, {"page_size", 50}}),
       {"--max=100"},
       {},
       {"max_results=100", "max_results=100&since_id=1",
        "max_results=50&pagination_token=p11&since_id=1"},
       "61",
       std::string(kFallBackNotice) + "\n" + shownPosts(1, 1) + "60 new posts\n" +
           shownPosts(2, 61)},
      {"said in the listener's language",
       timeline(join({followedPosts(1, 1), followedPosts(2, 3, 2)})),
       {},
       {"LANG=ca_ES.UTF-8"},
       {"count=50", "count=51&since_id=1"},
       "3",
       // Said by readCa.sh, which shows nothing of a phrase of the program's.
       shownPosts(1, 1) + "2 publicacions noves\n" + shownPosts(2, 3)},
      // The daemon goes after the first batch, in the phrase before the
      // second: the second is heard from the program's own voices, and kept.
      {"the speech daemon gone between batches",
       timeline(join({followedPosts(1, 1), followedPosts(2, 2, 2)})),
       {"--speech-dispatcher"},
       {},
       {"count=50", "count=51&since_id=1"},
       "2",
       "error: speech-dispatcher closed the connection; speaking with festival and "
       "readCa.sh instead\n",
       "die",
       1},
      // Beside a screen reader, only error lines are printed: a failed poll
      // that is tried again is said, with when.
      {"a poll that fails, beside a screen reader",
       timeline(join({followedPosts(1, 1), followedPosts(2, 3, 3)}), {{"fail", {2}}}),
       {"--speech-dispatcher"},
       {},
       {"count=50", "count=51&since_id=1", "count=51&since_id=1"},
       "3",
       "",
       "none",
       0,
       "SPEAK\r\nThe service refused the request; next try at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(stateHome);
    api().setCase("default", {{"timeline", c.timeline}});
    std::vector<std::string> env = c.env;
    env.push_back("XDG_STATE_HOME=" + stateHome.string());
    std::optional<testing_support::StandInSpeechDaemon> daemon;
    if (c.daemonThen) {
      daemon.emplace(c.daemonThen, c.daemonAfter);
      env.push_back("SPEECHD_ADDRESS=" + daemon->address());
    }
    std::vector<std::string> args = {"--follow", "--every=0.05"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::size_t before = api().requests("default").size();
    auto child = startTweetvox(env, args);
    ASSERT_TRUE(child) << child.error();
    auto seen = [&] {
      auto all = api().requests("default");
      std::vector<json> mine(all.begin() + static_cast<std::ptrdiff_t>(before),
                             all.end());
      std::vector<json> timelineOnly;
      for (const json& r : mine) {
        bool refusedV1 = c.timeline.value("v2", false) &&
                         r["api_path"] == "1.1/statuses/home_timeline.json";
        if (r["api_path"] != "2/users/me" && !refusedV1) timelineOnly.push_back(r);
      }
      return timelineOnly;
    };
    bool reached = within(20 * slowness(), [&] {
      return seen().size() >= c.paging.size() && fs::exists(stateFile) &&
             keptId(readFile(stateFile)) == c.kept;
    });
    ASSERT_EQ(::kill(child.value().pid(), SIGTERM), 0);
    TweetvoxRun run = finishTweetvox(child.value());
    EXPECT_TRUE(reached) << run.out;
    if (c.daemonHeard) {
      EXPECT_NE(daemon->received().find(c.daemonHeard), std::string::npos)
          << daemon->received();
    }
    // Ended by the signal while it waited, as any run ends by one.
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGTERM)
        << "wait status " << run.waitStatus;
    EXPECT_EQ(run.err, "");
    std::vector<json> requests = seen();
    std::vector<std::string> paging;
    for (std::size_t i = 0; i < std::min(requests.size(), c.paging.size()); ++i)
      paging.push_back(testing_support::pagingOf(requests[i]["query"]));
    EXPECT_EQ(paging, c.paging);
    const std::string start = kBannerLine + kProgressLines;
    std::string expected = start + c.shown;
    std::size_t unknown = expected.find("~\n");
    // The line that says until when it waits has the run's own clock time.
    run.out = withoutWaitingLines(run.out);
    if (unknown == std::string::npos) {
      EXPECT_EQ(run.out, expected);
    } else {
      // The clock time of a reset: the rest must match around it.
      EXPECT_EQ(run.out.substr(0, unknown), expected.substr(0, unknown)) << run.out;
      std::string rest = expected.substr(unknown + 2);
      EXPECT_TRUE(run.out.ends_with(rest)) << run.out;
      if (requests.size() >= 3) {
        double gap =
            requests[2]["received"].get<double>() - requests[1]["received"].get<double>();
        EXPECT_GE(gap, 0.9) << "asked again before the reset";
      }
    }
  }
}

// A service that misbehaves over time cannot drive the follow into a storm
// of requests, have a post heard twice, or keep it retrying what will not
// change.
TEST_F(E2ETest, FollowsAHostileServiceWithoutAStormOrARepeat) {
  const std::string farAhead = std::to_string(std::time(nullptr) + 300LL * 365 * 86400);
  const std::string twoPosts =
      R"([{"id_str":"2","text":"post 2","lang":"en","user":{"screen_name":"alice"}},
          {"id_str":"1","text":"post 1","lang":"en","user":{"screen_name":"alice"}}])";
  struct Case {
    const char* name;
    json answer;
    double runFor;  // seconds, unless it ends by itself
    std::size_t fewestRequests;
    std::size_t mostRequests;
    std::string shown;  // after the progress lines
    int exitStatus;     // -1: ended by the SIGTERM after `runFor`
  };
  const Case cases[] = {
      {"the same posts at every poll, whatever since_id says",
       {{"status", 200},
        {"keep_alive", true},
        {"body", twoPosts},
        {"headers",
         {{"x-rate-limit-limit", "100000"},
          {"x-rate-limit-remaining", "99999"},
          {"x-rate-limit-reset", std::to_string(std::time(nullptr) + 900)}}}},
       1.5,
       5,
       1000,
       shownPosts(2, 1, -1),
       -1},
      {"no request left until a reset 300 years ahead",
       {{"status", 200},
        {"keep_alive", true},
        {"body", twoPosts},
        {"headers",
         {{"x-rate-limit-limit", "180"},
          {"x-rate-limit-remaining", "0"},
          {"x-rate-limit-reset", farAhead}}}},
       2,
       1,
       1,
       shownPosts(2, 1, -1),
       -1},
      {"a refusal at every poll ends the run as a 401 does",
       {{"timeline",
         {{"posts", followedPosts(1, 1)},
          {"forbid_from", 2},
          {"rate_limit", {{"limit", 100000}, {"window", 900}}}}}},
       10,
       2,
       2,
       shownPosts(1, 1) +
           "error: twitter api answered 403: Your credentials do not allow access to "
           "this resource. (code 220)\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work().path() / "state");
    api().setCase("default", c.answer);
    std::size_t before = api().requests("default").size();
    auto child = startTweetvox({}, {"--follow", "--every=0.05"});
    ASSERT_TRUE(child) << child.error();
    bool ended = within(c.runFor * slowness(), [&] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(child.value().pid()), &info,
                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid != 0;
    });
    if (!ended) {
      ASSERT_EQ(::kill(child.value().pid(), SIGTERM), 0);
    }
    TweetvoxRun run = finishTweetvox(child.value());
    std::size_t requests = api().requests("default").size() - before;
    EXPECT_GE(requests, c.fewestRequests);
    EXPECT_LE(requests, c.mostRequests);
    EXPECT_EQ(withoutWaitingLines(run.out), kBannerLine + kProgressLines + c.shown);
    EXPECT_EQ(run.err, "");
    if (c.exitStatus < 0) {
      EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGTERM)
          << "wait status " << run.waitStatus;
    } else {
      EXPECT_EQ(run.exitStatus, c.exitStatus);
    }
  }
}

// + and - typed while the follow waits set the pace of the posts to come.
TEST_F(E2ETest, SpeaksFasterAfterPlusTypedWhileWaiting) {
  writeScript(work().path() / "readCa.sh",
              "echo \"rate=$TWEETVOX_RATE $1\" >> rates.log\n");
  const fs::path more = work().path() / "more";
  json posts = {{{"id", "1"}, {"text", "post 1"}, {"lang", "ca"}, {"author", "alice"}},
                {{"id", "2"},
                 {"text", "post 2"},
                 {"lang", "ca"},
                 {"author", "alice"},
                 {"when_exists", more.string()}}};
  api().setCase("default",
                {{"timeline",
                  {{"posts", posts}, {"rate_limit", {{"limit", 100000}, {"window", 900}}}}}});
  TerminalRun run(tweetvoxSpec({}, {"--follow", "--every=0.05"}));
  ASSERT_TRUE(run.started());
  const fs::path log = work().path() / "rates.log";
  auto rateOf = [&](const std::string& post) -> std::string {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find(post) != std::string::npos) return line.substr(0, line.find(' '));
    }
    return "";
  };
  ASSERT_TRUE(within(10 * slowness(), [&] { return !rateOf("post 1").empty(); }))
      << run.screen();
  EXPECT_EQ(rateOf("post 1"), "rate=0");
  // While it waits between polls: three faster, one slower.
  run.type("+++-");
  ::usleep(300'000);
  std::ofstream(more).put('\n');
  EXPECT_TRUE(within(10 * slowness(), [&] { return !rateOf("post 2").empty(); }))
      << run.screen();
  EXPECT_EQ(rateOf("post 2"), "rate=20");
  run.type("q");
  EXPECT_EQ(run.waitForEnd(5 * slowness()), std::optional<int>(0));
}

// q and a signal end the run at once while a request is on its way, however
// the service stalls or trickles its answer.
TEST_F(E2ETest, EndsAtOnceWhileARequestIsOnItsWay) {
  const json roomy = {{"limit", 100000}, {"window", 900}};
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> args;
    std::size_t requests;  // made, the last one still on its way
    int signal;            // sent instead of typing q; 0 for q
    int exitStatus;        // as the shell sees it
  };
  const Case cases[] = {
      {"q while the first request stalls", {{"stall", true}}, {}, 1, 0, 0},
      {"q while a poll stalls",
       {{"timeline",
         {{"posts", followedPosts(1, 1)}, {"stall_from", 2}, {"rate_limit", roomy}}}},
       {"--follow", "--every=0.05"},
       2,
       0,
       0},
      {"q while a poll's answer trickles a byte every 3 s",
       {{"timeline",
         {{"posts", followedPosts(1, 1)},
          {"trickle_from", 2},
          {"trickle", 3},
          {"rate_limit", roomy}}}},
       {"--follow", "--every=0.05"},
       2,
       0,
       0},
      {"a termination signal while the first request stalls",
       {{"stall", true}},
       {},
       1,
       SIGTERM,
       128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work().path() / "state");
    api().setCase("default", c.answer);
    std::size_t before = api().requests("default").size();
    TerminalRun run(tweetvoxSpec({}, c.args));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(within(10 * slowness(), [&] {
      return api().requests("default").size() - before >= c.requests;
    })) << run.screen();
    // Well into the wait for the answer.
    ::usleep(300'000);
    auto asked = std::chrono::steady_clock::now();
    if (c.signal != 0) {
      ASSERT_EQ(::kill(run.job(), c.signal), 0);
    } else {
      run.type("q");
    }
    std::optional<int> status = run.waitForEnd(5 * slowness());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status) << "still running; " << run.screen();
    EXPECT_EQ(*status, c.exitStatus);
    EXPECT_LT(took.count(), 0.5 * slowness()) << "it took " << took.count() << " s";
    EXPECT_EQ(api().requests("default").size() - before, c.requests);
    EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
  }
}

// q while waiting for new posts ends the run at once, as it does while a
// post is spoken; nothing unheard is skipped.
TEST_F(E2ETest, EndsWhileWaitingForNewPostsOnQ) {
  const fs::path stateHome = work().path() / "state";
  const fs::path stateFile =
      stateHome / "tweetvox" /
      "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  api().setCase("default", {{"timeline", {{"posts", followedPosts(1, 1)}}}});
  TerminalRun run(tweetvoxSpec({"XDG_STATE_HOME=" + stateHome.string()}, {"--follow"}));
  ASSERT_TRUE(run.started());
  const double bound = 5 * slowness();
  ASSERT_TRUE(within(6 * bound, [&] {
    return fs::exists(stateFile) && keptId(readFile(stateFile)) == "1";
  })) << run.screen();
  auto pressed = std::chrono::steady_clock::now();
  run.type("q");
  std::optional<int> status = run.waitForEnd(bound);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - pressed;
  ASSERT_TRUE(status) << "still waiting after q";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took.count(), slowness()) << "q took " << took.count() << " s";
  EXPECT_TRUE(sameTerminalMode(run.mode(), run.initialMode()));
  EXPECT_EQ(run.screen().find('q'), std::string::npos) << run.screen();
}


// Signed in with OAuth 2.0: the stand-in authorization server on the
// service's hosts (x.com, api.x.com), and the stand-in API, which takes only
// the bearer tokens that server has granted.

testing_support::FakeAuthorizationServer& authServer() {
  static testing_support::FakeAuthorizationServer server("127.0.0.3", 443,
                                                         namespaceDir() / "certs");
  return server;
}

constexpr const char* kClientId = "dHdlZXR2b3gtdGVzdDoxOmNp";

class SignedInE2ETest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    if (IsSkipped()) return;
    fs::remove(work().path() / "twitterConfig.json");
    authServer().setSettings({{"client_id", kClientId}, {"refresh_tokens", {"R-seed"}}});
    authServer().clearRequests();
    api().setCase("default",
                  {{"timeline", {{"v2", true}, {"posts", {{{"id", "501"},
                                                          {"text", "signed in"},
                                                          {"author", "ana"}}}}}},
                   {"bearer", {{"tokens_file", authServer().tokensFile().string()}}}});
  }

  fs::path tokenDir() const { return work().path() / "config/tweetvox"; }
  fs::path tokenPath() const { return tokenDir() / "tokens"; }

  // Tokens as a sign-in keeps them, their access token long expired.
  void keepExpiredTokens(mode_t mode = 0600) const {
    fs::create_directories(tokenDir());
    fs::permissions(tokenDir(), fs::perms::owner_all);
    std::ofstream(tokenPath()) << "tweetvox sign-in 1\nclient-id " << kClientId
                               << "\naccess-token A-expired\nrefresh-token R-seed\n"
                                  "user-id "
                               << testing_support::kV2UserId << "\nexpires-at 1000\n";
    ::chmod(tokenPath().c_str(), mode);
  }

  std::string signedInLines() const {
    return kBannerLine + "signed-in account read from " + tokenPath().string() +
           "\nconnecting to twitter api --> connection successful\n";
  }

  std::vector<json> renewals() const {
    std::vector<json> found;
    for (const json& request : authServer().requests()) {
      if (request["path"] == "/2/oauth2/token") found.push_back(request);
    }
    return found;
  }
};

TEST_F(SignedInE2ETest, RenewsAnExpiredAccessTokenAndKeepsTheNewPairFirst) {
  keepExpiredTokens();
  TweetvoxRun run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(run.out, signedInLines() + cyanLine("ana: signed in") + greenLine("en"));
  auto asked = renewals();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["form"], json({{"grant_type", "refresh_token"},
                                    {"refresh_token", "R-seed"},
                                    {"client_id", kClientId}}));
  std::string kept = readFile(tokenPath());
  EXPECT_EQ(kept.find("R-seed"), std::string::npos);
  EXPECT_EQ(kept.find("A-expired"), std::string::npos);
  EXPECT_EQ(fs::status(tokenPath()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  auto requests = api().requests("default");
  ASSERT_FALSE(requests.empty());
  std::string bearer = requests.back()["headers"]["Authorization"];
  EXPECT_NE(kept.find("access-token " + bearer.substr(7) + "\n"), std::string::npos);

  // The renewed token serves the next run as it is.
  authServer().clearRequests();
  run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_TRUE(renewals().empty());
  EXPECT_EQ(readFile(tokenPath()), kept);
}

TEST_F(SignedInE2ETest, SaysToSignInAgainWhenTheServiceNoLongerRenews) {
  keepExpiredTokens();
  authServer().setSettings({{"client_id", kClientId}});
  const std::string before = readFile(tokenPath());
  TweetvoxRun run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, signedInLines() +
                         "error: the service refused to renew the sign-in (the service "
                         "answered 400 with invalid_grant); sign in again with tweetvox "
                         "--sign-in\n");
  EXPECT_EQ(run.festivalLog, std::string("Sign in again") + '\0');
  EXPECT_EQ(readFile(tokenPath()), before);
  EXPECT_TRUE(api().requests("default").empty());
}

TEST_F(SignedInE2ETest, TwoRunsThatFindTheTokenExpiredRenewItOnce) {
  keepExpiredTokens();
  authServer().setSettings(
      {{"client_id", kClientId}, {"refresh_tokens", {"R-seed"}}, {"token_delay", 0.5}});
  auto first = startTweetvox();
  auto second = startTweetvox();
  ASSERT_TRUE(first && second);
  for (auto* child : {&first.value(), &second.value()}) {
    TweetvoxRun run = finishTweetvox(*child);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out, signedInLines() + cyanLine("ana: signed in") + greenLine("en"));
  }
  EXPECT_EQ(renewals().size(), 1u);
}

TEST_F(SignedInE2ETest, UsesNoTokensOthersMayReadAndLetsTwitterConfigWin) {
  keepExpiredTokens(0644);
  TweetvoxRun run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBannerLine + "error: " + tokenPath().string() +
                         ": its group or others may read or write it (mode 0644); not "
                         "used\n");
  EXPECT_TRUE(renewals().empty());
  EXPECT_TRUE(api().requests("default").empty());

  // The four keys, when they are there, as ever.
  keepExpiredTokens();
  work().write("twitterConfig.json", kCredentialsFile);
  api().setCase("default", {{"status", 200}, {"body", testing_support::kTwoTweets}});
  run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out.substr(0, kBannerLine.size() + kProgressLines.size()),
            kBannerLine + kProgressLines);
  ASSERT_EQ(api().requests("default").size(), 1u);
  EXPECT_TRUE(api().requests("default")[0]["signature_valid"]);
  EXPECT_TRUE(renewals().empty());
}

// Voices that write what they would say, as the real ones do for --save:
// Festival, asked by its Lisp for each wave on its standard output, 0.4 s
// at 16 kHz a text; readCa.sh, with TWEETVOX_AUDIO=wav, 0.3 s at 22,050 Hz,
// printing on its standard error. Both log what they were given.
const char* kWritingFestival =
    "#!/bin/bash\ncat >> festival.log\nprintf '\\0' >> festival.log\n"
    "if [[ $* == *Audio_Command* ]]; then\n"
    "  sox -n -r 16000 -b 16 -c 1 -t wav - synth 0.4 sine 440 2>/dev/null\nfi\n";
const char* kWritingReadCa =
    "if [[ ${TWEETVOX_AUDIO-} == wav ]]; then\n"
    "  printf '[ca] %s' \"$1\" >&2\n"
    "  sox -n -r 22050 -b 16 -c 1 -t wav - synth 0.3 sine 330 2>/dev/null\n"
    "else\n  printf '[ca] %s' \"$1\"\nfi\n";

const char* kThreePosts = R"([{"id_str":"3","text":"one","lang":"en","user":{"screen_name":"alice"}},
  {"id_str":"2","text":"dos","lang":"ca","user":{"screen_name":"bernat"}},
  {"id_str":"1","text":"three","lang":"en","user":{"screen_name":"carol"}}])";

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST_F(E2ETest, SavesTheRunToAFileInsteadOfPlayingIt) {
  writeScript(work().path() / "bin/festival", kWritingFestival);
  writeScript(work().path() / "readCa.sh", kWritingReadCa);
  api().setCase("default", {{"status", 200}, {"body", kThreePosts}});
  const std::string shown = kBannerLine + kProgressLines + cyanLine("alice: one") +
                            greenLine("en") + cyanLine("bernat: dos") + greenLine("ca") +
                            "[ca] bernat: dos\n" + cyanLine("carol: three") +
                            greenLine("en");
  const char* files[] = {"run.opus", "run.ogg", "run.mp3", "run.flac", "run.WAV"};
  for (const std::string file : files) {
    SCOPED_TRACE(file);
    fs::create_directory(work().path() / "saved");
    TweetvoxRun run = runTweetvox({}, {"--save=saved/" + file});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out, shown);
    EXPECT_EQ(run.festivalLog, std::string("alice: one\0carol: three\0That's all\0", 35));
    // The file alone: nothing of the writing of it is left.
    EXPECT_EQ(filesIn(work().path() / "saved"), std::vector<std::string>{file});
    auto saved = testing_support::readSavedAudio(work().path() / "saved" / file);
    ASSERT_EQ(saved.Problem, "");
    // Three posts and the end, each as long as its voice made it.
    EXPECT_NEAR(saved.Seconds, 1.5, 1.5 * 0.03);
    ASSERT_EQ(saved.Chapters.size(), 3u);
    const char* names[] = {"alice: one", "bernat: dos", "carol: three"};
    const double starts[] = {0, 0.4, 0.7};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(saved.Chapters[i].Name, names[i]);
      EXPECT_NEAR(saved.Chapters[i].Start, starts[i], 0.01);
    }
    // WAV's labels have no title beside them.
    if (!file.ends_with(".WAV")) {
      EXPECT_TRUE(saved.Title.starts_with("tweetvox, ")) << saved.Title;
    }
    fs::remove_all(work().path() / "saved");
  }
}

// A voice that fails, or a readCa.sh of the listener's own that knows
// nothing of writing (it plays the post, or prints): the file goes without
// the post, and says so at the end.
TEST_F(E2ETest, SavesWithoutWhatAVoiceCouldNotSay) {
  api().setCase("default", {{"status", 200}, {"body", kThreePosts}});
  // With "--new", oldest first.
  const std::string start = kBannerLine + kProgressLines + cyanLine("carol: three") +
                            greenLine("en") + cyanLine("bernat: dos") + greenLine("ca");
  const std::string missing = "1 post is missing from the file\n";
  struct Case {
    const char* name;
    std::string festival;
    std::string readCa;
    std::string out;
    std::string festivalLog;
    double seconds;
    std::vector<std::string> chapters;
  } cases[] = {
      {"a readCa.sh that cannot write",
       kWritingFestival,
       kReadCaStandIn,
       start +
           "error: readCa.sh wrote no WAV on its standard output with "
           "TWEETVOX_AUDIO=wav; this post is missing from the file\n" +
           cyanLine("alice: one") + greenLine("en") + missing,
       std::string("carol: three\0alice: one\0That's all\0", 35) + missing.substr(0, 31) +
           '\0',
       1.6,
       {"carol: three", "alice: one"}},
      {"a Festival that fails on the last post",
       "#!/bin/bash\ntext=$(cat)\nprintf '%s\\0' \"$text\" >> festival.log\n"
       "[[ $text == *one ]] && exit 1\n"
       "sox -n -r 16000 -b 16 -c 1 -t wav - synth 0.4 sine 440 2>/dev/null\n",
       kWritingReadCa,
       start + "[ca] bernat: dos\n" + cyanLine("alice: one") + greenLine("en") +
           "error\n" + missing,
       // Tried again with Festival's own heap.
       std::string("carol: three\0alice: one\0alice: one\0That's all\0", 46) +
           missing.substr(0, 31) + '\0',
       1.5,
       {"carol: three", "bernat: dos"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(work().path() / "bin/festival", c.festival);
    writeScript(work().path() / "readCa.sh", c.readCa);
    TweetvoxRun run = runTweetvox({}, {"--save=run.opus", "--new"});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.festivalLog, c.festivalLog);
    auto saved = testing_support::readSavedAudio(work().path() / "run.opus");
    ASSERT_EQ(saved.Problem, "");
    EXPECT_NEAR(saved.Seconds, c.seconds, c.seconds * 0.03);
    std::vector<std::string> chapters;
    for (const auto& chapter : saved.Chapters) chapters.push_back(chapter.Name);
    EXPECT_EQ(chapters, c.chapters);
    fs::remove(work().path() / "run.opus");
    fs::remove_all(work().path() / "state");
  }
}

TEST_F(E2ETest, RefusesToSaveWhatItCannotBeforeAnyRequest) {
  api().setCase("default", {{"status", 200}, {"body", kThreePosts}});
  const std::string tryHelp = "Try 'tweetvox --help' for more information.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"an extension that names no format",
       {"--save=run.txt"},
       2,
       "",
       "tweetvox: invalid argument 'run.txt' for '--save': not a file name ending in "
       ".opus, .ogg, .mp3, .flac or .wav\n" +
           tryHelp},
      {"no extension", {"--save", "opus"}, 2, "", ""},
      {"following, which never ends",
       {"--save=run.opus", "--follow"},
       2,
       "",
       "tweetvox: '--save' cannot be used with '--follow': the file would never be "
       "whole\n" +
           tryHelp},
      {"the daemon, which only plays",
       {"--speech-dispatcher", "--save=run.mp3"},
       2,
       "",
       "tweetvox: '--save' cannot be used with '--speech-dispatcher': the daemon only "
       "plays speech, it cannot write it to a file\n" +
           tryHelp},
      {"a podcast's episode and a file besides",
       {"--podcast=pod", "--save=run.mp3"},
       2,
       "",
       "tweetvox: '--save' cannot be used with '--podcast': an episode is a file of its "
       "own\n" +
           tryHelp},
      {"a podcast, following",
       {"--podcast=pod", "-f"},
       2,
       "",
       "tweetvox: '--podcast' cannot be used with '--follow': the file would never be "
       "whole\n" +
           tryHelp},
      {"a folder by the file's name",
       {"--save=taken.wav"},
       1,
       "error: taken.wav: Is a directory\n",
       ""},
      {"a folder that is not there",
       {"--save=nowhere/run.flac"},
       1,
       "error: nowhere/run.flac: No such file or directory\n",
       ""},
  };
  fs::create_directory(work().path() / "taken.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = api().requests("default").size();
    TweetvoxRun run = runTweetvox({}, c.args);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(run.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(api().requests("default").size(), before);
    EXPECT_EQ(filesIn(work().path()), (std::vector<std::string>{
                                          "bin", "readCa.sh", "taken.wav",
                                          "twitterConfig.json"}));
  }
}

// A full disk: one line, and nothing of the file left behind.
TEST_F(E2ETest, LeavesNoFileWhenTheDiskIsFull) {
  writeScript(work().path() / "bin/festival", kWritingFestival);
  writeScript(work().path() / "readCa.sh", kWritingReadCa);
  api().setCase("default", {{"status", 200}, {"body", kThreePosts}});
  const fs::path full = work().path() / "full";
  fs::create_directory(full);
  // Less than the run's speech takes: 1.5 s at 24 kHz is 72 KB as WAV.
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=32k"), 0)
      << std::strerror(errno);
  TweetvoxRun run = runTweetvox({}, {"--save=full/run.wav"});
  EXPECT_EQ(run.exitStatus, 1);
  std::string error = "error: full/run.wav: No space left on device\n";
  EXPECT_TRUE(run.out.ends_with(error)) << run.out;
  EXPECT_EQ(run.out.find("error"), run.out.size() - error.size()) << run.out;
  EXPECT_TRUE(filesIn(full).empty());
  ::umount2(full.c_str(), MNT_DETACH);
}

// q ends the run with the file whole, up to where it was.
TEST_F(E2ETest, KeepsWhatWasSavedWhenQuit) {
  // It writes its speech, then goes on as a long voice would.
  writeScript(work().path() / "bin/festival",
              "#!/bin/bash\ntext=$(cat)\n"
              "sox -n -r 16000 -b 16 -c 1 -t wav - synth 0.4 sine 440 2>/dev/null\n"
              "echo \"$$ said $text\" >> voices.log\n"
              "[[ $text == *two ]] && sleep 60 | cat\nexit 0\n");
  api().setCase("default",
                {{"status", 200}, {"body", R"([{"id_str":"1","text":"one","lang":"en"},
                              {"id_str":"2","text":"two","lang":"en"},
                              {"id_str":"3","text":"three","lang":"en"}])"}});
  TerminalRun run(tweetvoxSpec({}, {"--save=run.mp3"}));
  ASSERT_TRUE(run.started());
  const double bound = 5 * slowness();
  const fs::path log = work().path() / "voices.log";
  ASSERT_TRUE(within(6 * bound, [&] { return voiceThatSaid(log, ": two") > 0; }))
      << run.screen();
  run.type("q");
  std::optional<int> status = run.waitForEnd(bound);
  ASSERT_TRUE(status) << "still running after q";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(voiceThatSaid(log, ": three"), 0);
  auto saved = testing_support::readSavedAudio(work().path() / "run.mp3");
  ASSERT_EQ(saved.Problem, "");
  EXPECT_NEAR(saved.Seconds, 0.8, 0.8 * 0.05);
  ASSERT_EQ(saved.Chapters.size(), 2u);
  EXPECT_EQ(saved.Chapters[1].Name, ": two");
}

// The real voices, saving: the file is as long as what they make of the
// same texts on their own.
TEST_F(E2ETest, SavesWhatTheRealVoicesSay) {
  auto festival = findOnPath("festival", "/usr/bin:/bin");
  auto espeak = findOnPath("espeak-ng", "/usr/bin:/bin");
  if (!festival || !espeak) GTEST_SKIP() << "festival or espeak-ng is not installed";
  fs::remove(work().path() / "bin/festival");
  fs::copy_file(testing_support::sourceDir() / "readCa.sh", work().path() / "readCa.sh",
                fs::copy_options::overwrite_existing);
  api().setCase("default",
                {{"status", 200},
                 {"body", R"([{"id_str":"2","text":"the quick brown fox jumps","lang":"en",
                               "user":{"screen_name":"alice"}},
                              {"id_str":"1","text":"hola a todos","lang":"es",
                               "user":{"screen_name":"ana"}}])"}});
  TweetvoxRun run = runTweetvox({}, {"--save=run.opus"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  auto saved = testing_support::readSavedAudio(work().path() / "run.opus");
  ASSERT_EQ(saved.Problem, "");
  ASSERT_EQ(saved.Chapters.size(), 2u);

  // The same texts, each voice writing its own files.
  const fs::path own = work().path() / "own";
  fs::create_directory(own);
  std::ofstream(work().path() / ".festivalrc")
      << "(Parameter.set 'Audio_Method 'Audio_Command)\n"
         "(Parameter.set 'Audio_Required_Format 'riff)\n"
         "(Parameter.set 'Audio_Command \"cp $FILE $(mktemp "
      << own.string() << "/XXXXXX.wav)\")\n";
  for (const char* text : {"alice: the quick brown fox jumps", "That's all"}) {
    auto spoken = testing_support::runProcess(
        ProcessSpec{.Program = *festival,
                    .Args = {"--tts"},
                    .Stdin = ChildStream::Pipe,
                    .Environment = environmentWith({"HOME=" + work().path().string()})},
        text);
    ASSERT_TRUE(spoken && spoken.value().succeeded());
  }
  auto spoken = testing_support::runProcess(
      ProcessSpec{.Program = *espeak,
                  .Args = {"-v", "es", "-b", "1", "-w", (own / "es.wav").string(),
                           "ana: hola a todos"}});
  ASSERT_TRUE(spoken && spoken.value().succeeded());
  double seconds = 0;
  for (const auto& wav : fs::directory_iterator(own))
    seconds += testing_support::readSavedAudio(wav.path()).Seconds;
  EXPECT_GT(seconds, 2.0);
  EXPECT_NEAR(saved.Seconds, seconds, seconds * 0.03);
  // The second post begins after the first one's words.
  EXPECT_GT(saved.Chapters[1].Start, 1.0);
  EXPECT_LT(saved.Chapters[1].Start, saved.Seconds - 1.0);
}

// The feed as a podcast app reads it: parsed as XML by Python's own parser,
// each item's enclosure, length and duration.
json readFeed(const fs::path& feed) {
  const char* reader = R"(
import json, sys, xml.etree.ElementTree as ET
channel = ET.parse(sys.argv[1]).getroot().find("channel")
items = [{"title": i.findtext("title"), "date": i.findtext("pubDate"),
          "url": i.find("enclosure").get("url"),
          "length": int(i.find("enclosure").get("length")),
          "type": i.find("enclosure").get("type"),
          "duration": i.findtext("{http://www.itunes.com/dtds/podcast-1.0.dtd}duration")}
         for i in channel.findall("item")]
print(json.dumps({"title": channel.findtext("title"), "items": items}))
)";
  auto read = testing_support::runProcess(ProcessSpec{.Program = "/usr/bin/python3",
                                                      .Args = {"-c", reader, feed.string()},
                                                      .Stdout = ChildStream::Pipe,
                                                      .Stderr = ChildStream::Pipe});
  EXPECT_TRUE(read && read.value().succeeded()) << (read ? read.value().Err : read.error());
  if (!read || !read.value().succeeded()) return json::object();
  return json::parse(read.value().Out);
}

TEST_F(E2ETest, KeepsAPodcastOfTheNewestRuns) {
  writeScript(work().path() / "bin/festival", kWritingFestival);
  writeScript(work().path() / "readCa.sh", kWritingReadCa);
  api().setCase("default", {{"status", 200}, {"body", kThreePosts}});
  const fs::path pod = work().path() / "pod";
  fs::create_directory(pod);
  // What is not the program's: a file of the listener's, a link with an
  // episode's name, and an episode of the program's from long ago.
  std::ofstream(pod / "notes.txt") << "mine\n";
  fs::create_symlink("notes.txt", pod / "tweetvox-2000-01-01-000000.mp3");
  std::ofstream(pod / "tweetvox-2000-01-02-000000.mp3") << "old";
  std::vector<std::string> episodes;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TweetvoxRun ran = runTweetvox({}, {"--podcast=pod", "--keep=2"});
    ASSERT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
    json feed = readFeed(pod / "feed.xml");
    EXPECT_EQ(feed["title"], "tweetvox");
    ASSERT_EQ(feed["items"].size(), 2u) << feed.dump();
    // Newest first; each enclosure a file beside the feed, as long as it says.
    const json& newest = feed["items"][0];
    episodes.push_back(newest["url"]);
    EXPECT_EQ(newest["type"], "audio/mpeg");
    EXPECT_EQ(newest["duration"], "00:00:02");
    EXPECT_TRUE(newest["title"].get<std::string>().starts_with("tweetvox, "));
    EXPECT_TRUE(newest["date"].get<std::string>().ends_with(" GMT"));
    for (const json& item : feed["items"]) {
      fs::path file = pod / item["url"].get<std::string>();
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
      EXPECT_EQ(item["length"].get<std::uintmax_t>(), fs::file_size(file));
    }
    auto saved = testing_support::readSavedAudio(pod / episodes.back());
    EXPECT_EQ(saved.Chapters.size(), 3u);
    EXPECT_EQ(feed["items"][1]["url"],
              run == 1 ? "tweetvox-2000-01-02-000000.mp3" : episodes[episodes.size() - 2]);
  }
  // The oldest two episodes have gone, and only they.
  std::vector<std::string> left = {"feed.xml", "notes.txt", "tweetvox-2000-01-01-000000.mp3",
                                   episodes[1], episodes[2]};
  std::ranges::sort(left);
  EXPECT_EQ(filesIn(pod), left);
  EXPECT_EQ(readFile(pod / "notes.txt"), "mine\n");
}

// The demo, with no account, is an episode like any run.
TEST_F(E2ETest, AddsTheDemoToAPodcast) {
  writeScript(work().path() / "bin/festival", kWritingFestival);
  writeScript(work().path() / "readCa.sh", kWritingReadCa);
  fs::remove(work().path() / "twitterConfig.json");
  TweetvoxRun run = runTweetvox({}, {"--demo", "--podcast=pod"});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json feed = readFeed(work().path() / "pod/feed.xml");
  ASSERT_EQ(feed["items"].size(), 1u) << feed.dump();
  auto saved = testing_support::readSavedAudio(work().path() / "pod" /
                                               feed["items"][0]["url"].get<std::string>());
  ASSERT_EQ(saved.Problem, "");
  EXPECT_GE(saved.Chapters.size(), 8u);
}

TEST_F(E2ETest, LeavesAPodcastFolderThatIsNotItsOwnAlone) {
  api().setCase("default", {{"status", 200}, {"body", kThreePosts}});
  const fs::path pod = work().path() / "pod";
  fs::create_directory(pod);
  std::ofstream(pod / "feed.xml") << "<rss><channel><title>my own</title></channel></rss>\n";
  std::size_t before = api().requests("default").size();
  TweetvoxRun run = runTweetvox({}, {"--podcast=pod"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "error: pod/feed.xml: not a feed of tweetvox's; nothing in the folder "
                     "is touched\n");
  EXPECT_EQ(filesIn(pod), std::vector<std::string>{"feed.xml"});

  fs::remove(pod / "feed.xml");
  if (::chown(pod.c_str(), 4242, 4242) == 0) {
    run = runTweetvox({}, {"--podcast=pod"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "error: pod: owned by another user (uid 4242); nothing in it is "
                       "touched\n");
    EXPECT_TRUE(filesIn(pod).empty());
  }
  EXPECT_EQ(api().requests("default").size(), before);
}

// The browser that xdg-open would start, given `flags` (see the script).
void useStandInBrowser(const fs::path& bin, const std::string& flags = "") {
  writeScript(bin / "xdg-open",
              "#!/bin/bash\nexec /usr/bin/python3 " +
                  (testing_support::sourceDir() / "tests/stand_in_browser.py").string() +
                  " " + flags + " \"$@\"\n");
}

// What the stand-in browser saw, once it has written it down: it may still
// be reading its page when tweetvox ends, and the file is there before its
// line is.
json browserLog(const fs::path& dir) {
  const fs::path log = dir / "browser.log";
  std::string seen;
  for (int i = 0; i < 3000 * slowness() && !(seen = readFile(log)).ends_with('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!seen.ends_with('\n')) return json{};
  return json::parse(seen);
}

std::string signInAddressStart() {
  return std::string("https://x.com/i/oauth2/authorize?response_type=code&client_id=") +
         kClientId +
         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8754%2Fcallback"
         "&scope=tweet.read%20users.read%20bookmark.read%20offline.access&state=";
}

std::string signInLines(const std::string& address) {
  return "Open this address in a browser, sign in to the account and allow the app:\n" +
         address +
         "\nWaiting for the browser to come back to http://127.0.0.1:8754/callback (at most "
         "5 minutes; q stops).\n";
}

TEST_F(SignedInE2ETest, SignsInWithOneCommandAndAClickThenReadsAndSignsOut) {
  useStandInBrowser(work().path() / "bin");
  TweetvoxRun run = runTweetvox({}, {"--sign-in", std::string("--client-id=") + kClientId});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  json browser = browserLog(work().path());
  ASSERT_EQ(browser["args"].size(), 1u) << browser;
  const std::string address = browser["args"][0];
  EXPECT_TRUE(address.starts_with(signInAddressStart())) << address;
  EXPECT_NE(address.find("&code_challenge_method=S256"), std::string::npos) << address;
  EXPECT_EQ(run.out, signInLines(address) + "Signed in; the tokens are kept in " +
                         tokenPath().string() + ".\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.festivalLog,
            std::string("Allow tweetvox in your browser; the address is on the screen") +
                '\0' + "Signed in" + '\0');
  EXPECT_EQ(browser["status"], 200);
  EXPECT_NE(browser["page"].get<std::string>().find(
                "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>tweetvox</title>"
                "</head><body><p>tweetvox is signed in. You may close this page.</p>"),
            std::string::npos)
      << browser["page"];
  std::vector<std::string> did;
  for (const json& request : authServer().requests()) did.push_back(request["did"]);
  // The code's verifier, checked by oauthlib against the challenge.
  EXPECT_EQ(did, (std::vector<std::string>{"sent back a code", "granted for a code"}));
  EXPECT_EQ(fs::status(tokenDir()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(tokenPath()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string kept = readFile(tokenPath());
  EXPECT_NE(kept.find("\nuser-id " + testing_support::kV2UserId + "\n"), std::string::npos);
  std::string accessToken = kept.substr(kept.find("access-token ") + 13);
  accessToken = accessToken.substr(0, accessToken.find('\n'));

  // A later run reads the timeline with them, and shows no token.
  run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, signedInLines() + cyanLine("ana: signed in") + greenLine("en"));
  EXPECT_EQ(api().requests("default").back()["headers"]["Authorization"],
            "Bearer " + accessToken);

  authServer().clearRequests();
  run = runTweetvox({}, {"--sign-out"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, "Signed out: the tokens are revoked and forgotten.\n");
  EXPECT_EQ(run.festivalLog, std::string("Signed out") + '\0');
  did.clear();
  for (const json& request : authServer().requests()) did.push_back(request["did"]);
  EXPECT_EQ(did, (std::vector<std::string>{"revoked refresh_token", "revoked access_token"}));
  EXPECT_FALSE(fs::exists(tokenPath()));
  run = runTweetvox();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(run.out.starts_with(kBannerLine + "error: twitterConfig.json: ")) << run.out;
}

TEST_F(SignedInE2ETest, KeepsNothingFromARedirectThatIsNotThisSignInsOwn) {
  struct Case {
    const char* name;
    json settings;  // beyond the client id
    std::string browserFlags;
    std::string why;
    int pageStatus;
  };
  const Case cases[] = {
      {"another state", {{"redirect_state", "not-this-one"}}, "",
       "the redirect brought another sign-in's state", 400},
      {"the listener refused the app", {{"authorize_error", "access_denied"}}, "",
       "the service did not let tweetvox in (access_denied)", 400},
      // The first request decides: the browser comes to a closed port.
      {"another program's request first", json::object(), "--intruder",
       "the redirect brought another sign-in's state", 0},
      {"a token answer that is no grant",
       {{"token_answer", {{"status", 200}, {"body", R"({"token_type":"bearer"})"}}}}, "",
       "the service's answer is not a grant of tokens", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json settings = c.settings;
    settings["client_id"] = kClientId;
    authServer().setSettings(settings);
    useStandInBrowser(work().path() / "bin", c.browserFlags);
    fs::remove(work().path() / "browser.log");
    TweetvoxRun run =
        runTweetvox({}, {"--sign-in", std::string("--client-id=") + kClientId});
    EXPECT_EQ(run.exitStatus, 1);
    json browser = browserLog(work().path());
    ASSERT_FALSE(browser.is_null());
    EXPECT_EQ(run.out, signInLines(browser["args"].back()) + "error: the sign-in failed: " +
                           c.why + "\n");
    EXPECT_EQ(run.festivalLog,
              std::string("Allow tweetvox in your browser; the address is on the screen") +
                  '\0' + "The sign-in failed" + '\0');
    EXPECT_EQ(browser["status"], c.pageStatus) << browser;
    EXPECT_FALSE(fs::exists(tokenPath()));
  }
}

TEST_F(SignedInE2ETest, TakesNoSecondRequest) {
  useStandInBrowser(work().path() / "bin", "--again");
  TweetvoxRun run = runTweetvox({}, {"--sign-in", std::string("--client-id=") + kClientId});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  json browser = browserLog(work().path());
  EXPECT_EQ(browser["status"], 200);
  // The port is closed once the redirect has come.
  EXPECT_EQ(browser["again"][0], 0) << browser;
  EXPECT_TRUE(fs::exists(tokenPath()));
}

TEST_F(SignedInE2ETest, StopsWaitingForTheBrowserOnQ) {
  // A browser that never comes back.
  writeScript(work().path() / "bin/xdg-open", "#!/bin/bash\nexit 0\n");
  TerminalRun run(
      tweetvoxSpec({}, {"--sign-in", std::string("--client-id=") + kClientId}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(within(10 * slowness(), [&] {
    return run.screen().find("q stops") != std::string::npos;
  }));
  run.type("q");
  auto status = run.waitForEnd(5 * slowness());
  ASSERT_TRUE(status) << "still waiting after q";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(run.screen().find("error: the sign-in failed: stopped before the browser came "
                              "back"),
            std::string::npos)
      << run.screen();
  EXPECT_FALSE(fs::exists(tokenPath()));
}


TEST_F(SignedInE2ETest, ReadsTheAccountsBookmarksWithItsTokensAlone) {
  fs::create_directories(tokenDir());
  fs::permissions(tokenDir(), fs::perms::owner_all);
  std::ofstream(tokenPath()) << "tweetvox sign-in 1\nclient-id " << kClientId
                             << "\naccess-token A-live\nrefresh-token R-seed\nuser-id "
                             << testing_support::kV2UserId << "\nexpires-at 4102444800\n";
  ::chmod(tokenPath().c_str(), 0600);
  const std::string bookmarks = "2/users/" + testing_support::kV2UserId + "/bookmarks";
  api().setCase("default",
                {{"bearer", {{"tokens", {"A-live"}}}},
                 {"paths",
                  {{bookmarks,
                    {{"status", 200},
                     {"body", testing_support::testData("v2-bookmarks-tweepy.json")}}}}}});
  TweetvoxRun run = runTweetvox({}, {"--bookmarks"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("Bookmark this! \n\nToday we are launching new Bookmark endpoints"),
            std::string::npos)
      << run.out;
  auto requests = api().requests("default");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["api_path"], bookmarks);
  EXPECT_TRUE(requests[0]["query"].get<std::string>().starts_with(
      "max_results=50&tweet.fields="))
      << requests[0]["query"];
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer A-live");

  // The four keys reach no bookmarks: nothing is asked.
  work().write("twitterConfig.json", kCredentialsFile);
  run = runTweetvox({}, {"--bookmarks"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBannerLine + kProgressLines +
                         "error: --bookmarks needs an account signed in with tweetvox "
                         "--sign-in: the service serves your bookmarks to OAuth 2.0 user "
                         "tokens alone\n");
  EXPECT_EQ(api().requests("default").size(), 1u);
}

// The demo needs no account and makes no request: every language of its
// sample timeline reaches its voice, and a saved answer of either API is
// read the same way, through the decoders of an answer.
TEST_F(E2ETest, PlaysTheDemoAndSavedAnswersWithNoAccountAndNoRequest) {
  fs::remove(work().path() / "twitterConfig.json");
  // readCa.sh as it is given each post: its language, then its text.
  writeScript(work().path() / "readCa.sh", "printf '[%s] %s' \"$TWEETVOX_LANG\" \"$1\"\n");
  const std::size_t before = api().requests("default").size();

  TweetvoxRun demo = runTweetvox({}, {"--demo"});
  EXPECT_EQ(demo.exitStatus, 0) << demo.out;
  EXPECT_EQ(demo.err, "");
  EXPECT_TRUE(demo.out.starts_with(
      "This is the demo: a sample timeline, read with no account and no request\n"))
      << demo.out;
  // The English posts, and the quote in Catalan by its own voice.
  EXPECT_NE(demo.festivalLog.find("tweetvox demo: Good morning"), std::string::npos)
      << demo.festivalLog;
  EXPECT_NE(demo.festivalLog.find("a link to cstr.ed.ac.uk"), std::string::npos)
      << demo.festivalLog;
  for (const char* lang : {"pt", "ar", "ja", "de", "es", "fr", "ca"}) {
    EXPECT_NE(demo.out.find("[" + std::string(lang) + "] "), std::string::npos)
        << lang << "\n"
        << demo.out;
  }
  EXPECT_NE(demo.out.find("[fr] claire lyon: "), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("Des \u00e9tals de fruits"), std::string::npos) << demo.out;
  // Japanese in kana, which its voice reads.
  EXPECT_NE(demo.out.find("\u3055\u3080\u3044\u3067\u3059\u306d", demo.out.find("[ja] ")),
            std::string::npos)
      << demo.out;

  struct Case {
    const char* name;
    std::string file;  // in the work folder
    int status;
    std::string shown;  // a line the output holds
  };
  const fs::path data = testing_support::sourceDir() / "tests/data";
  fs::copy_file(data / "v1-home-timeline-tweepy.json", work().path() / "v1.json");
  fs::copy_file(data / "v2-timeline-twittered.json", work().path() / "v2.json");
  ASSERT_EQ(::mkfifo((work().path() / "fifo").c_str(), 0600), 0);
  work().write("garbage.json", "\x1b[2J{\"data\": 5}");
  const Case cases[] = {
      {"a saved answer of API v1.1", "v1.json", 0,
       cyanLine("YouTube: A solid case for napping at work tomorrow. "
                "http://t.co/YgMWdT85Uh http://t.co/4G4vLeyWEw")},
      {"a saved answer of API v2", "v2.json", 0, "TwitterDev: "},
      // Opened without blocking, and refused before a byte is read.
      {"a FIFO", "fifo", 1, "error: fifo: not a regular file\n"},
      {"no timeline", "garbage.json", 1,
       "error: garbage.json: not a timeline of API v1.1 or v2\n"},
      {"no file", "missing.json", 1, "error: missing.json: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TweetvoxRun run = runTweetvox({}, {"--from=" + c.file});
    EXPECT_EQ(run.exitStatus, c.status) << run.out;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("connecting"), std::string::npos) << run.out;
  }
  EXPECT_EQ(api().requests("default").size(), before);
  work().write("twitterConfig.json", kCredentialsFile);
  writeScript(work().path() / "readCa.sh", kReadCaStandIn);
}

// The header lines a run showed, in order, the banner left out.
std::vector<std::string> headersShown(const std::string& out) {
  std::vector<std::string> headers;
  const std::string start = "\x1b[36;1m";
  for (std::size_t at = out.find(start); at != std::string::npos;
       at = out.find(start, at + 1)) {
    std::size_t from = at + start.size();
    headers.push_back(out.substr(from, out.find("\n\x1b[0m", from) - from));
  }
  if (!headers.empty()) headers.erase(headers.begin());
  return headers;
}

std::vector<std::string> alicesPosts(int first, int last, int step = 1) {
  std::vector<std::string> headers;
  for (int n = first; step > 0 ? n <= last : n >= last; n += step)
    headers.push_back("alice: post " + std::to_string(n));
  return headers;
}

// Each source, as the shipped program reads it from the service: the
// requests it makes, in order, and what is shown and heard, in order.
TEST_F(E2ETest, HearsEachSourceInItsOrder) {
  using testing_support::kV2UserId;
  const std::string mentions = "2/users/" + kV2UserId + "/mentions";
  const std::string search = "2/tweets/search/recent";
  const std::string recordedMentions =
      readFile(testing_support::sourceDir() / "tests/data/v2-mentions-tweepy.json");
  const std::string recordedSearch =
      readFile(testing_support::sourceDir() / "tests/data/v2-search-recent-tweepy.json");
  const json me = {{"status", 200},
                   {"body", R"({"data":{"id":")" + kV2UserId + R"(","username":"me"}})"}};
  // As the service sent them, with its rate limit.
  const json recordedHeaders = {{"x-rate-limit-limit", "450"},
                                {"x-rate-limit-remaining", "448"},
                                {"x-rate-limit-reset", "1665183228"}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    json service;                       // the case
    std::vector<std::string> requests;  // the API's paths, in order
    std::vector<std::string> headers;   // shown, in order
    std::string query = "";             // in one of the requests' queries
  };
  const Case cases[] = {
      {"mentions, a recorded answer, its next page asked for",
       {"--mentions"},
       {{"status", 404},
        {"body", "{}"},
        {"paths",
         {{"2/users/me", me},
          {mentions,
           {{"status", 200},
            {"body", recordedMentions},
            {"headers", recordedHeaders}}}}}},
       {"2/users/me", mentions, mentions},
       {": @Twitter @TwitterSupport this is my ENTIRE feed, why do you think i want "
        "this. respond to my ticket. https://t.co/W5GxALkkZd",
        ": @Twitter make \U0001F928 an available reaction emoji in dms",
        ": @twitter bring back minimized playback for video"},
       "pagination_token=7140dibdnow9c7btw423i3sy3u5zupmkcpofxcsmxj48j"},
      {"a search, a recorded answer",
       {"--search=tweepy"},
       {{"status", 404},
        {"body", "{}"},
        {"paths", {{search, {{"status", 200}, {"body", recordedSearch}}}}}},
       {search, search},
       {": 2022-10-07 22:42:12.637103 tweepy", ": 2022-10-07 22:40:12.640354 tweepy",
        ": 2022-10-07 22:38:12.636554 tweepy"},
       "query=tweepy&max_results=50"},
      {"a list, newest first",
       {"--list=84839422", "--max=5"},
       {{"timeline", {{"lists", {{"84839422", followedPosts(1, 8)}}}}}},
       {"2/lists/84839422/tweets"},
       alicesPosts(8, 4, -1)},
      {"a thread, oldest first, from its first post",
       {"--thread=103"},
       {{"timeline", {{"others", threadPosts(100, 100, 104)}}}},
       {"2/tweets/103", "2/tweets/100", search},
       {"bob: part 100", "bob: part 101", "bob: part 102", "bob: part 103",
        "bob: part 104"},
       "query=conversation_id%3A100&max_results=50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work().path() / "state");
    api().setCase("default", c.service);
    std::size_t before = api().requests("default").size();
    TweetvoxRun run = runTweetvox({}, c.args);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(kBannerLine + kProgressLines)) << run.out;
    EXPECT_EQ(headersShown(run.out), c.headers) << run.out;
    auto requests = api().requests("default");
    std::vector<std::string> paths;
    for (std::size_t i = before; i < requests.size(); ++i) {
      paths.push_back(requests[i]["api_path"]);
      EXPECT_TRUE(requests[i]["signature_valid"]) << requests[i].dump(2);
      EXPECT_EQ(requests[i]["headers"]["Host"], "api.twitter.com");
    }
    EXPECT_EQ(paths, c.requests);
    EXPECT_TRUE(std::any_of(
        requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
        [&](const json& r) {
          return r["query"].get<std::string>().find(c.query) != std::string::npos;
        }))
        << c.query;
    // Heard as the timeline is: each post in turn, then the end.
    std::size_t heard = 0;
    for (const std::string& header : c.headers) {
      if (header.starts_with("bob: ") || header.starts_with("alice: ")) {
        std::size_t at =
            run.festivalLog.find(header.substr(header.find(": ") + 2), heard);
        EXPECT_NE(at, std::string::npos) << header << "\n" << run.festivalLog;
        heard = at == std::string::npos ? heard : at;
      }
    }
    EXPECT_TRUE(run.festivalLog.ends_with(std::string("That's all") + '\0'))
        << run.festivalLog;
  }
}

// "--new" keeps a place for each source, and hears what is new oldest
// first: a run of the mentions neither
// moves the timeline's place nor reads after it, and each source's next
// run starts after its own.
TEST_F(E2ETest, KeepsThePlaceOfEachSourceApart) {
  const fs::path stateFile =
      work().path() / "state/tweetvox" /
      "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  const json timeline = {{"posts", followedPosts(1, 3)},
                         {"mentions", followedPosts(50, 52)},
                         {"lists", {{"7", followedPosts(20, 24)}}}};
  api().setCase("default", {{"timeline", timeline}});
  auto lastQuery = [] {
    return api().requests("default").back()["query"].get<std::string>();
  };

  TweetvoxRun home = runTweetvox({}, {"--new"});
  EXPECT_EQ(headersShown(home.out), alicesPosts(1, 3));
  EXPECT_EQ(readFile(stateFile), "3\n");

  TweetvoxRun heard = runTweetvox({}, {"--new", "--mentions"});
  EXPECT_EQ(heard.err, "");
  EXPECT_EQ(headersShown(heard.out), alicesPosts(50, 52));
  EXPECT_EQ(readFile(stateFile),
            "tweetvox state 3\nnewest-heard 3\nuser-id 2244994945\n"
            "newest-heard-in mentions 52\n");

  TweetvoxRun list = runTweetvox({}, {"--new", "--list=7"});
  EXPECT_EQ(headersShown(list.out), alicesPosts(20, 24));
  EXPECT_EQ(lastQuery().find("since_id"), std::string::npos) << lastQuery();

  // Each starts after its own place: the mentions' without asking users/me.
  std::size_t before = api().requests("default").size();
  TweetvoxRun again = runTweetvox({}, {"--new", "--mentions"});
  EXPECT_EQ(again.out, kBannerLine + kProgressLines + "no new tweets\n");
  EXPECT_EQ(api().requests("default").size(), before + 1);
  EXPECT_TRUE(lastQuery().ends_with("&since_id=52")) << lastQuery();
  TweetvoxRun listAgain = runTweetvox({}, {"--new", "--list=7"});
  EXPECT_EQ(listAgain.out, kBannerLine + kProgressLines + "no new tweets\n");
  TweetvoxRun homeAgain = runTweetvox({}, {"--new"});
  EXPECT_EQ(homeAgain.out, kBannerLine + kProgressLines + "no new tweets\n");
  EXPECT_TRUE(lastQuery().ends_with("&since_id=3")) << lastQuery();
  EXPECT_EQ(readFile(stateFile),
            "tweetvox state 3\nnewest-heard 3\nuser-id 2244994945\n"
            "newest-heard-in mentions 52\nnewest-heard-in list-7 24\n");
}

// A list followed as it grows: its endpoint takes no since_id, so what was
// heard is left out by tweetvox itself, and each new post is heard once.
TEST_F(E2ETest, FollowsAListAsItGrows) {
  const fs::path stateFile =
      work().path() / "state/tweetvox" /
      "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";
  json posts = followedPosts(1, 2);
  for (const json& post : followedPosts(3, 4, 2)) posts.push_back(post);
  for (const json& post : followedPosts(5, 5, 4)) posts.push_back(post);
  api().setCase("default", {{"timeline",
                             {{"lists", {{"42", posts}}},
                              {"rate_limit", {{"limit", 100000}, {"window", 900}}}}}});
  std::size_t before = api().requests("default").size();
  auto child = startTweetvox({}, {"--list=42", "--follow", "--every=0.05"});
  ASSERT_TRUE(child) << child.error();
  bool reached = within(20 * slowness(), [&] {
    return api().requests("default").size() >= before + 4 && fs::exists(stateFile) &&
           readFile(stateFile).find("newest-heard-in list-42 5\n") != std::string::npos;
  });
  ASSERT_EQ(::kill(child.value().pid(), SIGTERM), 0);
  TweetvoxRun run = finishTweetvox(child.value());
  EXPECT_TRUE(reached) << run.out << readFile(stateFile);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(withoutWaitingLines(run.out),
            kBannerLine + kProgressLines + shownPosts(2, 1, -1) + "2 new posts\n" +
                shownPosts(3, 4) + "1 new post\n" + shownPosts(5, 5));
  auto requests = api().requests("default");
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["api_path"], "2/lists/42/tweets");
    EXPECT_EQ(requests[i]["query"].get<std::string>().find("since_id"),
              std::string::npos);
    EXPECT_TRUE(requests[i]["signature_valid"]);
  }
}

// What the service keeps, and what it will not give: a thread older than
// its search reaches says so and is heard as far as it goes; a source the
// app's access does not include is one line and status 1, following or
// not; a source's argument that cannot be one is refused before any
// request.
TEST_F(E2ETest, SaysWhatASourceCannotGive) {
  using testing_support::kV2UserId;
  const double eightDays = 8 * 24 * 3600;
  api().setCase("default",
                {{"timeline", {{"others", threadPosts(100, 100, 101, eightDays)}}}});
  TweetvoxRun old = runTweetvox({}, {"--thread=100"});
  EXPECT_EQ(old.exitStatus, 0);
  EXPECT_EQ(old.out, kBannerLine + kProgressLines +
                         std::string(kThreadBeyondReachNotice) + "\n" +
                         cyanLine("bob: part 100") + greenLine("en") +
                         cyanLine("bob: part 101") + greenLine("en"));
  // Beside a screen reader it is said, not printed.
  {
    testing_support::StandInSpeechDaemon daemon;
    TweetvoxRun beside = runTweetvox({"SPEECHD_ADDRESS=" + daemon.address()},
                                     {"--thread=100", "--speech-dispatcher"});
    EXPECT_EQ(beside.exitStatus, 0) << beside.err;
    EXPECT_EQ(beside.out.find("this thread began"), std::string::npos) << beside.out;
    EXPECT_NE(daemon.received().find("SPEAK\r\nThis thread began more than 7 days ago; "
                                     "only its replies of the last 7 days are heard"),
              std::string::npos)
        << daemon.received();
  }

  const std::string notEnrolled =
      readFile(testing_support::sourceDir() / "tests/data/v2-client-not-enrolled.json");
  api().setCase(
      "default",
      {{"timeline",
        {{"refuse_sources", {{"2/users/" + kV2UserId + "/mentions", notEnrolled}}}}}});
  const std::string refusal =
      "error: this app's access does not include your mentions: twitter api answered "
      "403: When authenticating requests to the Twitter API v2 endpoints, you must "
      "use "
      "keys and tokens from a Twitter developer App that is attached to a Project. "
      "You "
      "can create a project via the developer portal.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--mentions"},
        std::vector<std::string>{"--mentions", "--follow", "--every=0.05"}}) {
    SCOPED_TRACE(args.size());
    TweetvoxRun refused = runTweetvox({}, args);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.out, kBannerLine + kProgressLines + refusal);
    EXPECT_EQ(refused.festivalLog, std::string("The service refused the request") + '\0');
  }

  std::size_t before = api().requests("default").size();
  for (const char* arg :
       {"--list=my-list", "--thread=0123", "--search=", "--mentions --search=x"}) {
    SCOPED_TRACE(arg);
    std::vector<std::string> args;
    std::istringstream words(arg);
    for (std::string word; words >> word;) args.push_back(word);
    if (std::string_view(arg) == "--search=") args = {"--search="};
    TweetvoxRun bad = runTweetvox({}, args);
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.starts_with("tweetvox: ")) << bad.err;
  }
  EXPECT_EQ(api().requests("default").size(), before);
}

}  // namespace

int main(int argc, char** argv) {
  // As in tweetvox's own main: a child that stops reading shows as EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  testing_support::clearProgramVariables();
  // Kept before GoogleTest takes its own flags out of argv, so that the run
  // inside the namespace gets them too.
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool listing = std::ranges::find(args, "--gtest_list_tests") != args.end();
  testing::InitGoogleTest(&argc, argv);
  if (!listing) {
    if (namespaceDir().empty()) {
      namespaceProblem() = reexecInNamespace(args);
    } else if (const char* problem = std::getenv(kNamespaceProblem)) {
      namespaceProblem() = problem;
    }
  }
  int status = RUN_ALL_TESTS();
  if (!namespaceDir().empty()) {
    std::error_code ignored;
    fs::remove_all(namespaceDir(), ignored);
  }
  return status;
}
