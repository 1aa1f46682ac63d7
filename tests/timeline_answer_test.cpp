#include "service/timeline_answer.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using nlohmann::json;
using testing_support::ExpectedTweet;
using testing_support::expectOutcome;
using testing_support::kTwoTweets;

// `count` posts whose texts are their numbers, as the items of a JSON
// array, and the first of them that a decoder keeps.
std::string numberedPosts(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    items +=
        (i == 0 ? "" : ",") + std::string(R"({"text":")") + std::to_string(i) + "\"}";
  }
  return items;
}
std::vector<ExpectedTweet> firstNumberedPosts(std::size_t count) {
  std::vector<ExpectedTweet> tweets;
  for (std::size_t i = 0; i < count; ++i) tweets.push_back({"", std::to_string(i), ""});
  return tweets;
}

enum class Api { V1, V2 };

// The posts of an answer's page, as many as a read asks for, or the line's
// reason.
Result<std::vector<Tweet>> decode(Api api, std::string& body, long status = 200) {
  auto page = api == Api::V1 ? decodeTimelinePage(status, body, kPostsAsked)
                             : decodeTimelineV2Page(status, body, kPostsAsked);
  if (!page) return page.failure();
  return std::move(page.value().Tweets);
}

struct AnswerCase {
  const char* name;
  long status;
  std::string body;
  std::vector<ExpectedTweet> tweets;
  std::string error;  // empty when a timeline is expected
};

const AnswerCase kAnswerCases[] = {
    {"two tweets in order",
     200,
     kTwoTweets,
     {{"alice", "hi https://t.co/x", "en"},
      {"bernat", "bon dia & adeu\nfins aviat", "ca"}},
     ""},
    {"an empty array", 200, "[]", {}, ""},
    {"more posts than were asked for: the first ones", 200, "[" + numberedPosts(60) + "]",
     firstNumberedPosts(kPostsAsked), ""},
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
    {"JSON escapes are decoded, and then the service's own",
     200,
     R"([{"text":"\u00e9\ud83d\ude00 \u001b[2J &lt;b&gt; \u0026amp;","lang":"und","user":{"screen_name":"q"}}])",
     {{"q", "\xc3\xa9\xf0\x9f\x98\x80 \x1b[2J <b> &", "und"}},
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

TEST(TimelineAnswerTest, DecodesTheAnswer) {
  for (const AnswerCase& c : kAnswerCases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    expectOutcome(decode(Api::V1, body, c.status), c.tweets, c.error);
  }
}

const std::string kUnreadable = "twitter api sent an unreadable timeline";
// An answer far larger than the posts asked for is read only as far as
// them, a part at a time: wherever a part ends (in a text, an escape, a
// number, a nested array, between two posts), the posts are those of the
// whole answer, and the answer is left as it came.
TEST(TimelineAnswerTest, ReadsALargeAnswerOnlyAsFarAsThePostsAskedFor) {
  // 120 posts of about 6 KB: the 50 asked for take more than the first
  // part, and less than all.
  const auto answer = [](std::size_t shift, const std::string& after) {
    std::string body = "[" + std::string(shift, ' ');
    for (int i = 0; i < 120; ++i) {
      if (i > 0) body += ",";
      body += R"({"text":")" + std::to_string(i) +
              R"(","lang":"en","x":[[1.5e3,"\\\"\\\\)" + std::string(6000, 'a') +
              R"(",{"y":[true,null]}],-12]})";
    }
    return body + "]" + after;
  };
  const std::vector<ExpectedTweet> expected = firstNumberedPosts(kPostsAsked);
  std::vector<ExpectedTweet> withLang;
  for (ExpectedTweet tweet : expected) {
    tweet.Lang = "en";
    withLang.push_back(tweet);
  }
  for (std::size_t shift = 0; shift < 6100; shift += 97) {
    SCOPED_TRACE(shift);
    std::string body = answer(shift, "");
    const std::string sent = body;
    expectOutcome(decode(Api::V1, body), withLang, "");
    EXPECT_EQ(body, sent);
  }
  // What comes after the posts asked for is not read; what comes before
  // them is.
  std::string unread = answer(0, " [");
  expectOutcome(decode(Api::V1, unread), withLang, "");
  std::string broken = answer(0, "");
  broken.replace(broken.find(R"("text":"7")"), 10, R"("text":7")");
  expectOutcome(decode(Api::V1, broken), {},
                "twitter api sent an unreadable timeline");
}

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
    {"more posts than were asked for: the first ones", 200,
     R"({"data":[)" + numberedPosts(60) + "]}", firstNumberedPosts(kPostsAsked), ""},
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

