#include "service/timeline.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <sstream>

#include "test_support.hpp"

namespace {

using nlohmann::json;
using testing_support::ExpectedTweet;
using testing_support::expectOutcome;
using testing_support::expectTweets;
using testing_support::FakeTwitterApi;
using testing_support::kCredentials;
using testing_support::kTwoTweets;
using testing_support::threadPosts;

// An answer through the real client, libcurl and TLS against the loopback
// server, and failures of the transfer itself; what the decoder makes of
// each answer is timeline_answer_test's.
TEST(TimelineTest, FetchesOverHttpsFromTheLoopbackServer) {
  struct Case {
    const char* name;
    json answer;
    std::vector<ExpectedTweet> tweets;
    std::string error;
  };
  const std::size_t twoTweetsSize = std::string_view(kTwoTweets).size();
  const Case cases[] = {
      {"two tweets",
       {{"status", 200}, {"body", kTwoTweets}},
       {{"alice", "hi https://t.co/x", "en"},
        {"bernat", "bon dia & adeu\nfins aviat", "ca"}},
       ""},
      {"cut-in-half",
       {{"status", 200}, {"body", kTwoTweets}, {"truncate", true}},
       {},
       "transfer closed with " + std::to_string(twoTweetsSize - twoTweetsSize / 2) +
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
    auto tweets = getTimeline(TimelineClient(kCredentials, api.endpoint(c.name))).Posts;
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
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepMember =
      R"([{"text":"t","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  // 50 MB of one valid array, so that only its size can be the reason.
  std::string huge = "[\"" + std::string(50'000'000, 'a') + "\"]";

  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"an array nested 100,000 deep", deep, "twitter api sent an unreadable timeline"},
      {"a member nested 100,000 deep", deepMember,
       "twitter api sent an unreadable timeline"},
      {"a 50 MB body", huge, "the server sent more than 16 MiB; answer refused"},
      {"a NUL byte raw in the JSON", std::string("[{\"text\":\"a\0b\"}]", 17),
       "twitter api sent an unreadable timeline"},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bodyFile = dir.write(std::to_string(&c - cases), c.body);
    api.setCase(c.name, {{"status", 200}, {"body_file", bodyFile.string()}});
    auto tweets = getTimeline(TimelineClient(kCredentials, api.endpoint(c.name))).Posts;
    ASSERT_FALSE(tweets);
    EXPECT_EQ(tweets.error(), c.error);
  }
}

TEST(TimelineTest, RefusesAServerItCannotVerify) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  api.setCase("untrusted", {{"status", 200}, {"body", "[]"}});
  ApiEndpoint endpoint = api.endpoint("untrusted");
  endpoint.Connection.CaFile = api.untrustedCaFile().string();
  auto tweets = getTimeline(TimelineClient(kCredentials, endpoint)).Posts;
  ASSERT_FALSE(tweets);
  EXPECT_NE(tweets.error().find("certificate"), std::string::npos) << tweets.error();
  EXPECT_TRUE(api.requests("untrusted").empty());
}

TEST(TimelineTest, SendsOneSignedGetForFiftyTweets) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  api.setCase("request", {{"status", 200}, {"body", "[]"}});
  const TimelineClient client(kCredentials, api.endpoint("request"));
  std::time_t before = std::time(nullptr);
  ASSERT_TRUE(getTimeline(client).Posts);
  ASSERT_TRUE(getTimeline(client).Posts);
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

TEST(TimelineTest, SaysWhenTheRateLimitIsReset) {
  const testing_support::ScopedUtc inUtc;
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
        {"x-rate-limit-reset", "1766400600"}},
       "; try again after 10:50"},
      {"names matched without regard to case",
       429,
       {{"X-Rate-Limit-Remaining", "0"}, {"X-RATE-LIMIT-RESET", "1766400600"}},
       "; try again after 10:50"},
      // As the wait is: a window and its margin at the most.
      {"hours ahead",
       429,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "1766448000"}},
       "; try again after 10:56"},
      {"by the service's clock, 30 minutes ahead of the client's",
       429,
       {{"x-rate-limit-remaining", "0"},
        {"x-rate-limit-reset", "1766402100"},
        {"Date", "Mon, 22 Dec 2025 11:10:00 GMT"}},
       "; try again after 10:45"},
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
      {"a reset at the last second a clock counts",
       429,
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", "9223372036854775807"}},
       "; try again after 10:56"},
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
  const testing_support::ScopedUtc inUtc;
  // Ten minutes ahead, within the window; with the date after midnight.
  const std::time_t now = std::time(nullptr);
  const std::time_t reset = now + 600;
  std::tm utc{};
  std::tm today{};
  gmtime_r(&reset, &utc);
  gmtime_r(&now, &today);
  char resetText[32];
  std::strftime(resetText, sizeof resetText,
                utc.tm_yday == today.tm_yday ? "%H:%M" : "%Y-%m-%d %H:%M", &utc);
  const json rateLimited = {
      {"status", 429},
      {"headers",
       {{"x-rate-limit-remaining", "0"}, {"x-rate-limit-reset", std::to_string(reset)}}},
      {"body",
       R"({"title":"Too Many Requests","detail":"Too Many Requests","status":429})"}};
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
      {"the v2 timeline rate-limited: the hint comes from its answer",
       fallBackCase(me, rateLimited),
       {v1Path, mePath, timelinePath},
       {},
       "twitter api answered 429: Too Many Requests; try again after " +
           std::string(resetText)},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.setCase(c.name, c.answer);
    std::vector<std::string> notices;
    auto tweets = getTimeline(TimelineClient(kCredentials, api.endpoint(c.name)),
                              [&](std::string_view line) { notices.emplace_back(line); })
                      .Posts;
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
      std::string query = requests[2]["query"];
      EXPECT_EQ(query.rfind("max_results=50&", 0), 0u) << query;
    }
  }
}

