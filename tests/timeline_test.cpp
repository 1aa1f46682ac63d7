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

const std::string kUnreadable = "twitter api sent an unreadable timeline";

const AnswerCase kV2AnswerCases[] = {
    {"tweets in order, their authors from includes",
     200,
     R"({"data":[{"id":"1","text":"hi https://t.co/x","lang":"en","author_id":"7"},
                 {"id":"2","text":"bon dia","lang":"ca","author_id":"8"},
                 {"id":"3","text":"again","lang":"en","author_id":"7"}],
         "includes":{"users":[{"id":"7","name":"Alice","username":"alice"},
                              {"id":"8","name":"Bernat","username":"bernat"}]},
         "meta":{"result_count":3,"next_token":"x"}})",
     {{"alice", "hi https://t.co/x", "en"},
      {"bernat", "bon dia", "ca"},
      {"alice", "again", "en"}},
     ""},
    {"a long post's note_tweet text is preferred over its cut text",
     200,
     R"({"data":[{"text":"cut \u2026","lang":"en","note_tweet":{"text":"the whole long post"}},
                 {"text":"short","lang":"en","note_tweet":{"text":""}},
                 {"text":"odd","lang":"en","note_tweet":{"text":5}},
                 {"text":"odder","lang":"en","note_tweet":"not an object"}]})",
     {{"", "the whole long post", "en"},
      {"", "short", "en"},
      {"", "odd", "en"},
      {"", "odder", "en"}},
     ""},
    {"an author missing from includes, or no includes at all",
     200,
     R"({"data":[{"text":"a","lang":"en","author_id":"9"},{"text":"b","author_id":"7"},
                 {"text":"c"}],
         "includes":{"users":[{"id":"7","username":"alice"},{"id":"7","username":"later"},
                              {"username":"no id"},5]}})",
     {{"", "a", "en"}, {"alice", "b", ""}, {"", "c", ""}},
     ""},
    {"members of the wrong type stay empty, names match without regard to case",
     200,
     R"({"DATA":[{"Text":"t","LANG":"fr","Author_Id":"7"},{"text":1,"lang":[],"author_id":7},
                 "not an object"],
         "Includes":{"Users":[{"ID":"7","UserName":"z"}]}})",
     {{"z", "t", "fr"}, {"", "", ""}},
     ""},
    {"no data and a result count of 0 is an empty timeline",
     200,
     R"({"meta":{"result_count":0}})",
     {},
     ""},
    {"no data and no meta is an empty timeline", 200, "{}", {}, ""},
    {"no data but a result count",
     200,
     R"({"meta":{"result_count":2}})",
     {},
     kUnreadable},
    {"errors instead of data: the detail",
     200,
     R"({"errors":[{"detail":"Could not find user.","message":"m","title":"Not Found Error"}]})",
     {},
     "twitter api answered 200: Could not find user."},
    {"errors instead of data: the message, else the title",
     200,
     R"({"errors":[{"message":"m","title":"t"}],"meta":{"result_count":0}})",
     {},
     "twitter api answered 200: m"},
    {"errors that say nothing",
     200,
     R"({"errors":[{"title":""}]})",
     {},
     "twitter api answered 200"},
    {"401 with a problem object",
     401,
     R"({"title":"Unauthorized","type":"about:blank","status":401,"detail":"Unauthorized"})",
     {},
     "twitter api answered 401: Unauthorized"},
    {"403 with only a title",
     403,
     R"({"title":"Forbidden","type":"about:blank","status":403})",
     {},
     "twitter api answered 403: Forbidden"},
    {"503 with a page", 503, "<html>down</html>", {}, "twitter api answered 503"},
    {"data that is not an array", 200, R"({"data":{"id":"1"}})", {}, kUnreadable},
    {"an array at the top", 200, "[]", {}, kUnreadable},
    {"not JSON", 200, R"({"data":[{"text":"a",)", {}, kUnreadable},
};

TEST(TimelineTest, DecodesTheV2Answer) {
  for (const AnswerCase& c : kV2AnswerCases) {
    SCOPED_TRACE(c.name);
    expectOutcome(decodeTimelineV2Answer(c.status, c.body), c.tweets, c.error);
  }
}

