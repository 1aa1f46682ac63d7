#include "service/oauth2.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

// RFC 7636, appendix B: the 32 octets of a verifier, the verifier they
// make, and its S256 challenge.
TEST(Oauth2Test, MakesThePkceChallengeOfTheRfcsExample) {
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                  125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  std::string verifier = base64UrlEncode(
      std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  auto challenge = pkceChallenge(verifier);
  ASSERT_TRUE(challenge) << challenge.error();
  EXPECT_EQ(challenge.value(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Oauth2Test, MakesAFreshVerifierAndStateEachTime) {
  auto first = makePkce();
  auto second = makePkce();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first.value().Verifier.size(), 43u);
  EXPECT_NE(first.value().Verifier, second.value().Verifier);
  EXPECT_EQ(first.value().Challenge, pkceChallenge(first.value().Verifier).value());
  auto state = makeSignInState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state.value().size(), 22u);
  EXPECT_NE(state.value(), makeSignInState().value());
}

TEST(Oauth2Test, AsksForTheScopesAtTheAuthorizeAddress) {
  EXPECT_EQ(authorizeAddress({}, "Y2xpZW50", "http://127.0.0.1:8754/callback", "st-1",
                             "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
            "https://x.com/i/oauth2/authorize?response_type=code&client_id=Y2xpZW50"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8754%2Fcallback"
            "&scope=tweet.read%20users.read%20bookmark.read%20offline.access"
            "&state=st-1&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256");
}

TEST(Oauth2Test, TakesOnlyWhatTheTokenEndpointSends) {
  const std::string recorded = testing_support::testData("oauth2-refresh-answer.json");
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string error;  // empty for a grant
  };
  const std::string notAGrant = "the service's answer is not a grant of tokens";
  const Case cases[] = {
      {"the service's answer, as recorded", 200, recorded, ""},
      {"no refresh token", 200,
       R"({"token_type":"bearer","expires_in":7200,"access_token":"a"})", notAGrant},
      {"another kind of token", 200,
       R"({"token_type":"mac","expires_in":7200,"access_token":"a","refresh_token":"r"})",
       notAGrant},
      {"a lifetime that is not a number", 200,
       R"({"token_type":"bearer","expires_in":"7200","access_token":"a","refresh_token":"r"})",
       notAGrant},
      {"a lifetime already over", 200,
       R"({"token_type":"bearer","expires_in":0,"access_token":"a","refresh_token":"r"})",
       notAGrant},
      // It would end the header line, or the kept file's.
      {"a line feed in a token", 200,
       R"({"token_type":"bearer","expires_in":7200,"access_token":"a\nb","refresh_token":"r"})",
       notAGrant},
      {"a space in a token", 200,
       R"({"token_type":"bearer","expires_in":7200,"access_token":"a","refresh_token":"r s"})",
       notAGrant},
      {"not JSON", 200, "<html>", notAGrant},
      {"an array", 200, "[]", notAGrant},
      {"the service's refusal", 400,
       R"({"error":"invalid_grant","error_description":"Value passed for the token was invalid."})",
       "the service answered 400 with invalid_grant"},
      {"a refusal that names itself in other words", 400, R"({"error":"No <b>"})",
       "the service answered 400 with a refusal"},
      {"a page of its own", 503, "<html>", "the service answered 503 with a refusal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto grant = decodeTokenAnswer(c.status, c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(grant);
      EXPECT_EQ(grant.error(), c.error);
      continue;
    }
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(grant.value().AccessToken,
              "UTBtWXd11111111111111111111113TkRxWEdxdF9hVlQzOjE3MDUwNTMxNTg2ODE6MTowOmF0OjE");
    EXPECT_EQ(grant.value().RefreshToken,
              "TmttM11111111111111111MY2dkNy1EZklLNmxIT1111111111111111xNTg2ODI6MTowOnJ0OjE");
    EXPECT_EQ(grant.value().ExpiresIn, 7200);
  }
}

}  // namespace