// Asking only for what is newer: the same parameter, last and signed, on
// both timelines; and the answer's ids, which the next such request needs.
TEST(TimelineTest, AsksForPostsSinceAnIdOnBothTimelines) {
  using testing_support::fallBackCase;
  using testing_support::kV2UserId;
  const json me = {{"status", 200},
                   {"body", R"({"data":{"id":")" + kV2UserId + R"("}})"}};
  struct Case {
    const char* name;
    json answer;
    std::string query;  // how the last request's query ends
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"v1.1, by id_str, else by the number",
       {{"status", 200},
        {"body", R"([{"id":1050118621198921728,"id_str":"1050118621198921728"},
                     {"id":1050118621198921700}])"}},
       "count=51&since_id=1050118621198921000",
       {"1050118621198921728", "1050118621198921700"}},
      {"v2",
       fallBackCase(
           me, {{"status", 200}, {"body", R"({"data":[{"id":"1050118621198921728"}]})"}}),
       "&since_id=1050118621198921000",
       {"1050118621198921728"}},
      // A service that pays no heed to since_id: what is not newer, or has
      // no id of the one spelling, would be heard again at every read.
      {"v1.1 ignoring since_id",
       {{"status", 200},
        {"body", R"([{"id_str":"1050118621198921729","text":"new"},
                     {"id_str":"1050118621198921000","text":"the one asked after"},
                     {"id_str":"1050118621198920999","text":"older"},
                     {"id_str":"01050118621198921730","text":"a leading zero"},
                     {"id":1.050118621198921731e18,"text":"a number that is no id"},
                     {"text":"no id at all"}])"}},
       "count=51&since_id=1050118621198921000",
       {"1050118621198921729"}},
      {"v2 ignoring since_id",
       fallBackCase(me, {{"status", 200},
                         {"body", R"({"data":[{"id":"1050118621198921728"},
                                              {"id":"1050118621198921000"},
                                              {"id":"999"},
                                              {"id":"+1050118621198921729"}]})"}}),
       "&since_id=1050118621198921000",
       {"1050118621198921728"}},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("since ") + c.name;
    api.setCase(name, c.answer);
    auto tweets = getTimeline(
                      TimelineClient(kCredentials, api.endpoint(name)),
                      [](std::string_view) {}, "1050118621198921000")
                      .Posts;
    ASSERT_TRUE(tweets) << tweets.error();
    std::vector<std::string> ids;
    for (const Tweet& tweet : tweets.value()) ids.push_back(tweet.Id);
    EXPECT_EQ(ids, c.ids);
    auto requests = api.requests(name);
    ASSERT_FALSE(requests.empty());
    std::string query = requests.back()["query"];
    EXPECT_TRUE(query.ends_with(c.query)) << query;
    EXPECT_TRUE(requests.back()["signature_valid"]) << requests.back().dump(2);
  }
}