TEST(TimelineAnswerTest, DecodesTheV2Answer) {
  for (const AnswerCase& c : kV2AnswerCases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    expectOutcome(decode(Api::V2, body, c.status), c.tweets, c.error);
  }
}

TEST(TimelineAnswerTest, DecodesTheV2UserId) {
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
      {"a leading zero", 200, R"({"data":{"id":"02244994945"}})", "", unreadable},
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
    std::string body = c.body;
    auto id = decodeUserIdAnswer(c.status, body);
    if (c.error.empty()) {
      ASSERT_TRUE(id) << id.error();
      EXPECT_EQ(id.value(), c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), c.error);
    }
  }
}

TEST(TimelineAnswerTest, FallsBackOnlyWhenTheAccessLevelIsRefused) {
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
    std::string body = c.body;
    EXPECT_EQ(refusesThisAccessLevel(c.status, body), c.refused);
  }
}

// One line that says all a tweet holds, so that a table row states it whole:
// `id author: text | RT @a: text | QT @b: text | photo "alt"`.
std::string describe(const Tweet& tweet) {
  static constexpr const char* kTypes[] = {"photo", "video", "animated_gif"};
  std::string line = tweet.Id + " " + tweet.User.ScreenName + ": " + tweet.Text;
  if (tweet.Retweeted)
    line += " | RT @" + tweet.Retweeted->ScreenName + ": " + tweet.Retweeted->Text;
  if (tweet.Quoted)
    line += " | QT @" + tweet.Quoted->ScreenName + ": " + tweet.Quoted->Text;
  for (const Medium& medium : tweet.Media) {
    line += std::string(" | ") + kTypes[static_cast<int>(medium.Type)] + " \"" +
            medium.AltText + "\"";
  }
  return line;
}

std::vector<std::string> describeAll(const Result<std::vector<Tweet>>& tweets) {
  std::vector<std::string> lines;
  if (!tweets) return {"error: " + tweets.error()};
  for (const Tweet& tweet : tweets.value()) lines.push_back(describe(tweet));
  return lines;
}

