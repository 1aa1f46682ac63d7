#include "timeline.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "test_support.hpp"

namespace {

using nlohmann::json;
using testing_support::FakeTwitterApi;
using testing_support::kCredentials;

struct ExpectedTweet {
  std::string ScreenName;
  std::string Text;
  std::string Lang;
};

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

// A timeline of these tweets when `error` is empty, otherwise that failure.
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

struct AnswerCase {
  const char* name;
  long status;
  std::string body;
  std::vector<ExpectedTweet> tweets;
  std::string error;  // empty when a timeline is expected
};

const std::string kTwoTweets = R"([
  {"id": 1, "text": "hi https://t.co/x", "lang": "en", "user": {"screen_name": "alice", "id": 9},
   "entities": {"urls": []}, "retweeted": false},
  {"text": "bon dia &amp; adeu\nfins aviat", "lang": "ca", "user": {"screen_name": "bernat"}}
])";

const AnswerCase kAnswerCases[] = {
    {"two tweets in order",
     200,
     kTwoTweets,
     {{"alice", "hi https://t.co/x", "en"},
      {"bernat", "bon dia &amp; adeu\nfins aviat", "ca"}},
     ""},
    {"an empty array", 200, "[]", {}, ""},
    {"204 is an empty timeline, its body unread", 204, "", {}, ""},
    {"other 2xx is decoded too",
     203,
     R"([{"text":"t","lang":"es","user":{"screen_name":"s"}}])",
     {{"s", "t", "es"}},
     ""},
    {"members of the wrong type stay empty",
     200,
     R"([{"text": 5, "lang": null, "user": {"screen_name": ["x"]}},
         {"text": "ok", "lang": "en", "user": "not an object"}])",
     {{"", "", ""}, {"", "ok", "en"}},
     ""},
    {"a missing or null user gives an empty screen name",
     200,
     R"([{"text":"a","lang":"en"},{"text":"b","lang":"en","user":null}])",
     {{"", "a", "en"}, {"", "b", "en"}},
     ""},
    {"member names match without regard to case",
     200,
     R"([{"TEXT":"a","Lang":"fr","USER":{"Screen_Name":"z"}}])",
     {{"z", "a", "fr"}},
     ""},
    {"elements that are not objects are skipped",
     200,
     R"([1, "x", null, [], {"text":"a"}])",
     {{"", "a", ""}},
     ""},
    {"escapes are decoded, entities are not",
     200,
     R"([{"text":"\u00e9\ud83d\ude00 \u001b[2J &lt;b&gt;","lang":"und","user":{"screen_name":"q"}}])",
     {{"q", "\xc3\xa9\xf0\x9f\x98\x80 \x1b[2J &lt;b&gt;", "und"}},
     ""},
    {"401 with the service's error object",
     401,
     R"({"errors":[{"message":"Invalid or expired token.","code":89}]})",
     {},
     "twitter api answered 401: Invalid or expired token. (code 89)"},
    {"429 with a message but no code",
     429,
     R"({"errors":[{"message":"Rate limit exceeded"}]})",
     {},
     "twitter api answered 429: Rate limit exceeded"},
    {"500 with an HTML page",
     500,
     "<html><body>Over capacity</body></html>",
     {},
     "twitter api answered 500"},
    {"an empty errors array", 403, R"({"errors":[]})", {}, "twitter api answered 403"},
    {"a 200 that is not an array",
     200,
     R"({"errors":[{"message":"x","code":1}]})",
     {},
     "twitter api sent an unreadable timeline"},
    {"a 200 that is not JSON",
     200,
     "<html>",
     {},
     "twitter api sent an unreadable timeline"},
    {"a 200 with an empty body", 200, "", {}, "twitter api sent an unreadable timeline"},
    {"a 200 with invalid UTF-8 in a string",
     200,
     "[{\"text\":\"\xff\"}]",
     {},
     "twitter api sent an unreadable timeline"},
    {"an escaped NUL inside a text",
     200,
     R"([{"text":"a\u0000b","lang":"en"}])",
     {{"", std::string("a\0b", 3), "en"}},
     ""},
    {"one leading byte order mark is skipped",
     200,
     "\xef\xbb\xbf[{\"text\":\"a\"}]",
     {{"", "a", ""}},
     ""},
    {"a second byte order mark is not JSON",
     200,
     "\xef\xbb\xbf\xef\xbb\xbf[]",
     {},
     "twitter api sent an unreadable timeline"},
    {"the last of duplicate members wins, exact names first",
     200,
     R"([{"text":"1","Text":"2","text":"3","LANG":"x","Lang":"y","lang":"z"},
         {"TEXT":"upper","text":5,"Text":"mixed"},
         {"user":{"screen_name":"a"},"user":"b"}])",
     {{"", "3", "z"}, {"", "", ""}, {"", "", ""}},
     ""},
    {"without an exact name, the first in byte order wins",
     200,
     R"([{"tExt":"lower-e","TEXT":"upper","Text":"mixed"}])",
     {{"", "upper", ""}},
     ""},
    {"numbers, booleans and arrays where strings belong",
     200,
     R"([{"text":12,"lang":true,"user":{"screen_name":1.5}},{"text":["a"],"lang":{}}])",
     {{"", "", ""}, {"", "", ""}},
     ""},
    {"escapes in member names",
     200,
     R"([{"t\u0065xt":"a","\u004cang":"en","user":{"screen\u005fname":"s"}}])",
     {{"s", "a", "en"}},
     ""},
    {"integers beyond 64 bits are numbers like any other",
     200,
     R"([{"id":123456789012345678901234567890,"x":-99999999999999999999,"text":"a"}])",
     {{"", "a", ""}},
     ""},
    {"a number that is not JSON",
     200,
     R"([{"id":01,"text":"a"}])",
     {},
     "twitter api sent an unreadable timeline"},
    {"a lone surrogate escape",
     200,
     R"([{"text":"\ud83d"}])",
     {},
     "twitter api sent an unreadable timeline"},
    {"content after the array",
     200,
     R"([{"text":"a"}] [])",
     {},
     "twitter api sent an unreadable timeline"},
    {"a code too large for 64 signed bits is shown as sent",
     403,
     R"({"errors":[{"message":"m","code":18446744073709551615}]})",
     {},
     "twitter api answered 403: m (code 18446744073709551615)"},
    {"a code that is not an integer is left out",
     403,
     R"({"errors":[{"message":"m","code":453.0}]})",
     {},
     "twitter api answered 403: m"},
};

