#include "service/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "test_support.hpp"

namespace {

// Allocations of this many bytes or more fail while a test says so.
std::atomic<std::size_t> failingAllocationSize{SIZE_MAX};

}  // namespace

// The address sanitizer's allocator is one that cannot be replaced: the
// libraries it serves would free what this one allocates.
#ifndef __SANITIZE_ADDRESS__
#define TWEETVOX_TEST_ALLOCATOR 1
// This test program's own allocator, so that a test can run out of memory.
void* operator new(std::size_t size) {
  if (size >= failingAllocationSize.load()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The compiler cannot tell that these pair with the `new` above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#pragma GCC diagnostic pop
#endif

namespace {

using testing_support::FakeTwitterApi;
using testing_support::ScopedEnv;

TEST(HttpTest, HidesTheUserInformationOfEveryUrl) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"libcurl's words for a proxy with a bad port",
       "Unsupported proxy syntax in 'http://bob:Pr0xyPassw0rd@127.0.0.1:99999'",
       "Unsupported proxy syntax in 'http://***@127.0.0.1:99999'"},
      {"a user without a password", "via https://bob@proxy:8080/ failed",
       "via https://***@proxy:8080/ failed"},
      {"an unescaped @, / and ? in the password", "socks5h://u:p@/?@ss@host:1080 down",
       "socks5h://***@host:1080 down"},
      {"a quote in a quoted password", "syntax in 'http://bob:S3c'ret@127.0.0.1:99999'",
       "syntax in 'http://***@127.0.0.1:99999'"},
      {"a space and quotes in an unquoted password", "via http://bob:a 'b\" c@h:1 down",
       "via http://***@h:1 down"},
      {"a line feed in the password", "in 'http://bob:a\nb@h'", "in 'http://***@h'"},
      {"two URLs", "http://a:b@one and http://c:d@two",
       "http://***@one and http://***@two"},
      {"a URL at the very end", "proxy http://x:y@h", "proxy http://***@h"},
      {"no user information", "Could not resolve proxy: proxy.example:3128",
       "Could not resolve proxy: proxy.example:3128"},
      {"no scheme", "Unsupported proxy syntax in 'bob:pw@127.0.0.1:99999'",
       "Unsupported proxy syntax in '***@127.0.0.1:99999'"},
      {"no scheme and a quote in the password", "syntax in 'bob:S3c'ret@127.0.0.1:99999'",
       "syntax in '***@127.0.0.1:99999'"},
      {"no scheme, no quotes", "proxy bob:pw@host down", "proxy ***@host down"},
      {"a space in a quoted password", "syntax in 'http://bob:p w@127.0.0.1:99999' here",
       "syntax in 'http://***@127.0.0.1:99999' here"},
      {"an unclosed quote", "in 'http://u:p@h", "in 'http://***@h"},
      {"quotes around nothing", "'' and 'x'", "'' and 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactUserInfo(c.text), c.shown);
  }
}

// A cancel ends a transfer that would otherwise wait minutes for a server
// that never answers: the program is ending.
TEST(HttpTest, ACancelCutsATransferShort) {
  testing_support::FakeTwitterApi& api = testing_support::FakeTwitterApi::instance();
  api.setCase("stalls", {{"stall", true}});
  ApiEndpoint endpoint = api.endpoint("stalls");
  endpoint.Connection.StallTimeout = std::chrono::seconds(300);
  auto start = std::chrono::steady_clock::now();
  int asked = 0;
  endpoint.Connection.Cancelled = [&] {
    ++asked;
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(1);
  };
  auto response = httpGet(HttpRequest{.Url = endpoint.BaseUrl + "1.1/statuses/x.json",
                                      .Connection = endpoint.Connection,
                                      .MaxBodyBytes = 1 << 20});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Callback aborted");
  EXPECT_GE(asked, 2);
}

// libcurl names a proxy it cannot use in its own words; whatever the
// address holds, no piece of its password reaches the error.
TEST(HttpTest, NamesNoPieceOfAProxyPasswordInAnError) {
  const char* const proxies[] = {
      "http://bob:S3c'ret@127.0.0.1:99999",    // a quote, inside libcurl's quotes
      "bob:S3c'ret@127.0.0.1:99999",           // the same without a scheme
      "http://bob:S3c ret@127.0.0.1:99999",    // a space
      "http://bob:S3c://ret@127.0.0.1:99999",  // what looks like a second URL
      "http://bob:S3c\nret@127.0.0.1:99999",   // a line feed
      "http://bob:S3c@ret@127.0.0.1:99999",    // an unescaped @
      "gopher://bob:S3cret@127.0.0.1:3128",    // a scheme libcurl refuses
  };
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const std::string& name : testing_support::kProxyVariables) {
    cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  for (const char* proxy : proxies) {
    SCOPED_TRACE(proxy);
    ScopedEnv env("HTTPS_PROXY", proxy);
    auto response = httpGet({.Url = "https://127.0.0.1:1/", .MaxBodyBytes = 1});
    ASSERT_FALSE(response);
    for (const char* piece : {"S3c", "ret"}) {
      EXPECT_EQ(response.error().find(piece), std::string::npos) << response.error();
    }
    EXPECT_NE(response.error().find("***"), std::string::npos) << response.error();
  }
}

// Every proxy variable cleared, and HTTPS_PROXY set when `proxy` is.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::optional<std::string>& proxy) {
    for (const std::string& name : testing_support::kProxyVariables) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    if (proxy) cleared_.push_back(std::make_unique<ScopedEnv>("HTTPS_PROXY", *proxy));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// Trusting the authorities of a directory looked up by hash, as the system's
// are, is as strict as trusting those of a bundle: for the server and for
// an HTTPS proxy, only a certificate that one of them signed is accepted.
TEST(HttpTest, TrustsTheSameAuthoritiesFromABundleOrAHashedDirectory) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  const std::filesystem::path certs = api.caFile().parent_path();
  FakeTwitterApi impostor(
      testing_support::FakeApiOptions{.UntrustedCertificate = true, .CertsDir = certs});
  const nlohmann::json answer = {{"status", 200}, {"body", "[]"}};
  api.setCase("trusted", answer);
  impostor.setCase("trusted", answer);
  auto proxyFor = [&](const char* server) {
    return testing_support::LoopbackService(ProcessSpec{
        .Program = "/usr/bin/python3",
        .Args = {(testing_support::sourceDir() / "tests/connect_proxy.py").string(),
                 "--log", "/dev/null", "--cert",
                 (certs / (std::string(server) + ".pem")).string(), "--key",
                 (certs / (std::string(server) + ".key")).string()},
        .Stdout = ChildStream::Pipe,
        .Stderr = ChildStream::Inherit});
  };
  testing_support::LoopbackService trustedProxy = proxyFor("server");
  testing_support::LoopbackService untrustedProxy = proxyFor("untrusted-server");
  auto proxyUrl = [](const testing_support::LoopbackService& proxy) {
    return "https://127.0.0.1:" + std::to_string(proxy.port());
  };

  const ConnectionSettings bundle{.CaFile = (certs / "ca.pem").string()};
  const ConnectionSettings directory{.CaDirectory = (certs / "hashed").string()};
  const std::string refused =
      "SSL certificate problem: unable to get local issuer certificate";
  struct Case {
    const char* name;
    ConnectionSettings trust;
    int serverPort;
    std::optional<std::string> proxy;
    bool answered;
    std::string reason{};  // libcurl's, when refused
  };
  const Case cases[] = {
      {"bundle, trusted server", bundle, api.port(), std::nullopt, true},
      {"bundle, untrusted server", bundle, impostor.port(), std::nullopt, false, refused},
      {"directory, trusted server", directory, api.port(), std::nullopt, true},
      {"directory, untrusted server", directory, impostor.port(), std::nullopt, false,
       refused},
      {"bundle, trusted proxy", bundle, api.port(), proxyUrl(trustedProxy), true},
      {"bundle, untrusted proxy", bundle, api.port(), proxyUrl(untrustedProxy), false,
       refused},
      {"directory, trusted proxy", directory, api.port(), proxyUrl(trustedProxy), true},
      {"directory, untrusted proxy", directory, api.port(), proxyUrl(untrustedProxy),
       false, refused},
      // libcurl 7.88 names this refusal only as the tunnel's end.
      {"directory, untrusted server behind a trusted proxy", directory, impostor.port(),
       proxyUrl(trustedProxy), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment environment(c.proxy);
    auto response = httpGet(HttpRequest{
        .Url = "https://127.0.0.1:" + std::to_string(c.serverPort) + "/trusted/x.json",
        .Connection = c.trust,
        .MaxBodyBytes = 1 << 20});
    if (c.answered) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response.value().Status, 200);
    } else {
      ASSERT_FALSE(response);
      if (!c.reason.empty()) {
        EXPECT_EQ(response.error(), c.reason);
      }
    }
  }
  EXPECT_TRUE(impostor.requests("trusted").empty());
}