TEST(TimelineTest, DecodesTheV2UserId) {
  const std::string unreadable = "twitter api sent an unreadable answer";
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string id;  // empty when `error` is expected
    std::string error;
  };
  const Case cases[] = {
      {"an id of digits", 200,
       R"({"data":{"id":"2244994945","name":"Dev","username":"dev"}})", "2244994945", ""},
      {"letters in the id", 200, R"({"data":{"id":"12a"}})", "", unreadable},
      {"a path in the id", 200, R"({"data":{"id":"1/../../x"}})", "", unreadable},
      {"an empty id", 200, R"({"data":{"id":""}})", "", unreadable},
      {"an id that is a number", 200, R"({"data":{"id":2244994945}})", "", unreadable},
      {"non-ASCII digits", 200, "{\"data\":{\"id\":\"\xd9\xa1\"}}", "", unreadable},
      {"no data", 200, "{}", "", unreadable},
      {"not JSON", 200, "<html>", "", unreadable},
      {"errors instead of data", 200,
       R"({"errors":[{"detail":"Your account is suspended."}]})", "",
       "twitter api answered 200: Your account is suspended."},
      {"401 with a problem object", 401,
       R"({"title":"Unauthorized","type":"about:blank","status":401,"detail":"Unauthorized"})",
       "", "twitter api answered 401: Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = decodeUserIdAnswer(c.status, c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(id) << id.error();
      EXPECT_EQ(id.value(), c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), c.error);
    }
  }
}

TEST(TimelineTest, FallsBackOnlyWhenTheAccessLevelIsRefused) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    bool refused;
  };
  const Case cases[] = {
      {"the service's refusal", 403, testing_support::kAccessLevelRefusal, true},
      {"code 453 after another error", 403,
       R"({"errors":[{"message":"a","code":1},{"message":"b","code":453}]})", true},
      {"403 with another code", 403,
       R"({"errors":[{"message":"Forbidden.","code":200}]})", false},
      {"code 453 as a string", 403, R"({"errors":[{"code":"453"}]})", false},
      {"code 453 with another status", 401, R"({"errors":[{"code":453}]})", false},
      {"403 without a body", 403, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusesThisAccessLevel(c.status, c.body), c.refused);
  }
}

TEST(TimelineTest, SaysWhenTheRateLimitIsReset) {
  // Local time here is UTC; the zone is read again once TZ is restored.
  struct ZoneRestored {
    ~ZoneRestored() { tzset(); }
  } zoneRestored;
  testing_support::ScopedEnv zone("TZ", "UTC");
  tzset();
  const std::time_t now = 1'766'400'000;  // 2025-12-22 10:40:00 UTC
  struct Case {
    const char* name;
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string hint;
  };
  const Case cases[] = {
      {"later today",
       429,
       {{"x-rate-limit-limit", "15"},
        {"x-rate-limit-remaining", "0"},
        {"x-rate-limit-reset", "1766405100"}},
       "; try again after 12:05"},
      {"names matched without regard to case",
       429,
       {{"X-Rate-Limit-Remaining", "0"}, {"X-RATE-LIMIT-RESET", "1766405100"}},
       "; try again after 12:05"},
      {"tomorrow",
       429,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "1766448000"}},
       "; try again after 2025-12-23 00:00"},
      {"requests left",
       429,
       {{"x-rate-limit-remaining", "3"}, {"x-rate-limit-reset", "1766405100"}},
       ""},
      {"no reset", 429, {{"x-rate-limit-remaining", "0"}}, ""},
      {"a reset in the past",
       429,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "1766399999"}},
       ""},
      {"a reset that is not a number",
       429,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "soon"}},
       ""},
      {"a reset beyond any clock",
       429,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "99999999999999999999"}},
       ""},
      {"no headers: a monthly cap", 429, {}, ""},
      {"an answer that is not refused",
       200,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "1766405100"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response{.Status = c.status, .Headers = c.headers};
    EXPECT_EQ(retryHint(response, now), c.hint);
  }
}