TEST(TimelineTest, DecodesTheAnswer) {
  for (const AnswerCase& c : kAnswerCases) {
    SCOPED_TRACE(c.name);
    auto tweets = decodeTimelineAnswer(c.status, c.body);
    expectOutcome(tweets, c.tweets, c.error);
  }
}

// The same answers, and failures of the transfer itself, through the real
// client, libcurl and TLS against the loopback server.
TEST(TimelineTest, FetchesOverHttpsFromTheLoopbackServer) {
  struct Case {
    const char* name;
    json answer;
    std::vector<ExpectedTweet> tweets;
    std::string error;
    bool trustServer = true;
  };
  const Case cases[] = {
      {"two tweets",
       {{"status", 200}, {"body", kTwoTweets}},
       {{"alice", "hi https://t.co/x", "en"},
        {"bernat", "bon dia &amp; adeu\nfins aviat", "ca"}},
       ""},
      {"204", {{"status", 204}}, {}, ""},
      {"401",
       {{"status", 401},
        {"body", R"({"errors":[{"message":"Invalid or expired token.","code":89}]})"}},
       {},
       "twitter api answered 401: Invalid or expired token. (code 89)"},
      {"500-html",
       {{"status", 500}, {"body", "<html>oops</html>"}},
       {},
       "twitter api answered 500"},
      {"non-array",
       {{"status", 200}, {"body", R"({"a":1})"}},
       {},
       "twitter api sent an unreadable timeline"},
      {"cut-in-half",
       {{"status", 200}, {"body", kTwoTweets}, {"truncate", true}},
       {},
       "transfer closed with " +
           std::to_string(kTwoTweets.size() - kTwoTweets.size() / 2) +
           " bytes remaining to read"},
      {"redirect-not-followed",
       {{"status", 302},
        {"headers", {{"Location", "https://127.0.0.1:1/"}}},
        {"body", ""}},
       {},
       "twitter api answered 302"},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.setCase(c.name, c.answer);
    auto tweets = getTimeline(TimelineClient(kCredentials, api.endpoint(c.name)));
    expectOutcome(tweets, c.tweets, c.error);
    auto requests = api.requests(c.name);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["signature_valid"]) << requests[0].dump(2);
  }
}