TEST(TimelineAnswerTest, DecodesRetweetsQuotesMediaAndIds) {
  struct Case {
    const char* name;
    Api api;
    std::string body;
    std::vector<std::string> tweets;  // as `describe` writes them
  };
  const Case cases[] = {
      {"v1.1: recorded photo post and retweet of a photo post",
       Api::V1,
       testing_support::testData("v1-home-timeline-tweepy.json"),
       {"539146877577748480 YouTube: A solid case for napping at work tomorrow. "
        "http://t.co/YgMWdT85Uh http://t.co/4G4vLeyWEw | photo \"\"",
        "539105384380633088 Android: RT @GooglePlay: Give them a gift they\u2019ll "
        "actually "
        "wear. The #BlackFriday wearables sale is on now. http://t.co/5Fh70VGeGw "
        "http://t.co/AnkZx\u2026 | RT @GooglePlay: Give them a gift they\u2019ll "
        "actually wear. "
        "The #BlackFriday wearables sale is on now. http://t.co/5Fh70VGeGw "
        "http://t.co/AnkZxUUQaY | photo \"\""}},
      {"v1.1: a quote, and a retweet of a quote",
       Api::V1,
       R"([{"id_str":"1","text":"so true https://t.co/q","user":{"screen_name":"a"},
            "quoted_status":{"text":"the quoted post","user":{"screen_name":"q"}}},
           {"id_str":"2","text":"RT @b: hm https://t.co/q","user":{"screen_name":"a"},
            "retweeted_status":{"text":"hm https://t.co/q","user":{"screen_name":"b"},
              "quoted_status":{"text":"deep","user":{"screen_name":"c"}}}}])",
       {"1 a: so true https://t.co/q | QT @q: the quoted post",
        "2 a: RT @b: hm https://t.co/q | RT @b: hm https://t.co/q | QT @c: deep"}},
      {"v1.1: media kinds, alt text, and entries that are not media",
       Api::V1,
       R"([{"id_str":"3","text":"t","extended_entities":{"media":[
             {"type":"photo","ext_alt_text":"a cat on a mat"},{"type":"video"},
             {"type":"animated_gif","ext_alt_text":null},{"type":"sticker"},{},5]}},
           {"id_str":"4","text":"t","extended_entities":{"media":{"type":"photo"}}},
           {"id_str":"5","text":"t","extended_entities":[{"type":"photo"}]}])",
       {"3 : t | photo \"a cat on a mat\" | video \"\" | animated_gif \"\"", "4 : t",
        "5 : t"}},
      {"v1.1: referenced posts that are null or not objects, ids that are not ids",
       Api::V1,
       R"([{"id_str":"12a","id":12,"text":"t","retweeted_status":null,"quoted_status":"x"},
           {"id":7,"text":"t","retweeted_status":[{"text":"x"}]},
           {"id_str":"","id":-3,"text":"t"},
           {"id_str":"9","text":"RT @gone: cut","retweeted_status":{"text":"whole"}},
           {"id_str":"0000000000000000000000000000000000000000000000000000000000007",
            "text":"t"},
           {"id_str":"18446744073709551616","text":"t"}])",
       {"12 : t", "7 : t", " : t", "9 : RT @gone: cut | RT @: whole", " : t", " : t"}},
      {"v2: recorded posts with a video and with two photos",
       Api::V2,
       testing_support::testData("v2-timeline-twittered.json"),
       {"1460323737035677698 TwitterDev: Introducing a new era for the Twitter Developer "
        "Platform! \n\n\U0001F4E3The Twitter API v2 is now the primary API and full of "
        "new "
        "features\n\u23F1Immediate access for most use cases, or apply to get more "
        "access "
        "for free\n\U0001F4D6Removed certain restrictions in the Policy\n"
        "https://t.co/Hrm15bkBWJ https://t.co/YFfCDErHsg | video \"\"",
        "1464697044006846474 RedouaneBali: What's happening @GitHub ? "
        "https://t.co/VjOawWkmo8 | photo \"\" | photo \"\""}},
      {"v2: a long retweet, a quote, and a retweet of a quote with a photo",
       Api::V2,
       R"({"data":[
             {"id":"1","text":"RT @b: the start \u2026","author_id":"7",
              "referenced_tweets":[{"type":"retweeted","id":"10"}]},
             {"id":"2","text":"so true https://t.co/q","author_id":"7",
              "referenced_tweets":[{"type":"replied_to","id":"10"},{"type":"quoted","id":"11"}]},
             {"id":"3","text":"RT @b: see","author_id":"7",
              "referenced_tweets":[{"type":"retweeted","id":"12"}]}],
           "includes":{
             "users":[{"id":"7","username":"a"},{"id":"8","username":"b"},{"id":"9","username":"c"}],
             "tweets":[
               {"id":"10","text":"the start \u2026","author_id":"8",
                "note_tweet":{"text":"the start and the whole rest"}},
               {"id":"11","text":"the quoted post","author_id":"9"},
               {"id":"12","text":"see https://t.co/p","author_id":"8",
                "referenced_tweets":[{"type":"quoted","id":"11"}],
                "attachments":{"media_keys":["3_1"]}}],
             "media":[{"media_key":"3_1","type":"photo","alt_text":"a chart"}]}})",
       {"1 a: RT @b: the start \u2026 | RT @b: the start and the whole rest",
        "2 a: so true https://t.co/q | QT @c: the quoted post",
        "3 a: RT @b: see | RT @b: see https://t.co/p | QT @c: the quoted post | photo "
        "\"a chart\""}},
      {"v2: what includes lacks leaves the post as sent, whatever errors say",
       Api::V2,
       R"({"data":[
             {"id":"1","text":"RT @gone: cut","author_id":"7",
              "referenced_tweets":[{"type":"retweeted","id":"404"}]},
             {"id":"2","text":"RT @anon: hi","author_id":"7",
              "referenced_tweets":[{"type":"retweeted","id":"10"}]},
             {"id":"3","text":"pics","author_id":"7",
              "attachments":{"media_keys":["3_404","3_2",7,"16_3"]}}],
           "includes":{"users":[{"id":"7","username":"a"}],
             "tweets":[{"id":"10","text":"hi","author_id":"99"}],
             "media":[{"media_key":"3_2","type":"photo"},{"media_key":"16_3","type":"poll"}]},
           "errors":[{"value":"404","detail":"Could not find tweet with referenced_tweets.id: [404].",
                      "title":"Not Found Error","resource_type":"tweet",
                      "parameter":"referenced_tweets.id"}]})",
       {"1 a: RT @gone: cut", "2 a: RT @anon: hi | RT @: hi", "3 a: pics | photo \"\""}},
      {"v2: malformed includes never lose the timeline",
       Api::V2,
       R"({"data":[
             {"id":"1","text":"t","author_id":"7","referenced_tweets":"10",
              "attachments":{"media_keys":"3_1"}},
             {"id":"2","text":"t","referenced_tweets":[5,{"type":"quoted"},{"id":"10"}],
              "attachments":[]}],
           "includes":{"users":{"id":"7"},"tweets":5,"media":[1,"a",null,{"type":"photo"}]}})",
       {"1 : t", "2 : t"}},
      {"v2: an includes that is no object",
       Api::V2,
       R"({"data":[{"id":"x1","text":"t","author_id":"7",
                    "referenced_tweets":[{"type":"quoted","id":"10"}]}],
           "includes":"users"})",
       {" : t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    EXPECT_EQ(describeAll(decode(c.api, body)), c.tweets);
  }
}

