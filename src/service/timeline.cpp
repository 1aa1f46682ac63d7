#include "service/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "service/json.hpp"
#include "service/poll_policy.hpp"
#include "service/post_id.hpp"
#include "service/timeline_answer.hpp"

namespace {

constexpr std::string_view kV1TimelinePath = "1.1/statuses/home_timeline.json";

constexpr std::string_view kUserMePath = "2/users/me";

// The API v2 home timeline of a user, asking for each post's language, full
// text, the posts it retweets, quotes or answers, its links and its media,
// and for the screen names of all their authors.
std::string timelineV2Path(std::string_view userId, std::size_t count = kPostsAsked,
                           std::string_view list = "timelines/reverse_chronological") {
  return "2/users/" + std::string(userId) + "/" + std::string(list) +
         "?max_results=" + std::to_string(count) +
         "&tweet.fields=lang,note_tweet,referenced_tweets,attachments,in_reply_to_user_"
         "id,"
         "entities"
         "&expansions=author_id,referenced_tweets.id,referenced_tweets.id.author_id,"
         "attachments.media_keys"
         "&media.fields=type,alt_text&user.fields=username";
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
  } else if (api == TimelineApi::V2Bookmarks) {
    // The bookmarks take neither exclude nor since_id.
    path = timelineV2Path(userId, count, "bookmarks");
    if (!olderThan.empty()) path += "&pagination_token=" + std::string(olderThan);
    return path;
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

TimelineRead readTimelinePages(const TimelineClient& client, TimelineApi api,
                               std::string_view userId, const TimelineQuery& query) {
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
                            : std::clamp(asked, kV2FewestPerPage, kV2MostPerPage);
    auto answer = signedGet(client, pagePath(api, userId, query, count, olderThan));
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
    const bool byBookmark = api == TimelineApi::V2Bookmarks;
    if (!page) {
      read.Posts = page.failure();
      read.RetryAt = retryAt(response, std::time(nullptr));
      if (!read.RetryAt.empty()) read.RetryHint = std::string(kRetryHintPrefix) + read.RetryAt;
      return read;
    }
    std::vector<Tweet>& tweets = page.value().Tweets;
    // A service that pays no heed to since_id (or sends an older post again)
    // would have posts heard twice; an id that is not spelt as the service
    // spells ids is newer than nothing.
    if (!query.SinceId.empty()) {
      std::erase_if(tweets, [&](const Tweet& tweet) {
        return !isPostId(tweet.Id) || !newerThan(tweet.Id, query.SinceId);
      });
    }
    // An older page holds only older posts: nothing is taken twice, however
    // the service pages. Bookmarks come in the order they were made, so
    // only the posts already taken are left out of their pages.
    if (!posts.empty() && byBookmark) {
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
    if (next && *next == olderThan) next.reset();
    if (tweets.size() > left) {
      tweets.resize(left);
      next = "";
    }
    const std::size_t sent = tweets.size();
    taken += sent;
    read.NewestSent = std::string(newerId(read.NewestSent, newestId(tweets)));
    if ((api == TimelineApi::V1 || byBookmark) && query.NoRetweets) {
      std::erase_if(tweets,
                    [](const Tweet& tweet) { return tweet.Retweeted.has_value(); });
    }
    if (byBookmark && query.NoReplies) {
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

TimelineRead readTimeline(const TimelineClient& client, TimelineRoute& route,
                          const TimelineQuery& query,
                          const std::function<void(std::string_view)>& notice) {
  // A signed-in account reads API v2 alone, and knows its user id.
  if (const SignedInAccount* account = client.account()) {
    route.V2UserId = account->userId();
    return readTimelinePages(
        client, query.Bookmarks ? TimelineApi::V2Bookmarks : TimelineApi::V2,
        route.V2UserId, query);
  }
  if (query.Bookmarks) return {.Posts = Failure{std::string(kBookmarksNeedSignIn)}};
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

std::string olderSkippedNotice(std::size_t most) {
  return "more than " + std::to_string(most) + " new posts: the oldest were skipped";
}

FetchedTimeline getTimeline(const TimelineClient& client,
                            const std::function<void(std::string_view)>& notice,
                            std::string_view sinceId, std::string_view v2UserId) {
  TimelineRoute route{std::string(v2UserId)};
  TimelineRead read =
      readTimeline(client, route, {.SinceId = std::string(sinceId)}, notice);
  if (!read.Posts) {
    return {Failure{read.Posts.error() + read.RetryHint, read.Posts.failure().Kind},
            read.Learnt};
  }
  if (read.MoreLeftUnread) notice(olderSkippedNotice(kPostsAsked));
  return {std::move(read.Posts), read.Learnt};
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
