#include "service/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "system/termination.hpp"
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

// A termination signal ends a transfer that would otherwise wait minutes
// for a server that never answers.
TEST(HttpTest, ATerminationSignalCutsATransferShort) {
  testing_support::FakeTwitterApi& api = testing_support::FakeTwitterApi::instance();
  api.setCase("stalls", {{"stall", true}});
  ApiEndpoint endpoint = api.endpoint("stalls");
  endpoint.Connection.StallTimeout = std::chrono::seconds(300);
  TerminationForwarding forwarding;
  auto signaller = Child::spawn(
      ProcessSpec{.Program = "/bin/bash", .Args = {"-c", "sleep 1; kill -TERM $PPID"}});
  ASSERT_TRUE(signaller) << signaller.error();
  auto response = httpGet(HttpRequest{.Url = endpoint.BaseUrl + "1.1/statuses/x.json",
                                      .Connection = endpoint.Connection,
                                      .MaxBodyBytes = 1 << 20});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Callback aborted");
  EXPECT_EQ(pendingTermination(), SIGTERM);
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