// Answers no real service sends: none may crash the program or keep it
// waiting, and what is refused says so.
TEST(TimelineTest, SurvivesHostileAnswers) {
  testing_support::TempDir dir;
  const std::string tweet = R"({"text":"t","lang":"en","user":{"screen_name":"s"}})";
  std::string many = "[" + tweet;
  for (int i = 1; i < 10000; ++i) many += "," + tweet;
  many += "]";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepMember =
      R"([{"text":"t","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  // 50 MB of one valid array, so that only its size can be the reason.
  std::string huge = "[\"" + std::string(50'000'000, 'a') + "\"]";

  struct Case {
    const char* name;
    std::string body;
    std::size_t tweets;
    std::string error;
  };
  const Case cases[] = {
      {"ten thousand tweets", many, 10000, ""},
      {"an array nested 100,000 deep", deep, 0,
       "twitter api sent an unreadable timeline"},
      {"a member nested 100,000 deep", deepMember, 0,
       "twitter api sent an unreadable timeline"},
      {"a 50 MB body", huge, 0, "the server sent more than 16 MiB; answer refused"},
      {"a NUL byte raw in the JSON", std::string("[{\"text\":\"a\0b\"}]", 17), 0,
       "twitter api sent an unreadable timeline"},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bodyFile = dir.write(std::to_string(&c - cases), c.body);
    api.setCase(c.name, {{"status", 200}, {"body_file", bodyFile.string()}});
    auto tweets = getTimeline(TimelineClient(kCredentials, api.endpoint(c.name)));
    if (c.error.empty()) {
      ASSERT_TRUE(tweets) << tweets.error();
      EXPECT_EQ(tweets.value().size(), c.tweets);
    } else {
      ASSERT_FALSE(tweets);
      EXPECT_EQ(tweets.error(), c.error);
    }
  }
}

TEST(TimelineTest, RefusesAServerItCannotVerify) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  api.setCase("untrusted", {{"status", 200}, {"body", "[]"}});
  ApiEndpoint endpoint = api.endpoint("untrusted");
  endpoint.Connection.CaFile = api.untrustedCaFile().string();
  auto tweets = getTimeline(TimelineClient(kCredentials, endpoint));
  ASSERT_FALSE(tweets);
  EXPECT_NE(tweets.error().find("certificate"), std::string::npos) << tweets.error();
  EXPECT_TRUE(api.requests("untrusted").empty());
}

TEST(TimelineTest, SendsOneSignedGetForFiftyTweets) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  api.setCase("request", {{"status", 200}, {"body", "[]"}});
  const TimelineClient client(kCredentials, api.endpoint("request"));
  std::time_t before = std::time(nullptr);
  ASSERT_TRUE(getTimeline(client));
  ASSERT_TRUE(getTimeline(client));
  std::time_t after = std::time(nullptr);

  auto requests = api.requests("request");
  ASSERT_EQ(requests.size(), 2u);
  for (const json& r : requests) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["target"], "/request/1.1/statuses/home_timeline.json?count=50");
    EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
    EXPECT_EQ(r["base_string"].get<std::string>().rfind(
                  "GET&https%3A%2F%2F127.0.0.1%3A" + std::to_string(api.port()) +
                      "%2Frequest%2F1.1%2Fstatuses%2Fhome_timeline.json&count%3D50%"
                      "26oauth_consumer_key%3D",
                  0),
              0u)
        << r["base_string"];

    const json& oauth = r["oauth"];
    std::vector<std::string> names;
    for (auto it = oauth.begin(); it != oauth.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "oauth_consumer_key", "oauth_nonce", "oauth_signature",
                         "oauth_signature_method", "oauth_timestamp", "oauth_token",
                         "oauth_version"}));
    EXPECT_EQ(oauth["oauth_consumer_key"], "ck-key");
    EXPECT_EQ(oauth["oauth_token"], "tk-key");
    EXPECT_EQ(oauth["oauth_signature_method"], "HMAC-SHA1");
    EXPECT_EQ(oauth["oauth_version"], "1.0");
    EXPECT_EQ(oauth["oauth_nonce"].get<std::string>().size(), 44u);
    long timestamp = std::stol(oauth["oauth_timestamp"].get<std::string>());
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);

    // The header's own layout: sorted, quoted, separated by ", ".
    std::string header = r["headers"]["Authorization"];
    EXPECT_EQ(header.rfind("OAuth oauth_consumer_key=\"ck-key\", oauth_nonce=\"", 0), 0u)
        << header;
    EXPECT_NE(header.find("\", oauth_version=\"1.0\""), std::string::npos) << header;
  }
  EXPECT_NE(requests[0]["oauth"]["oauth_nonce"], requests[1]["oauth"]["oauth_nonce"]);
}

}  // namespace
