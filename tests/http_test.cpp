#include "http.hpp"

#include <gtest/gtest.h>

#include "termination.hpp"
#include "test_support.hpp"

namespace {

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
      {"two URLs", "http://a:b@one and http://c:d@two",
       "http://***@one and http://***@two"},
      {"a URL at the very end", "proxy http://x:y@h", "proxy http://***@h"},
      {"no user information", "Could not resolve proxy: proxy.example:3128",
       "Could not resolve proxy: proxy.example:3128"},
      {"no scheme", "Unsupported proxy syntax in 'bob:pw@127.0.0.1:99999'",
       "Unsupported proxy syntax in '***@127.0.0.1:99999'"},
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

}  // namespace