// The whole fall-back through the real client: after the v1.1 refusal, two
// signed API v2 requests on the same host, the second with its query signed.
TEST(TimelineTest, ReadsTheTimelineThroughV2WhenV1Refuses) {
  using testing_support::fallBackCase;
  using testing_support::kV2UserId;
  const std::string v1Path = "1.1/statuses/home_timeline.json";
  const std::string mePath = "2/users/me";
  const std::string timelinePath =
      "2/users/" + kV2UserId + "/timelines/reverse_chronological";
  const json me = {
      {"status", 200},
      {"body", R"({"data":{"id":")" + kV2UserId + R"(","name":"Me","username":"me"}})"}};
  const json timeline = {
      {"status", 200},
      {"body", R"({"data":[{"id":"5","text":"hello","lang":"en","author_id":"7"}],
                   "includes":{"users":[{"id":"7","username":"alice"}]},
                   "meta":{"result_count":1}})"}};
  const json unauthorized = {
      {"status", 401},
      {"body",
       R"({"title":"Unauthorized","type":"about:blank","status":401,"detail":"Unauthorized"})"}};
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> paths;  // the requests, in order
    std::vector<ExpectedTweet> tweets;
    std::string error;
  };
  const Case cases[] = {
      {"refused with code 453",
       fallBackCase(me, timeline),
       {v1Path, mePath, timelinePath},
       {{"alice", "hello", "en"}},
       ""},
      {"another 403: no fall-back",
       {{"status", 403}, {"body", R"({"errors":[{"message":"Forbidden.","code":200}]})"}},
       {v1Path},
       {},
       "twitter api answered 403: Forbidden. (code 200)"},
      {"users/me refused",
       fallBackCase(unauthorized, timeline),
       {v1Path, mePath},
       {},
       "twitter api answered 401: Unauthorized"},
      {"an id that is not digits",
       fallBackCase({{"status", 200}, {"body", R"({"data":{"id":"me"}})"}}, timeline),
       {v1Path, mePath},
       {},
       "twitter api sent an unreadable answer"},
      {"the v2 timeline refused",
       fallBackCase(me, unauthorized),
       {v1Path, mePath, timelinePath},
       {},
       "twitter api answered 401: Unauthorized"},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.setCase(c.name, c.answer);
    std::vector<std::string> notices;
    auto tweets = getTimeline(TimelineClient(kCredentials, api.endpoint(c.name)),
                              [&](std::string_view line) { notices.emplace_back(line); });
    expectOutcome(tweets, c.tweets, c.error);
    EXPECT_EQ(notices.size(), c.paths.size() > 1 ? 1u : 0u);
    auto requests = api.requests(c.name);
    std::vector<std::string> paths;
    for (const json& r : requests) {
      paths.push_back(r["api_path"]);
      EXPECT_EQ(r["method"], "GET");
      EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
    }
    EXPECT_EQ(paths, c.paths);
    if (paths.size() == 3) {
      EXPECT_EQ(requests[2]["query"],
                "max_results=50&tweet.fields=lang,note_tweet&expansions=author_id"
                "&user.fields=username");
      // The query's parameters are signed with the protocol's own.
      std::string base = requests[2]["base_string"];
      EXPECT_NE(base.find("reverse_chronological&expansions%3Dauthor_id%26max_results%"
                          "3D50%26oauth_consumer_key"),
                std::string::npos)
          << base;
      EXPECT_NE(
          base.find("%26tweet.fields%3Dlang%252Cnote_tweet%26user.fields%3Dusername"),
          std::string::npos)
          << base;
    }
  }
}

TEST(TimelineTest, GivesUpOnAnAnswerThatStallsButNotOnASlowOne) {
  struct Case {
    const char* name;
    json answer;
    std::vector<ExpectedTweet> tweets;
    std::string errorStart;  // empty when the timeline is expected
  };
  const Case cases[] = {
      {"nothing after the request",
       {{"stall", true}},
       {},
       "Operation too slow. Less than 1 bytes/sec transferred the last 2 seconds"},
      {"a byte every 0.1 s",
       {{"trickle", 0.1}, {"body", R"([{"text":"slow"}])"}},
       {{"", "slow", ""}},
       ""},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.setCase(c.name, c.answer);
    ApiEndpoint endpoint = api.endpoint(c.name);
    endpoint.Connection.StallTimeout = std::chrono::seconds(2);
    auto tweets = getTimeline(TimelineClient(kCredentials, endpoint));
    if (c.errorStart.empty()) {
      ASSERT_TRUE(tweets) << tweets.error();
      expectTweets(tweets.value(), c.tweets);
    } else {
      ASSERT_FALSE(tweets);
      EXPECT_EQ(tweets.error().rfind(c.errorStart, 0), 0u) << tweets.error();
    }
  }
}