// A run given the user id that an earlier run found asks API v2 with it
// first, and finds the way again from v1.1 when v2 refuses it.
TEST(TimelineTest, GoesTheWayAnEarlierRunFound) {
  using testing_support::fallBackCase;
  using testing_support::kV2UserId;
  const std::string v1Path = "1.1/statuses/home_timeline.json";
  const std::string mePath = "2/users/me";
  auto timelinePath = [](const std::string& id) {
    return "2/users/" + id + "/timelines/reverse_chronological";
  };
  const json me = {{"status", 200},
                   {"body", R"({"data":{"id":")" + kV2UserId + R"("}})"}};
  const json timeline = {
      {"status", 200},
      {"body", R"({"data":[{"id":"5","text":"hello","lang":"en","author_id":"7"}],
                   "includes":{"users":[{"id":"7","username":"alice"}]}})"}};
  const json v1Timeline = {
      {"status", 200},
      {"body",
       R"([{"id_str":"6","text":"from v1","lang":"en","user":{"screen_name":"bob"}}])"}};
  const json unauthorized = {
      {"status", 401}, {"body", R"({"title":"Unauthorized","detail":"Unauthorized"})"}};
  const json forbidden = {{"status", 403},
                          {"body", R"({"title":"Forbidden","detail":"Forbidden"})"}};
  const json rateLimited = {{"status", 429},
                            {"body", R"({"title":"Too Many Requests"})"}};
  // `answer`, but `path` answered with `other`.
  auto with = [](json answer, const std::string& path, const json& other) {
    answer["paths"][path] = other;
    return answer;
  };
  struct Case {
    const char* name;
    json answer;
    std::string v2UserId;             // the way kept by an earlier run
    std::vector<std::string> paths;   // the requests, in order
    std::size_t notices;              // of the fall-back
    std::optional<std::string> kept;  // the user id to keep; none to change nothing
    std::vector<ExpectedTweet> tweets;
    std::string error;
  };
  const Case cases[] = {
      {"v1.1 serves: no way to keep",
       v1Timeline,
       "",
       {v1Path},
       0,
       "",
       {{"bob", "from v1", "en"}},
       ""},
      {"v1.1 refuses: the user id from users/me",
       fallBackCase(me, timeline),
       "",
       {v1Path, mePath, timelinePath(kV2UserId)},
       1,
       kV2UserId,
       {{"alice", "hello", "en"}},
       ""},
      {"the kept way serves: one request",
       fallBackCase(me, timeline),
       kV2UserId,
       {timelinePath(kV2UserId)},
       1,
       std::nullopt,
       {{"alice", "hello", "en"}},
       ""},
      {"the kept way rate-limited: still the way",
       fallBackCase(me, rateLimited),
       kV2UserId,
       {timelinePath(kV2UserId)},
       1,
       std::nullopt,
       {},
       "twitter api answered 429: Too Many Requests"},
      {"the kept id refused, v1.1 refuses again: the id users/me gives",
       with(fallBackCase(me, timeline), timelinePath("123"), forbidden),
       "123",
       {timelinePath("123"), v1Path, mePath, timelinePath(kV2UserId)},
       1,
       kV2UserId,
       {{"alice", "hello", "en"}},
       ""},
      {"the kept way refused, v1.1 serves now: forgotten",
       with(v1Timeline, timelinePath(kV2UserId), unauthorized),
       kV2UserId,
       {timelinePath(kV2UserId), v1Path},
       0,
       "",
       {{"bob", "from v1", "en"}},
       ""},
      {"the kept id refused, and users/me: forgotten",
       with(fallBackCase(unauthorized, timeline), timelinePath("123"), forbidden),
       "123",
       {timelinePath("123"), v1Path, mePath},
       1,
       "",
       {},
       "twitter api answered 401: Unauthorized"},
      {"v2 refuses the id users/me gives: none to keep",
       fallBackCase(me, unauthorized),
       "",
       {v1Path, mePath, timelinePath(kV2UserId)},
       1,
       "",
       {},
       "twitter api answered 401: Unauthorized"},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("way ") + std::to_string(&c - cases);
    api.setCase(name, c.answer);
    std::size_t notices = 0;
    auto fetched = getTimeline(
        TimelineClient(kCredentials, api.endpoint(name)),
        [&](std::string_view line) { notices += line == kFallBackNotice; }, "",
        c.v2UserId);
    expectOutcome(fetched.Posts, c.tweets, c.error);
    EXPECT_EQ(notices, c.notices);
    ASSERT_EQ(fetched.Route.has_value(), c.kept.has_value());
    if (c.kept) {
      EXPECT_EQ(fetched.Route->V2UserId, *c.kept);
    }
    std::vector<std::string> paths;
    for (const json& r : api.requests(name)) {
      paths.push_back(r["api_path"]);
      EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
    }
    EXPECT_EQ(paths, c.paths);
  }
}

// "--new" hears the newest 50 posts; when the answers show that more are
// newer than the id asked after, the listener is told.
TEST(TimelineTest, SaysWhenNewPostsAreLeftUnread) {
  using testing_support::kV2UserId;
  // `count` posts, newest first, from `newest` down.
  auto v1Posts = [](int count, long newest) {
    json posts = json::array();
    for (int i = 0; i < count; ++i) {
      posts.push_back({{"id_str", std::to_string(newest - i)}, {"text", "t"}});
    }
    return json{{"status", 200}, {"body", posts.dump()}};
  };
  // API v2's answer of `count` posts, the most one read takes, through the
  // way an earlier run kept.
  auto v2Page = [&](const char* meta, int count = 50) {
    json data = json::array();
    for (int i = 0; i < count; ++i) {
      data.push_back({{"id", std::to_string(2000 - i)}, {"text", "t"}});
    }
    return json{
        {"status", 500},
        {"paths",
         {{"2/users/" + kV2UserId + "/timelines/reverse_chronological",
           {{"status", 200},
            {"body", R"({"data":)" + data.dump() + R"(,"meta":)" + meta + "}"}}}}}};
  };
  const char* nextPage =
      R"({"result_count":50,"next_token":"7140dibdnow9c7btw3w29grvxf"})";
  struct Case {
    const char* name;
    json answer;
    std::string sinceId, v2UserId;
    bool skipped;
  };
  const Case cases[] = {
      // Asked for one more than it reads, the service shows whether any is
      // left.
      {"v1.1: fifty-one, all newer than the id", v1Posts(51, 2000), "1000", "", true},
      {"v1.1: exactly fifty", v1Posts(50, 2000), "1000", "", false},
      {"v1.1: forty-nine", v1Posts(49, 2000), "1000", "", false},
      {"v1.1: fifty, and no id asked after", v1Posts(50, 2000), "", "", false},
      // A service that sent the post asked after: nothing newer was left.
      {"v1.1: fifty down to the id itself", v1Posts(50, 1049), "1000", "", false},
      {"v2: a next page", v2Page(nextPage), "1000", kV2UserId, true},
      {"v2: a next page, and no id asked after", v2Page(nextPage), "", kV2UserId, false},
      {"v2: the last page", v2Page(R"({"result_count":1})", 1), "1000", kV2UserId, false},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("unread ") + std::to_string(&c - cases);
    api.setCase(name, c.answer);
    std::vector<std::string> notices;
    auto fetched = getTimeline(
        TimelineClient(kCredentials, api.endpoint(name)),
        [&](std::string_view line) { notices.emplace_back(line); }, c.sinceId,
        c.v2UserId);
    ASSERT_TRUE(fetched.Posts) << fetched.Posts.error();
    std::vector<std::string> expected;
    if (!c.v2UserId.empty()) expected.emplace_back(kFallBackNotice);
    if (c.skipped) expected.emplace_back(olderSkippedNotice(kPostsAsked));
    EXPECT_EQ(notices, expected);
    auto requests = api.requests(name);
    ASSERT_EQ(requests.size(), 1u);
    std::string query = requests[0]["query"];
    EXPECT_EQ(query.ends_with("&since_id=" + c.sinceId), !c.sinceId.empty()) << query;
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
       "Operation too slow. No byte received the last 2 seconds"},
      {"a byte every 0.1 s",
       {{"trickle", 0.1}, {"body", R"([{"text":"slow"}])"}},
       {{"", "slow", ""}},
       ""},
      // Less than a byte a second on average, but never a pause of 2 s.
      {"a byte every 1.5 s", {{"trickle", 1.5}, {"body", "[ ]"}}, {}, ""},
      // Never a pause of 2 s either, but longer than a whole transfer may
      // take.
      {"a byte every 0.5 s, for longer than the whole",
       {{"trickle", 0.5}, {"body", R"([{"text":"never done"}])"}},
       {},
       "Operation timed out after"},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.setCase(c.name, c.answer);
    ApiEndpoint endpoint = api.endpoint(c.name);
    endpoint.Connection.StallTimeout = std::chrono::seconds(2);
    endpoint.Connection.TotalTimeout = std::chrono::seconds(6);
    auto tweets = getTimeline(TimelineClient(kCredentials, endpoint)).Posts;
    if (c.errorStart.empty()) {
      ASSERT_TRUE(tweets) << tweets.error();
      expectTweets(tweets.value(), c.tweets);
    } else {
      ASSERT_FALSE(tweets);
      EXPECT_EQ(tweets.error().rfind(c.errorStart, 0), 0u) << tweets.error();
    }
  }
}

