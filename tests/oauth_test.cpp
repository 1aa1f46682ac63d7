#include "service/oauth.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace {

using nlohmann::json;

json loadVectors(const std::string& file) {
  std::ifstream in(std::string(TWEETVOX_TEST_DATA) + "/" + file);
  return json::parse(in);
}

std::vector<Param> paramsOf(const json& list) {
  std::vector<Param> params;
  for (const json& pair : list) params.emplace_back(pair[0], pair[1]);
  return params;
}

// Whole signing cases: RFC 5849, OAuth Core 1.0, Twitter's documented example
// and the suites of several libraries (reserved, duplicate, non-ASCII names
// and values, odd method and host case, default ports).
TEST(OAuthTest, KnownAnswerSignatures) {
  for (const json& v : loadVectors("oauth1-hmac-sha1.json")) {
    SCOPED_TRACE(v["name"].get<std::string>());
    std::vector<Param> params = paramsOf(v["params"]);
    if (v.contains("expected_normalized_params")) {
      EXPECT_EQ(normalizedParameters(params), v["expected_normalized_params"]);
    }
    std::string base = signatureBaseString(v["method"].get<std::string>(),
                                           v["url"].get<std::string>(), params);
    EXPECT_EQ(base, v["expected_base_string"]);
    EXPECT_EQ(signingKey(v["consumer_secret"].get<std::string>(),
                         v["token_secret"].get<std::string>()),
              v["expected_signing_key"]);
    auto signature = hmacSha1Signature(base, v["consumer_secret"].get<std::string>(),
                                       v["token_secret"].get<std::string>());
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature.value(), v["expected_signature"]);
  }
}

TEST(OAuthTest, KnownAnswerEncodingAndNormalisation) {
  json vectors = loadVectors("oauth1-encoding.json");
  for (const json& v : vectors["percent_encoding"]) {
    SCOPED_TRACE("percent-encode " + v["input"].get<std::string>());
    EXPECT_EQ(percentEncode(v["input"].get<std::string>()), v["expected"]);
  }
  for (const json& v : vectors["parameter_normalization"]) {
    SCOPED_TRACE("normalise " + v["input_form_urlencoded"].get<std::string>());
    EXPECT_EQ(normalizedParameters(
                  formParameters(v["input_form_urlencoded"].get<std::string>())),
              v["expected"]);
  }
  for (const json& v : vectors["base_string"]) {
    SCOPED_TRACE("base string of " + v["request_url"].get<std::string>());
    EXPECT_EQ(signatureBaseString(v["method"].get<std::string>(),
                                  v["request_url"].get<std::string>(), {}),
              v["expected_base_string"]);
  }
  for (const json& v : vectors["base_string_uri"]) {
    SCOPED_TRACE("base string URI of " + v["request_url"].get<std::string>());
    EXPECT_EQ(baseStringUri(v["request_url"].get<std::string>()), v["expected"]);
  }
  for (const json& v : vectors["hmac_sha1_raw"]) {
    SCOPED_TRACE("raw HMAC under " + v["signing_key"].get<std::string>());
    auto signature = hmacSha1Signature(v["base_string"].get<std::string>(),
                                       v["consumer_secret"].get<std::string>(),
                                       v["token_secret"].get<std::string>());
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature.value(), v["expected_signature"]);
  }
}

TEST(OAuthTest, BaseStringUriKeepsOnlyNonDefaultPortsAndDropsQuery) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://api.twitter.com/1.1/statuses/home_timeline.json?count=50",
       "https://api.twitter.com/1.1/statuses/home_timeline.json"},
      {"HTTPS://API.Twitter.COM:443/1.1/", "https://api.twitter.com/1.1/"},
      {"https://127.0.0.1:8443/case/1.1/x.json?count=50#frag",
       "https://127.0.0.1:8443/case/1.1/x.json"},
      {"http://[::1]:80/a", "http://[::1]/a"},
      {"http://[::1]/a", "http://[::1]/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(baseStringUri(c.url), c.expected);
  }
}

// The header of the one request the program sends, with a nonce that needs
// encoding: parameters sorted, quoted and encoded. The signature was
// computed with python3-oauthlib over
// GET&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fstatuses%2Fhome_timeline.json&count%3D50
// %26oauth_consumer_key%3Dck%26oauth_nonce%3Dab%252B%252Fcd%253D%253D
// %26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1318622958
// %26oauth_token%3Dtk%26oauth_version%3D1.0 with the key "cs&ts".
TEST(OAuthTest, AuthorizationHeaderOfTheTimelineRequest) {
  const OAuthCredentials credentials{"ck", "cs", "tk", "ts"};
  auto header = authorizationHeader(
      "GET", "https://api.twitter.com/1.1/statuses/home_timeline.json?count=50",
      credentials, "ab+/cd==", 1318622958);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header.value(),
            "OAuth oauth_consumer_key=\"ck\", oauth_nonce=\"ab%2B%2Fcd%3D%3D\", "
            "oauth_signature=\"LEXsgovTQmbTzWW5riVvrDqdxqE%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1318622958\", "
            "oauth_token=\"tk\", oauth_version=\"1.0\"");
}

TEST(OAuthTest, NoncesAre44Base64CharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto nonce = makeNonce();
    ASSERT_TRUE(nonce) << nonce.error();
    EXPECT_EQ(nonce.value().size(), 44u);
    EXPECT_EQ(nonce.value().back(), '=');
    EXPECT_EQ(nonce.value().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    seen.insert(nonce.value());
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