// Whether a post answers another is the service's word, never its text's;
// where its links lead comes from its entities, its own media aside.
TEST(TimelineAnswerTest, TellsRepliesAndLinksFromTheAnswer) {
  // `id reply|post links...` of each tweet and of the posts it refers to.
  const auto describeReplies = [](const Result<std::vector<Tweet>>& tweets) {
    std::vector<std::string> lines;
    if (!tweets) return std::vector<std::string>{"error: " + tweets.error()};
    const auto one = [](const std::string& id, bool isReply,
                        const std::vector<Link>& links) {
      std::string line = id + (isReply ? " reply" : " post");
      for (const Link& link : links) line += " " + link.Url + ">" + link.ExpandedUrl;
      return line;
    };
    for (const Tweet& t : tweets.value()) {
      std::string line = one(t.Id, t.IsReply, t.Links);
      if (t.Retweeted)
        line += " | RT " + one(t.Retweeted->Id, t.Retweeted->IsReply, t.Retweeted->Links);
      if (t.Quoted) {
        line += " | QT " + one(t.Quoted->Id, t.Quoted->IsReply, t.Quoted->Links) + " " +
                t.Quoted->Lang;
      }
      lines.push_back(line);
    }
    return lines;
  };
  struct Case {
    const char* name;
    Api api;
    std::string body;
    std::vector<std::string> tweets;
  };
  const Case cases[] = {
      {"v2: recorded replies, and posts that name someone first",
       Api::V2,
       testing_support::testData("v2-search-french-twittered.json"),
       {"1412422509601902608 reply", "1412399843042107392 reply",
        "1412377190566596608 reply",
        "1412359033168793602 post https://t.co/kbwMvyER1D>https://twitter.com/"
        "OlivPerrier/status/1412359033168793602/photo/1",
        "1412298488495448066 reply",
        "1412290769692631040 post https://t.co/SaFTLnI8qm>https://twitter.com/LOSC_fs/"
        "status/1412290769692631040/photo/1"}},
      {"v1.1: recorded retweets with a link and with media",
       Api::V1,
       testing_support::testData("v1-home-timeline-python-twitter.json"),
       {"674674925823787008 post | RT 674659346127679488 post",
        "672852550614458369 post https://t.co/mfBzxzpxly>http://go.nasa.gov/1lfviCo | RT "
        "672830989895254016 post https://t.co/mfBzxzpxly>http://go.nasa.gov/1lfviCo"}},
      {"v1.1: a reply names the post or the user it answers",
       Api::V1,
       R"([{"id_str":"1","text":"@b hi","in_reply_to_status_id_str":"9"},
           {"id_str":"2","text":"@b hi","in_reply_to_user_id_str":"8"},
           {"id_str":"3","text":"@b hi","in_reply_to_status_id_str":null,
            "in_reply_to_user_id_str":""},
           {"id_str":"4","text":"t","quoted_status":{"id_str":"5","text":"q","lang":"ja",
              "in_reply_to_status_id_str":"6",
              "entities":{"urls":[{"url":"u","expanded_url":"e"}]}}}])",
       {"1 reply", "2 reply", "3 post", "4 post | QT 5 reply u>e ja"}},
      {"v2: replied_to or a user answered; media links are the post's own",
       Api::V2,
       R"({"data":[
             {"id":"1","text":"t","referenced_tweets":[{"type":"replied_to","id":"9"}]},
             {"id":"2","text":"t","in_reply_to_user_id":"8"},
             {"id":"3","text":"t","referenced_tweets":[{"type":"quoted","id":"10"}],
              "entities":{"urls":[
                {"url":"a","expanded_url":"https://x.org"},
                {"url":"p","expanded_url":"https://x.com/a/status/3/photo/1","media_key":"3_1"},
                {"url":"b"}, 5, "c"]}}],
           "includes":{"tweets":[{"id":"10","text":"q","lang":"es",
             "referenced_tweets":[{"type":"replied_to","id":"1"}]}]}})",
       {"1 reply", "2 reply", "3 post a>https://x.org b> | QT 10 reply es"}},
      {"entities of the wrong shape",
       Api::V2,
       R"({"data":[{"id":"1","text":"t","entities":[1]},
                   {"id":"2","text":"t","entities":{"urls":{"url":"a"}}},
                   {"id":"3","text":"t","in_reply_to_user_id":7}]})",
       {"1 post", "2 post", "3 post"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    EXPECT_EQ(describeReplies(decode(c.api, body)), c.tweets);
  }
}