// Posts numbered `first` to `last`, each a retweet or a reply when its number
// is a multiple of `retweetEvery` or `replyEvery` (0 for none).
json postsNumbered(int first, int last, int retweetEvery = 0, int replyEvery = 0) {
  json posts = json::array();
  for (int n = first; n <= last; ++n) {
    json post = {{"id", std::to_string(n)},
                 {"text", "post " + std::to_string(n)},
                 {"author", "alice"}};
    if (retweetEvery != 0 && n % retweetEvery == 0)
      post["retweet_of"] = {{"id", std::to_string(n + 100000)},
                            {"author", "bob"},
                            {"text", "original " + std::to_string(n)}};
    if (replyEvery != 0 && n % replyEvery == 0) post["reply"] = true;
    posts.push_back(post);
  }
  return posts;
}

std::vector<std::string> idsFrom(int newest, int oldest) {
  std::vector<std::string> ids;
  for (int n = newest; n >= oldest; --n) ids.push_back(std::to_string(n));
  return ids;
}

// Against a timeline that the fake service serves page by page as the real
// one does: what is asked for, page after page, and what is kept.
TEST(TimelineTest, PagesBackUpToTheMostAskedForAndLeavesOutWhatIsNotWanted) {
  using testing_support::kV2UserId;
  struct Case {
    const char* name;
    TimelineApi api;
    json timeline;
    TimelineQuery query;
    std::vector<std::string> queries;  // paging and filters of each request
    std::vector<std::string> ids;
    bool moreLeftUnread;
  };
  const Case cases[] = {
      {"v1.1: the newest 50",
       TimelineApi::V1,
       {{"posts", postsNumbered(1, 80)}},
       {},
       {"count=50"},
       idsFrom(80, 31),
       false},
      {"v2: the newest 50",
       TimelineApi::V2,
       {{"posts", postsNumbered(1, 80)}, {"v2", true}},
       {},
       {"max_results=50"},
       idsFrom(80, 31),
       false},
      {"v1.1: 260 new posts, up to 300, in a page of 200 and one of 60",
       TimelineApi::V1,
       {{"posts", postsNumbered(1000, 1299)}},
       {.SinceId = "1039", .MaxPosts = 300},
       {"count=200&since_id=1039", "count=101&max_id=1099&since_id=1039"},
       idsFrom(1299, 1040),
       false},
      {"v1.1: more new than the most asked for",
       TimelineApi::V1,
       {{"posts", postsNumbered(1000, 1299)}},
       {.SinceId = "1039", .MaxPosts = 100},
       {"count=101&since_id=1039"},
       idsFrom(1299, 1200),
       true},
      {"v1.1: exactly as many new as the most asked for",
       TimelineApi::V1,
       {{"posts", postsNumbered(1000, 1299)}},
       {.SinceId = "1296", .MaxPosts = 3},
       {"count=4&since_id=1296"},
       idsFrom(1299, 1297),
       false},
      {"v2: 60 new posts, up to 100, in pages of 50",
       TimelineApi::V2,
       {{"posts", postsNumbered(1000, 1099)}, {"v2", true}, {"page_size", 50}},
       {.SinceId = "1039", .MaxPosts = 100},
       {"max_results=100&since_id=1039",
        "max_results=50&pagination_token=p1049&since_id=1039"},
       idsFrom(1099, 1040),
       false},
      {"v2: 120 new posts, up to 100",
       TimelineApi::V2,
       {{"posts", postsNumbered(1000, 1119)}, {"v2", true}, {"page_size", 50}},
       {.SinceId = "999", .MaxPosts = 100},
       {"max_results=100&since_id=999",
        "max_results=50&pagination_token=p1069&since_id=999"},
       idsFrom(1119, 1020),
       true},
      {"v2 asks for at least 5 and keeps what was asked for",
       TimelineApi::V2,
       {{"posts", postsNumbered(1, 20)}, {"v2", true}},
       {.SinceId = "10", .MaxPosts = 3},
       {"max_results=5&since_id=10"},
       idsFrom(20, 18),
       true},
      {"the whole timeline, older posts beyond the most are not news",
       TimelineApi::V2,
       {{"posts", postsNumbered(1, 120)}, {"v2", true}},
       {.MaxPosts = 100},
       {"max_results=100"},
       idsFrom(120, 21),
       false},
      {"v2 leaves out retweets and replies itself",
       TimelineApi::V2,
       {{"posts", postsNumbered(1, 10, 3, 4)}, {"v2", true}},
       {.NoRetweets = true, .NoReplies = true},
       {"max_results=50&exclude=retweets,replies"},
       {"10", "7", "5", "2", "1"},
       false},
      {"v2 without retweets",
       TimelineApi::V2,
       {{"posts", postsNumbered(1, 6, 3, 4)}, {"v2", true}},
       {.NoRetweets = true},
       {"max_results=50&exclude=retweets"},
       {"5", "4", "2", "1"},
       false},
      {"v1.1 leaves out replies; retweets are dropped here",
       TimelineApi::V1,
       {{"posts", postsNumbered(1, 10, 3, 4)}},
       {.NoRetweets = true, .NoReplies = true},
       {"count=50&exclude_replies=true"},
       {"10", "7", "5", "2", "1"},
       false},
      {"v1.1 without retweets sends no parameter",
       TimelineApi::V1,
       {{"posts", postsNumbered(1, 6, 3)}},
       {.NoRetweets = true},
       {"count=50"},
       {"5", "4", "2", "1"},
       false},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("pages ") + c.name;
    api.setCase(name, {{"timeline", c.timeline}});
    auto read = readTimelinePages(TimelineClient(kCredentials, api.endpoint(name)), c.api,
                                  kV2UserId, c.query);
    ASSERT_TRUE(read.Posts) << read.Posts.error();
    std::vector<std::string> ids;
    for (const Tweet& tweet : read.Posts.value()) ids.push_back(tweet.Id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(read.MoreLeftUnread, c.moreLeftUnread);
    std::vector<std::string> queries;
    for (const json& r : api.requests(name)) {
      EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
      if (r["api_path"] == "2/users/me") continue;
      queries.push_back(testing_support::pagingOf(r["query"]));
    }
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(read.Requests, c.queries.size());
  }
}

// The next read asks after the newest post the service sent, also one the
// client left out itself: else every read would ask for it (and pay for it)
// again.
TEST(TimelineTest, AsksAfterThePostsItLeftOutItself) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  // Posts 1 to 6; 3 and 6 are retweets, which API v1.1 sends all the same.
  api.setCase("left out", {{"timeline", {{"posts", postsNumbered(1, 6, 3)}}}});
  auto read = readTimelinePages(TimelineClient(kCredentials, api.endpoint("left out")),
                                TimelineApi::V1, "", {.NoRetweets = true});
  ASSERT_TRUE(read.Posts) << read.Posts.error();
  EXPECT_EQ(read.Posts.value().front().Id, "5");
  EXPECT_EQ(read.NewestSent, "6");
}

