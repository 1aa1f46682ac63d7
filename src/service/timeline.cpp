#include "service/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "service/json.hpp"
#include "service/oauth.hpp"
#include "service/poll_policy.hpp"
#include "service/post_id.hpp"
#include "service/timeline_answer.hpp"

namespace {

constexpr std::string_view kV1TimelinePath = "1.1/statuses/home_timeline.json";

constexpr std::string_view kUserMePath = "2/users/me";

// What every read of posts through API v2 asks for: each post's language,
// full text, the posts it retweets, quotes or answers, its links and its
// media, and the screen names of all their authors.
constexpr std::string_view kV2TweetFields =
    "lang,note_tweet,referenced_tweets,attachments,in_reply_to_user_id,entities";
constexpr std::string_view kV2Expansions =
    "author_id,referenced_tweets.id,referenced_tweets.id.author_id,attachments.media_"
    "keys";
constexpr std::string_view kV2MediaAndUserFields =
    "&media.fields=type,alt_text&user.fields=username";

std::string v2PostFields() {
  return "&tweet.fields=" + std::string(kV2TweetFields) +
         "&expansions=" + std::string(kV2Expansions) + std::string(kV2MediaAndUserFields);
}

// The API v2 home timeline of a user, or another of the user's lists.
std::string timelineV2Path(std::string_view userId, std::size_t count = kPostsAsked) {
  return "2/users/" + std::string(userId) +
         "/timelines/reverse_chronological?max_results=" + std::to_string(count) + v2PostFields();
}

Result<HttpResponse> signedGet(const TimelineClient& client, std::string_view path) {
  HttpRequest request{.Url = client.endpoint().BaseUrl + std::string(path),
                      .Connection = client.endpoint().Connection,
                      .MaxBodyBytes = kMostAnswerBytes};
  if (SignedInAccount* account = client.account()) {
    std::string token = TRY(account->accessToken(request.Connection));
    request.Headers.push_back("Authorization: Bearer " + token);
    return client.session().get(request);
  }
  std::string nonce = TRY(makeNonce());
  std::string authorization =
      TRY(authorizationHeader("GET", request.Url, client.credentials(), nonce,
                              static_cast<std::int64_t>(std::time(nullptr))));
  request.Headers.push_back("Authorization: " + authorization);
  return client.session().get(request);
}

// What API v2 answers when a user's timeline is not this account's to read
// (400 for an id it cannot take, 403 or 404 for one it will not), or when
// the credentials no longer reach v2 (401, 403).
bool refusesTheUserId(long status) {
  return status == 400 || status == 401 || status == 403 || status == 404;
}

}  // namespace

std::string retryAt(const HttpResponse& response, std::time_t now) {
  if (isSuccessStatus(response.Status) ||
      response.header("x-rate-limit-remaining") != "0") {
    return {};
  }
  auto reset = headerNumber(response, "x-rate-limit-reset");
  if (!reset) return {};
  RateLimit limit{.Reset = static_cast<std::time_t>(*reset),
                  .Date = answerDate(response).value_or(0)};
  auto left = std::chrono::ceil<std::chrono::seconds>(untilReset(limit, now)).count();
  if (left <= 0) return {};
  return localClockTime(now + static_cast<std::time_t>(left), now);
}

std::string retryHint(const HttpResponse& response, std::time_t now) {
  std::string when = retryAt(response, now);
  return when.empty() ? "" : std::string(kRetryHintPrefix) + when;
}

