#include "service/redirect_listener.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RedirectListenerTest, TakesTheCodeOnlyFromThisSignInsRedirect) {
  struct Case {
    const char* name;
    std::string request;
    std::string code;  // empty when there is none
    std::string error;
  };
  const std::string end = " HTTP/1.1\r\nHost: 127.0.0.1:8754\r\n\r\n";
  const Case cases[] = {
      {"the redirect", "GET /callback?state=st-1&code=Y29kZQ" + end, "Y29kZQ", ""},
      {"its members in another order", "GET /callback?code=c-2&state=st-1&x=1" + end,
       "c-2", ""},
      {"another sign-in's state", "GET /callback?state=st-2&code=c" + end, "",
       "the redirect brought another sign-in's state"},
      {"a state that only begins the same", "GET /callback?state=st-&code=c" + end, "",
       "the redirect brought another sign-in's state"},
      {"no state", "GET /callback?code=c" + end, "",
       "the redirect brought no state, so it is none of this sign-in's"},
      {"the service's refusal", "GET /callback?error=access_denied&state=st-1" + end, "",
       "the service did not let tweetvox in (access_denied)"},
      // Its words are not shown as they are.
      {"a refusal in other words", "GET /callback?error=%1B%5B2J&state=st-1" + end, "",
       "the service did not let tweetvox in (a refusal)"},
      {"a refusal with another's state", "GET /callback?error=access_denied&state=x" + end,
       "", "the redirect brought another sign-in's state"},
      {"no code", "GET /callback?state=st-1" + end, "", "the redirect brought no code"},
      {"a code that is no token", "GET /callback?state=st-1&code=a%20b" + end, "",
       "the redirect brought no code"},
      {"another address", "GET /favicon.ico" + end, "",
       "the browser came back to another address than the callback"},
      {"a longer path", "GET /callback/x?state=st-1&code=c" + end, "",
       "the browser came back to another address than the callback"},
      {"a POST", "POST /callback?state=st-1&code=c" + end, "",
       "the browser came back with a request that is no GET"},
      {"no HTTP", "hello\r\n\r\n", "", "the browser came back with a request that is no redirect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = codeOfRedirect(c.request, "st-1");
    if (c.code.empty()) {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error(), c.error);
    } else {
      ASSERT_TRUE(code) << code.error();
      EXPECT_EQ(code.value(), c.code);
    }
  }
}

}  // namespace