// Once API v1.1 has refused this app, a read goes to API v2 directly, so
// that a poll with nothing new is one request.
TEST(TimelineTest, KeepsTheWayInFromOneReadToTheNext) {
  using testing_support::kV2UserId;
  FakeTwitterApi& api = FakeTwitterApi::instance();
  const std::string name = "the way in";
  api.setCase(name, {{"timeline", {{"posts", postsNumbered(1, 3)}, {"v2", true}}}});
  const TimelineClient client(kCredentials, api.endpoint(name));
  TimelineRoute route;
  std::vector<std::string> notices;
  auto notice = [&](std::string_view line) { notices.emplace_back(line); };
  auto first = readTimeline(client, route, {}, notice);
  ASSERT_TRUE(first.Posts) << first.Posts.error();
  EXPECT_EQ(first.Posts.value().size(), 3u);
  EXPECT_EQ(first.Requests, 3u);
  EXPECT_EQ(route.V2UserId, kV2UserId);
  auto second = readTimeline(client, route, {.SinceId = "3"}, notice);
  ASSERT_TRUE(second.Posts) << second.Posts.error();
  EXPECT_TRUE(second.Posts.value().empty());
  EXPECT_EQ(second.Requests, 1u);
  // Each read says which way it went, as a later run does.
  EXPECT_EQ(notices, std::vector<std::string>(2, std::string(kFallBackNotice)));
  std::vector<std::string> paths;
  for (const json& r : api.requests(name)) paths.push_back(r["api_path"]);
  const std::string v2Path = "2/users/" + kV2UserId + "/timelines/reverse_chronological";
  EXPECT_EQ(paths, (std::vector<std::string>{"1.1/statuses/home_timeline.json",
                                             "2/users/me", v2Path, v2Path}));
}