// The service writes &, < and > as &amp;, &lt; and &gt; in every text; they
// are decoded once, in one pass, in the post and in the posts it refers to.
TEST(TimelineAnswerTest, DecodesTheThreeEscapesOnceOnBothApis) {
  struct Case {
    const char* name;
    const char* sent;
    const char* decoded;
  };
  const Case cases[] = {
      {"the three", "Tom &amp; Jerry &lt;3 a&gt;b", "Tom & Jerry <3 a>b"},
      {"decoded once", "&amp;lt; &amp;amp;", "&lt; &amp;"},
      {"a bare ampersand before an escape", "&&lt;&", "&<&"},
      {"other entities stay", "&quot;&#39;&nbsp;&apos;", "&quot;&#39;&nbsp;&apos;"},
      {"only the exact lower-case forms", "&AMP; &Lt; &amp &lt", "&AMP; &Lt; &amp &lt"},
      {"an escape cut off at the end", "fish &am", "fish &am"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json v1 = json::array({{{"text", c.sent},
                                  {"retweeted_status", {{"text", c.sent}}},
                                  {"quoted_status", {{"text", c.sent}}}}});
    const json v2 = {
        {"data",
         {{{"text", c.sent},
           {"referenced_tweets",
            {{{"type", "retweeted"}, {"id", "1"}}, {{"type", "quoted"}, {"id", "2"}}}}}}},
        {"includes",
         {{"tweets",
           {{{"id", "1"}, {"text", "x"}, {"note_tweet", {{"text", c.sent}}}},
            {{"id", "2"}, {"text", c.sent}}}}}}};
    const std::string expected = std::string(" : ") + c.decoded +
                                 " | RT @: " + c.decoded + " | QT @: " + c.decoded;
    std::string v1Body = v1.dump();
    std::string v2Body = v2.dump();
    EXPECT_EQ(describeAll(decode(Api::V1, v1Body)),
              std::vector<std::string>{expected});
    EXPECT_EQ(describeAll(decode(Api::V2, v2Body)),
              std::vector<std::string>{expected});
  }
}

}  // namespace