// The system's directory is used only when it holds certificates by hash:
// a directory of named files alone would trust nothing at all.
TEST(HttpTest, TellsADirectoryOfHashedCertificates) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool hashed;
  };
  const Case cases[] = {
      {"a hash link", {"ca.pem", "f56a6565.0"}, true},
      {"a second certificate of one hash", {"f56a6565.1"}, true},
      {"named certificates and a bundle only", {"ca.pem", "ca-certificates.crt"}, false},
      {"a revocation list's hash", {"f56a6565.r0"}, false},  // not a certificate
      {"no number after the dot", {"f56a6565."}, false},
      {"a hash in capitals", {"F56A6565.0"}, false},  // OpenSSL writes small letters
      {"a hash too short", {"f56a656.0"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    for (const std::string& file : c.files) dir.write(file, "");
    EXPECT_EQ(holdsHashedCertificates(dir.path()), c.hashed);
  }
  EXPECT_FALSE(holdsHashedCertificates("/nonexistent/tweetvox/certs"));
}

// Out of memory while libcurl hands over the answer: the transfer fails
// with a reason, and nothing is thrown through libcurl.
TEST(HttpTest, FailsWithAReasonWhenTheAnswerFindsNoMemory) {
#ifndef TWEETVOX_TEST_ALLOCATOR
  GTEST_SKIP() << "no allocator of the tests' own under the address sanitizer";
#endif
  FakeTwitterApi& api = FakeTwitterApi::instance();
  api.setCase("no-memory", {{"status", 200}, {"body", std::string(2 << 20, ' ')}});
  ApiEndpoint endpoint = api.endpoint("no-memory");
  HttpRequest request{.Url = endpoint.BaseUrl + "1.1/statuses/home_timeline.json",
                      .Connection = endpoint.Connection,
                      .MaxBodyBytes = 16 << 20};
  failingAllocationSize = 1 << 20;
  auto response = httpGet(request);
  failingAllocationSize = SIZE_MAX;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "out of memory");
}

}  // namespace