// A client's reads share one connection while the server keeps it open, so
// that a poll costs no new handshake; a server that closes it gets a new one.
TEST(TimelineTest, KeepsOneConnectionFromOneReadToTheNext) {
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive ? "kept open" : "closed");
    const std::string name =
        std::string("one connection ") + (keepAlive ? "kept" : "closed");
    api.setCase(name, {{"timeline", {{"posts", postsNumbered(1, 3)}}},
                       {"keep_alive", keepAlive}});
    const TimelineClient client(kCredentials, api.endpoint(name));
    TimelineRoute route;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(readTimeline(client, route, {.SinceId = "3"}).Posts);
    }
    std::set<int> ports;
    for (const json& r : api.requests(name)) ports.insert(r["client_port"].get<int>());
    EXPECT_EQ(ports.size(), keepAlive ? 1u : 3u);
  }
}

// A read fails as a whole, whichever page fails, and says what the last
// answer said of the rate limit.
TEST(TimelineTest, FailsAWholeReadWhenAPageFails) {
  struct Case {
    const char* name;
    json timeline;
    std::string error;
    long status;
    std::optional<long> remaining;
    std::size_t requests;
  };
  const json rateLimit = {{"limit", 2}, {"window", 900}};
  const Case cases[] = {
      {"the second page answers 503",
       {{"posts", postsNumbered(1, 300)}, {"fail", {2}}, {"rate_limit", rateLimit}},
       "twitter api answered 503: Over capacity (code 130)",
       503,
       0,
       2},
      {"the second page's connection is closed",
       {{"posts", postsNumbered(1, 300)}, {"drop", {2}}},
       "Empty reply from server",
       0,
       std::nullopt,
       2},
      {"the rate limit spent on the third page",
       {{"posts", postsNumbered(1, 600)}, {"rate_limit", rateLimit}},
       "twitter api answered 429: Rate limit exceeded (code 88)",
       429,
       0,
       3},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("failing pages ") + c.name;
    api.setCase(name, {{"timeline", c.timeline}});
    auto read = readTimelinePages(TimelineClient(kCredentials, api.endpoint(name)),
                                  TimelineApi::V1, "", {.MaxPosts = 600});
    ASSERT_FALSE(read.Posts);
    EXPECT_EQ(read.Posts.error().rfind(c.error, 0), 0u) << read.Posts.error();
    EXPECT_EQ(read.Status, c.status);
    EXPECT_EQ(read.Limit.has_value(), c.remaining.has_value());
    if (read.Limit && c.remaining) {
      EXPECT_EQ(read.Limit->Remaining, *c.remaining);
    }
    EXPECT_EQ(read.Requests, c.requests);
    // Said apart, for the caller to word as it waits or not: whenever a
    // refusal says the window is spent.
    EXPECT_EQ(read.RetryHint.rfind("; try again after ", 0) == 0, c.remaining == 0)
        << read.RetryHint;
  }
}