namespace {

// The most posts a page may hold, and API v2's fewest.
constexpr std::size_t kV1MostPerPage = 200;
constexpr std::size_t kV2MostPerPage = 100;
constexpr std::size_t kV2FewestPerPage = 5;

// Whether the post `id` is newer than `sinceId`; any is newer than none. A
// service that sent the post asked after has left nothing newer out.
bool newerThan(std::string_view id, std::string_view sinceId) {
  return sinceId.empty() || (id != sinceId && newerId(id, sinceId) == id);
}

// The id just below `id`: API v1.1's max_id takes the posts up to it.
std::optional<std::string> idBelow(std::string_view id) {
  std::uint64_t value = 0;
  auto [stop, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (id.empty() || error != std::errc{} || stop != id.data() + id.size() || value == 0)
    return std::nullopt;
  return std::to_string(value - 1);
}

// Parameters only for what the query asks, so that a plain request stays as
// it has always been; since_id last, as in `getTimeline`.
std::string pagePath(TimelineApi api, std::string_view userId, const TimelineQuery& query,
                     std::size_t count, std::string_view olderThan) {
  std::string path;
  if (api == TimelineApi::V1) {
    path = std::string(kV1TimelinePath) + "?count=" + std::to_string(count);
    if (query.NoReplies) path += "&exclude_replies=true";
    if (!olderThan.empty()) path += "&max_id=" + std::string(olderThan);
  } else {
    path = timelineV2Path(userId, count);
    if (query.NoRetweets || query.NoReplies) {
      path += "&exclude=";
      path += query.NoRetweets && query.NoReplies ? "retweets,replies"
              : query.NoRetweets                  ? "retweets"
                                                  : "replies";
    }
    if (!olderThan.empty()) path += "&pagination_token=" + std::string(olderThan);
  }
  if (!query.SinceId.empty()) path += "&since_id=" + query.SinceId;
  return path;
}

}  // namespace

namespace {

// How the pages of one read are asked for and read.
struct PageWay {
  TimelineApi Api = TimelineApi::V2;
  // The path of a page of `count` posts, older than the page that gave
  // the token `olderThan` (empty for the first).
  std::function<std::string(std::size_t count, std::string_view olderThan)> Path;
  std::size_t FewestPerPage = kV2FewestPerPage;
  // The endpoint takes no since_id: the posts no newer are left out here.
  bool SinceIdHere = false;
  // The endpoint cannot leave them out itself.
  bool RetweetsHere = false;
  bool RepliesHere = false;
  // The posts come in another order than their ids' (bookmarks).
  bool NotByPost = false;
};

TimelineRead readPages(const TimelineClient& client, const PageWay& way,
                       const TimelineQuery& query) {
  const TimelineApi api = way.Api;
  TimelineRead read;
  std::vector<Tweet> posts;
  const std::size_t wanted = std::clamp<std::size_t>(query.MaxPosts, 1, kMostPostsRead);
  std::size_t taken = 0;
  std::string olderThan;
  for (;;) {
    std::size_t left = wanted - taken;
    // Only posts newer than an id, on API v1.1, whose last page is the one
    // not full: one more than is left shows whether newer ones remain beyond
    // those taken, which a page of exactly the posts left cannot tell. API v2
    // says so with its next page's token, and asks for five at least.
    std::size_t asked = query.SinceId.empty() || api != TimelineApi::V1 ? left : left + 1;
    std::size_t count = api == TimelineApi::V1
                            ? std::min(asked, kV1MostPerPage)
                            : std::clamp(asked, way.FewestPerPage, kV2MostPerPage);
    auto answer = signedGet(client, way.Path(count, olderThan));
    ++read.Requests;
    if (!answer) {
      read.Posts = answer.failure();
      read.Status = 0;
      read.Limit.reset();
      return read;
    }
    HttpResponse& response = answer.value();
    read.Status = response.Status;
    read.Limit = rateLimitOf(response);
    if (api == TimelineApi::V1 &&
        refusesThisAccessLevel(response.Status, response.Body)) {
      read.Posts = Failure{std::string(kFallBackNotice), FailureKind::RequestRefused};
      read.RefusedToThisApp = true;
      return read;
    }
    auto page = api == TimelineApi::V1
                    ? decodeTimelinePage(response.Status, response.Body, count)
                    : decodeTimelineV2Page(response.Status, response.Body, count);
    const bool notByPost = way.NotByPost;
    if (!page) {
      read.Posts = page.failure();
      read.RetryAt = retryAt(response, std::time(nullptr));
      read.RetryHint = retryHint(response, std::time(nullptr));
      read.NotInAccess =
          api != TimelineApi::V1 && refusesThisAccess(response.Status, response.Body);
      return read;
    }
    std::vector<Tweet>& tweets = page.value().Tweets;
    // A service that pays no heed to since_id (or sends an older post again)
    // would have posts heard twice; an id that is not spelt as the service
    // spells ids is newer than nothing. Where the endpoint takes no since_id,
    // a page that reaches the post asked after is the last.
    bool reachedSinceId = false;
    if (!query.SinceId.empty()) {
      reachedSinceId = std::erase_if(tweets,
                                     [&](const Tweet& tweet) {
                                       return !isPostId(tweet.Id) ||
                                              !newerThan(tweet.Id, query.SinceId);
                                     }) > 0 &&
                       way.SinceIdHere;
    }
    // An older page holds only older posts: nothing is taken twice, however
    // the service pages. Bookmarks come in the order they were made, so
    // only the posts already taken are left out of their pages.
    if (!posts.empty() && notByPost) {
      std::erase_if(tweets, [&](const Tweet& tweet) {
        return std::any_of(posts.begin(), posts.end(),
                           [&](const Tweet& taken) { return taken.Id == tweet.Id; });
      });
      if (tweets.empty()) break;
    } else if (!posts.empty()) {
      const std::string oldestTaken = posts.back().Id;
      std::erase_if(tweets, [&](const Tweet& tweet) {
        return tweet.Id.empty() || !newerThan(oldestTaken, tweet.Id);
      });
      if (tweets.empty()) break;
    }
    // Whether older posts (newer than `SinceId`) remain; a v1.1 page that is
    // not full is the last, as far as anyone can tell.
    std::optional<std::string> next;
    if (api != TimelineApi::V1 && !page.value().NextToken.empty()) {
      next = page.value().NextToken;
    } else if (api == TimelineApi::V1 && tweets.size() == count && !tweets.empty() &&
               newerThan(tweets.back().Id, query.SinceId)) {
      next = idBelow(tweets.back().Id);
    }
    // A service that hands out the same page again has no older one.
    if ((next && *next == olderThan) || reachedSinceId) next.reset();
    if (tweets.size() > left) {
      tweets.resize(left);
      next = "";
    }
    const std::size_t sent = tweets.size();
    taken += sent;
    read.NewestSent = std::string(newerId(read.NewestSent, newestId(tweets)));
    if (way.RetweetsHere && query.NoRetweets) {
      std::erase_if(tweets,
                    [](const Tweet& tweet) { return tweet.Retweeted.has_value(); });
    }
    if (way.RepliesHere && query.NoReplies) {
      std::erase_if(tweets, [](const Tweet& tweet) { return tweet.IsReply; });
    }
    posts.insert(posts.end(), std::make_move_iterator(tweets.begin()),
                 std::make_move_iterator(tweets.end()));
    // An empty page that claims more would have the read go round for ever.
    if (!next || sent == 0) break;
    if (taken >= wanted) {
      read.MoreLeftUnread = !query.SinceId.empty();
      break;
    }
    olderThan = std::move(*next);
  }
  read.Posts = std::move(posts);
  return read;
}

}  // namespace

TimelineRead readTimelinePages(const TimelineClient& client, TimelineApi api,
                               std::string_view userId, const TimelineQuery& query) {
  PageWay way{.Api = api,
              .Path =
                  [&](std::size_t count, std::string_view olderThan) {
                    return pagePath(api, userId, query, count, olderThan);
                  },
              // API v1.1 has no parameter for them.
              .RetweetsHere = api == TimelineApi::V1};
  return readPages(client, way, query);
}

TimelineRead readTimeline(const TimelineClient& client, TimelineRoute& route,
                          const TimelineQuery& query,
                          const std::function<void(std::string_view)>& notice) {
  // A signed-in account reads API v2 alone, and knows its user id.
  if (const SignedInAccount* account = client.account()) {
    route.V2UserId = account->userId();
    return readTimelinePages(client, TimelineApi::V2, route.V2UserId, query);
  }
  if (!route.V2UserId.empty()) {
    TimelineRead read = readTimelinePages(client, TimelineApi::V2, route.V2UserId, query);
    if (!refusesTheUserId(read.Status)) {
      // As when v1.1 has just refused: the screen is the same either way.
      notice(kFallBackNotice);
      return read;
    }
    // Not this account's id, or v2 no longer takes it: the way is found
    // again from the start.
    route = {};
    TimelineRead again = readTimeline(client, route, query, notice);
    again.Requests += read.Requests;
    // Whatever the new way, the old one is gone.
    if (!again.Learnt) again.Learnt = TimelineRoute{};
    return again;
  }
  TimelineRead read = readTimelinePages(client, TimelineApi::V1, "", query);
  if (!read.RefusedToThisApp) {
    // v1.1 answered: that is the way, whatever was kept.
    if (read.Status != 0) read.Learnt = TimelineRoute{};
    return read;
  }

  notice(kFallBackNotice);
  std::size_t requests = read.Requests + 1;
  auto me = signedGet(client, kUserMePath);
  if (!me) return {.Posts = me.failure(), .Requests = requests};
  HttpResponse& answer = me.value();
  auto userId = decodeUserIdAnswer(answer.Status, answer.Body);
  if (!userId) {
    std::string when = retryAt(answer, std::time(nullptr));
    return {.Posts = userId.failure(),
            .Status = answer.Status,
            .Limit = rateLimitOf(answer),
            .RetryHint = when.empty() ? "" : std::string(kRetryHintPrefix) + when,
            .RetryAt = when,
            .Requests = requests};
  }
  route = {std::move(userId.value())};
  read = readTimelinePages(client, TimelineApi::V2, route.V2UserId, query);
  read.Requests += requests;
  // A way that v2 refuses as well is none to keep.
  if (refusesTheUserId(read.Status)) route = {};
  read.Learnt = route;
  return read;
}

namespace {

// A page of a source other than the home timeline. Parameters in the order
// the home timeline's have: since_id last.
std::string sourcePagePath(const SourceRow& row, const SourceRoute& route,
                           const TimelineQuery& query, std::size_t count,
                           std::string_view olderThan) {
  std::string path(row.Endpoint);
  if (auto at = path.find(":id"); at != std::string::npos) {
    path.replace(at, 3,
                 row.Id == EndpointId::Account ? route.AccountId : route.Of.Argument);
  }
  path += "?";
  switch (row.Query) {
    case SearchQuery::Argument:
      path += "query=" + percentEncode(route.Of.Argument) + "&";
      break;
    case SearchQuery::Conversation:
      path += "query=" + percentEncode("conversation_id:" + route.ConversationId) + "&";
      break;
    case SearchQuery::None:
      break;
  }
  path += "max_results=" + std::to_string(count) + v2PostFields();
  if (!olderThan.empty())
    path += "&" + std::string(row.PageToken) + "=" + std::string(olderThan);
  if (row.TakesSinceId && !query.SinceId.empty()) path += "&since_id=" + query.SinceId;
  return path;
}

// One post and its conversation, with the fields the posts read have.
std::string lookupPath(std::string_view id) {
  return "2/tweets/" + std::string(id) + "?tweet.fields=" + std::string(kV2TweetFields) +
         ",conversation_id,created_at&expansions=" + std::string(kV2Expansions) +
         std::string(kV2MediaAndUserFields);
}

// Asks `path` before the pages of a read, as `decode` reads its answer; on
// a failure, `read` says why, as a page's failure would.
template <typename T>
std::optional<T> askBeforePages(const TimelineClient& client, std::string_view path,
                                TimelineRead& read,
                                Result<T> (*decode)(long, std::string&)) {
  ++read.Requests;
  auto answer = signedGet(client, path);
  if (!answer) {
    read.Posts = answer.failure();
    return std::nullopt;
  }
  HttpResponse& response = answer.value();
  read.Status = response.Status;
  read.Limit = rateLimitOf(response);
  auto decoded = decode(response.Status, response.Body);
  if (!decoded) {
    read.Posts = decoded.failure();
    read.RetryAt = retryAt(response, std::time(nullptr));
    if (!read.RetryAt.empty()) read.RetryHint = std::string(kRetryHintPrefix) + read.RetryAt;
    read.NotInAccess = refusesThisAccess(response.Status, response.Body);
    return std::nullopt;
  }
  return std::move(decoded.value());
}

// Names the source in the reason for a refusal of this app's access.
TimelineRead namingTheSource(TimelineRead read, const Source& source) {
  if (read.NotInAccess && !read.Posts) {
    read.Posts = Failure{"this app's access does not include " + describeSource(source) +
                             ": " + read.Posts.error(),
                         read.Posts.failure().Kind};
  }
  return read;
}

}  // namespace

TimelineRead readSource(const TimelineClient& client, SourceRoute& route,
                        const TimelineQuery& query,
                        const std::function<void(std::string_view)>& notice) {
  const SourceRow& row = sourceRow(route.Of.Kind);
  TimelineRead early;
  if (const SignedInAccount* account = client.account()) {
    route.AccountId = account->userId();
  } else if (row.NeedsSignIn) {
    return {.Posts = Failure{needsSignIn(row)}};
  }
  if (row.Id == EndpointId::Account && route.AccountId.empty()) {
    auto id = askBeforePages(client, kUserMePath, early, decodeUserIdAnswer);
    if (!id) return namingTheSource(std::move(early), route.Of);
    route.AccountId = *id;
    early.LearntAccountId = std::move(*id);
  }
  // The conversation's first post, which its search does not bring.
  std::optional<Tweet> first;
  if (row.Query == SearchQuery::Conversation && route.ConversationId.empty()) {
    auto given =
        askBeforePages(client, lookupPath(route.Of.Argument), early, decodePostLookup);
    if (!given) return namingTheSource(std::move(early), route.Of);
    std::optional<LookedUpPost> start = std::move(given);
    if (start->ConversationId != start->Post.Id) {
      start = askBeforePages(client, lookupPath(start->ConversationId), early,
                             decodePostLookup);
      if (!start) return namingTheSource(std::move(early), route.Of);
    }
    route.ConversationId = start->ConversationId;
    if (start->CreatedAt && std::time(nullptr) - *start->CreatedAt > kRecentSearchReach) {
      early.ThreadBeyondReach = true;
      notice(kThreadBeyondReachNotice);
    }
    if (newerThan(start->Post.Id, query.SinceId)) first = std::move(start->Post);
  }
  PageWay way{.Api = TimelineApi::V2,
              .Path =
                  [&](std::size_t count, std::string_view olderThan) {
                    return sourcePagePath(row, route, query, count, olderThan);
                  },
              .FewestPerPage = row.FewestPerPage,
              .SinceIdHere = !row.TakesSinceId,
              .RetweetsHere = true,
              .RepliesHere = true,
              .NotByPost = row.NotByPost};
  TimelineRead read = readPages(client, way, query);
  read.Requests += early.Requests;
  read.LearntAccountId = std::move(early.LearntAccountId);
  read.ThreadBeyondReach = early.ThreadBeyondReach;
  if (first && read.Posts) {
    std::vector<Tweet>& posts = read.Posts.value();
    bool wanted =
        !(query.NoRetweets && first->Retweeted) && !(query.NoReplies && first->IsReply);
    bool brought = std::any_of(posts.begin(), posts.end(),
                               [&](const Tweet& post) { return post.Id == first->Id; });
    // The oldest of the conversation.
    if (wanted && !brought) posts.push_back(std::move(*first));
  }
  return namingTheSource(std::move(read), route.Of);
}

std::string olderSkippedNotice(std::size_t most) {
  return "more than " + std::to_string(most) + " new posts: the oldest were skipped";
}


Result<std::string> userIdOfToken(HttpSession& session, const ApiEndpoint& endpoint,
                                  std::string_view accessToken) {
  HttpRequest request{.Url = endpoint.BaseUrl + std::string(kUserMePath),
                      .Headers = {"Authorization: Bearer " + std::string(accessToken)},
                      .Connection = endpoint.Connection,
                      .MaxBodyBytes = kMostAnswerBytes};
  HttpResponse answer = TRY(session.get(request));
  return decodeUserIdAnswer(answer.Status, answer.Body);
}