// Each source other than the home timeline, against the fake service's
// endpoints with their own parameters: what is asked for, page after page,
// and what is kept.
TEST(TimelineTest, ReadsEachSourcePageByPage) {
  using testing_support::kV2UserId;
  const std::string mentions = "2/users/" + kV2UserId + "/mentions";
  const std::string list = "2/lists/84839422/tweets";
  const std::string search = "2/tweets/search/recent";
  const std::string query = "caf\u00e9 #tweetvox -is:retweet";
  const std::string encoded = "caf%C3%A9%20%23tweetvox%20-is%3Aretweet";
  const json thread = threadPosts(100, 100, 105);
  const json oldThread = threadPosts(100, 100, 102, 8 * 24 * 3600);
  struct Case {
    const char* name;
    Source source;
    json timeline;
    TimelineQuery query;
    std::string accountId;              // known before the read
    std::vector<std::string> requests;  // path and paging of each
    std::vector<std::string> ids;
    bool moreLeftUnread = false;
    bool beyondReach = false;
  };
  const Case cases[] = {
      {"mentions, the account's id asked for first",
       {SourceKind::Mentions},
       {{"mentions", postsNumbered(1, 80)}},
       {},
       "",
       {"2/users/me?", mentions + "?max_results=50"},
       idsFrom(80, 31)},
      {"mentions with the id kept, since the newest heard, in pages",
       {SourceKind::Mentions},
       {{"mentions", postsNumbered(1, 80)}, {"page_size", 20}},
       {.SinceId = "40", .MaxPosts = 100},
       kV2UserId,
       {mentions + "?max_results=100&since_id=40",
        mentions + "?max_results=80&pagination_token=p60&since_id=40"},
       idsFrom(80, 41)},
      {"a list takes no since_id: the newest heard is applied here",
       {SourceKind::List, "84839422"},
       {{"lists", {{"84839422", postsNumbered(1, 80)}}}, {"page_size", 10}},
       {.SinceId = "65"},
       "",
       {list + "?max_results=50", list + "?max_results=40&pagination_token=p70"},
       idsFrom(80, 66)},
      {"a list of fewer than 5",
       {SourceKind::List, "84839422"},
       {{"lists", {{"84839422", postsNumbered(1, 80)}}}},
       {.SinceId = "10", .MaxPosts = 3},
       "",
       {list + "?max_results=3"},
       idsFrom(80, 78),
       true},
      {"a search, its query percent-encoded, at least 10 a page",
       {SourceKind::Search, query},
       {{"search", {{query, postsNumbered(1, 30)}}}},
       {.MaxPosts = 3},
       "",
       {search + "?query=" + encoded + "&max_results=10"},
       idsFrom(30, 28)},
      {"a search pages with next_token",
       {SourceKind::Search, "tweetvox"},
       {{"search", {{"tweetvox", postsNumbered(1, 30)}}}, {"page_size", 20}},
       {.SinceId = "5"},
       "",
       {search + "?query=tweetvox&max_results=50&since_id=5",
        search + "?query=tweetvox&max_results=30&next_token=p10&since_id=5"},
       idsFrom(30, 6)},
      {"retweets and replies left out here",
       {SourceKind::Mentions},
       {{"mentions", postsNumbered(1, 10, 3, 4)}},
       {.NoRetweets = true, .NoReplies = true},
       kV2UserId,
       {mentions + "?max_results=50"},
       {"10", "7", "5", "2", "1"}},
      {"a thread from a reply: the post, the first post, then the search",
       {SourceKind::Thread, "103"},
       {{"others", thread}},
       {},
       "",
       {"2/tweets/103?", "2/tweets/100?",
        search + "?query=conversation_id%3A100&max_results=50"},
       idsFrom(105, 100)},
      {"a thread from its first post",
       {SourceKind::Thread, "100"},
       {{"others", thread}},
       {},
       "",
       {"2/tweets/100?", search + "?query=conversation_id%3A100&max_results=50"},
       idsFrom(105, 100)},
      {"a thread since the newest heard leaves its first post out",
       {SourceKind::Thread, "100"},
       {{"others", thread}},
       {.SinceId = "103"},
       "",
       {"2/tweets/100?",
        search + "?query=conversation_id%3A100&max_results=50&since_id=103"},
       idsFrom(105, 104)},
      {"a thread older than the search reaches",
       {SourceKind::Thread, "102"},
       {{"others", oldThread}},
       {},
       "",
       {"2/tweets/102?", "2/tweets/100?",
        search + "?query=conversation_id%3A100&max_results=50"},
       idsFrom(102, 100),
       false,
       true},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("source ") + c.name;
    api.setCase(name, {{"timeline", c.timeline}});
    SourceRoute route{.Of = c.source, .AccountId = c.accountId};
    std::vector<std::string> notices;
    auto read =
        readSource(TimelineClient(kCredentials, api.endpoint(name)), route, c.query,
                   [&](std::string_view line) { notices.emplace_back(line); });
    ASSERT_TRUE(read.Posts) << read.Posts.error();
    std::vector<std::string> ids;
    for (const Tweet& tweet : read.Posts.value()) ids.push_back(tweet.Id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(read.MoreLeftUnread, c.moreLeftUnread);
    EXPECT_EQ(read.ThreadBeyondReach, c.beyondReach);
    EXPECT_EQ(notices,
              c.beyondReach
                  ? std::vector<std::string>{std::string(kThreadBeyondReachNotice)}
                  : std::vector<std::string>{});
    EXPECT_EQ(read.LearntAccountId.has_value(),
              c.accountId.empty() && c.source.Kind == SourceKind::Mentions);
    if (c.source.Kind == SourceKind::Mentions) {
      EXPECT_EQ(route.AccountId, kV2UserId);
    }
    std::vector<std::string> requests;
    for (const json& r : api.requests(name)) {
      EXPECT_TRUE(r["signature_valid"]) << r.dump(2);
      std::string query = r["query"];
      // The query first, as sent.
      std::string paging =
          query.starts_with("query=") ? query.substr(0, query.find('&') + 1) : "";
      requests.push_back(r["api_path"].get<std::string>() + "?" + paging +
                         testing_support::pagingOf(r["query"])
                             .substr(paging.empty() ? 0 : paging.size()));
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(read.Requests, c.requests.size());
  }
}

// What the service answers when a source is not to be had: one line that
// names the source and says why, and whether asking again could help.
TEST(TimelineTest, NamesTheSourceThatTheServiceRefuses) {
  using testing_support::kV2UserId;
  const std::string notEnrolled =
      testing_support::testData("v2-client-not-enrolled.json");
  const std::string mentions = "2/users/" + kV2UserId + "/mentions";
  struct Case {
    const char* name;
    Source source;
    json timeline;
    std::string error;
    bool notInAccess;
  };
  const Case cases[] = {
      {"mentions outside this app's access (a recorded answer)",
       {SourceKind::Mentions},
       {{"refuse_sources", {{mentions, notEnrolled}}}},
       "this app's access does not include your mentions: twitter api answered 403: "
       "When authenticating requests to the Twitter API v2 endpoints, you must use keys "
       "and tokens from a Twitter developer App that is attached to a Project. You can "
       "create a project via the developer portal.",
       true},
      {"a list refused with the service's reason",
       {SourceKind::List, "84839422"},
       {{"refuse_sources",
         {{"2/lists/84839422/tweets",
           R"({"title":"Forbidden","detail":"Forbidden","type":"about:blank","status":403})"}}}},
       "this app's access does not include the list 84839422: twitter api answered 403: "
       "Forbidden",
       true},
      {"the thread of a post that is not there",
       {SourceKind::Thread, "999"},
       {{"others", threadPosts(100, 100, 101)}},
       "twitter api answered 200: Could not find tweet with id: [999].",
       false},
      {"a search that fails",
       {SourceKind::Search, "tweetvox"},
       {{"search", {{"tweetvox", postsNumbered(1, 3)}}}, {"fail", {1}}},
       "twitter api answered 503",
       false},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("refused source ") + c.name;
    api.setCase(name, {{"timeline", c.timeline}});
    SourceRoute route{.Of = c.source, .AccountId = kV2UserId};
    auto read = readSource(TimelineClient(kCredentials, api.endpoint(name)), route, {});
    ASSERT_FALSE(read.Posts);
    EXPECT_EQ(read.Posts.error(), c.error);
    EXPECT_EQ(read.NotInAccess, c.notInAccess);
  }
}

// Every source asks for what the home timeline asks for through API v2, so
// that its posts are shown and heard as the timeline's; the home timeline's
// own requests are as they always were.
TEST(TimelineTest, AsksEverySourceForTheFieldsOfTheHomeTimeline) {
  using testing_support::kV2UserId;
  FakeTwitterApi& api = FakeTwitterApi::instance();
  const json timeline = {
      {"posts", postsNumbered(1, 3)},           {"v2", true},
      {"mentions", postsNumbered(1, 3)},        {"lists", {{"7", postsNumbered(1, 3)}}},
      {"search", {{"q", postsNumbered(1, 3)}}}, {"others", threadPosts(1, 1, 3)}};
  api.setCase("fields", {{"timeline", timeline}});
  const TimelineClient client(kCredentials, api.endpoint("fields"));
  ASSERT_TRUE(readTimelinePages(client, TimelineApi::V2, kV2UserId, {}).Posts);
  const std::string home = api.requests("fields").back()["target"];
  EXPECT_EQ(
      home,
      "/fields/2/users/2244994945/timelines/reverse_chronological?max_results=50"
      "&tweet.fields=lang,note_tweet,referenced_tweets,attachments,in_reply_to_user_"
      "id,entities&expansions=author_id,referenced_tweets.id,referenced_tweets.id."
      "author_id,attachments.media_keys&media.fields=type,alt_text&user.fields="
      "username");
  const std::string fields = home.substr(home.find("&tweet.fields="));
  for (const Source& source :
       {Source{SourceKind::Mentions}, Source{SourceKind::List, "7"},
        Source{SourceKind::Search, "q"}, Source{SourceKind::Thread, "2"}}) {
    SCOPED_TRACE(describeSource(source));
    std::size_t before = api.requests("fields").size();
    SourceRoute route{.Of = source, .AccountId = kV2UserId};
    ASSERT_TRUE(readSource(client, route, {}).Posts);
    auto requests = api.requests("fields");
    for (std::size_t i = before; i < requests.size(); ++i) {
      std::string target = requests[i]["target"];
      if (requests[i]["api_path"].get<std::string>().starts_with("2/tweets/2")) {
        // A thread's lookup asks for its conversation too.
        EXPECT_TRUE(target.ends_with(
            "?tweet.fields=lang,note_tweet,referenced_tweets,attachments,in_reply_to_"
            "user_id,entities,conversation_id,created_at" +
            fields.substr(fields.find("&expansions="))))
            << target;
      } else {
        EXPECT_TRUE(target.ends_with("&max_results=50" + fields) ||
                    target.ends_with("?max_results=50" + fields))
            << target;
      }
    }
  }
}

}  // namespace

namespace {

// Each way a read fails carries its kind beside its reason, through the
// real client: what the listener hears, and whether asking again helps,
// follow from the kind, never from the words.
TEST(TimelineTest, GivesEachFailureItsKind) {
  struct Case {
    const char* name;
    json answer;
    FailureKind kind;
  };
  const Case cases[] = {
      {"credentials refused",
       {{"status", 401}, {"body", R"({"errors":[{"message":"Invalid or expired token.","code":89}]})"}},
       FailureKind::CredentialsRefused},
      {"the rate limit spent",
       {{"status", 429}, {"body", R"({"errors":[{"message":"Rate limit exceeded","code":88}]})"}},
       FailureKind::RateLimited},
      {"forbidden",
       {{"status", 403},
        {"body", R"({"errors":[{"message":"Your credentials do not allow access to this resource.","code":220}]})"}},
       FailureKind::RequestRefused},
      {"over capacity", {{"status", 503}, {"body", "{}"}}, FailureKind::RequestRefused},
      {"an answer that is no timeline", {{"status", 200}, {"body", "{\"a\":1}"}},
       FailureKind::AnswerUnreadable},
      {"an answer cut short", {{"status", 200}, {"body", "[{\"text\":\"cut\"}]"}, {"truncate", true}},
       FailureKind::NoNetwork},
      {"no answer at all", {{"stall", true}}, FailureKind::NoNetwork},
  };
  FakeTwitterApi& api = FakeTwitterApi::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("kind ") + c.name;
    api.setCase(name, c.answer);
    ApiEndpoint endpoint = api.endpoint(name);
    endpoint.Connection.StallTimeout = std::chrono::seconds(1);
    TimelineRoute route;
    auto read = readTimeline(TimelineClient(kCredentials, endpoint), route, {});
    ASSERT_FALSE(read.Posts);
    EXPECT_EQ(read.Posts.failure().Kind, c.kind) << read.Posts.error();
  }
}

}  // namespace
