#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http.hpp"
#include "service/oauth.hpp"
#include "service/poll_policy.hpp"
#include "service/sources.hpp"
#include "service/timeline_answer.hpp"
#include "service/token_store.hpp"
#include "service/tweet.hpp"
#include "system/result.hpp"

/// Where the client sends its requests.
struct ApiEndpoint {
  /// The API host's root, ending in "/"; paths such as "1.1/statuses/..."
  /// and "2/users/me" follow it.
  std::string BaseUrl = "https://api.twitter.com/";
  ConnectionSettings Connection{};
};

/// A Twitter API client whose every request is signed with its credentials,
/// or carries the bearer token of the account signed in with OAuth 2.0.
class TimelineClient {
 public:
  explicit TimelineClient(OAuthCredentials credentials, ApiEndpoint endpoint = {})
      : credentials_(std::move(credentials)),
        endpoint_(std::move(endpoint)),
        session_(std::make_shared<HttpSession>()) {}
  /// A client of API v2 alone, for the account signed in.
  explicit TimelineClient(std::shared_ptr<SignedInAccount> account,
                          ApiEndpoint endpoint = {})
      : account_(std::move(account)),
        endpoint_(std::move(endpoint)),
        session_(std::make_shared<HttpSession>()) {}

  /// The same account through `endpoint`, on a connection of its own.
  TimelineClient withEndpoint(ApiEndpoint endpoint) const {
    TimelineClient client = *this;
    client.endpoint_ = std::move(endpoint);
    client.session_ = std::make_shared<HttpSession>();
    return client;
  }

  const OAuthCredentials& credentials() const { return credentials_; }
  /// The account signed in; none for the credentials of twitterConfig.json.
  SignedInAccount* account() const { return account_.get(); }
  /// What stands for the account in the state kept of it: the access token
  /// of OAuth 1.0a, or the user id of the account signed in, whose access
  /// token changes every few hours.
  std::string accountKey() const {
    return account_ ? "signed-in user " + account_->userId()
                    : credentials_.AccessTokenKey;
  }
  const ApiEndpoint& endpoint() const { return endpoint_; }
  /// The connection its requests share, copies of the client too: what it
  /// keeps (a connection, a TLS session) is no part of the client's value.
  HttpSession& session() const { return *session_; }

 private:
  OAuthCredentials credentials_;
  std::shared_ptr<SignedInAccount> account_;
  ApiEndpoint endpoint_;
  std::shared_ptr<HttpSession> session_;
};

/// How `retryHint` begins.
inline constexpr std::string_view kRetryHintPrefix = "; try again after ";

/// "; try again after 14:05" when a refused answer says the rate limit is
/// spent until a time after `now` (with the date when that is not today,
/// local time), the reset read against the answer's `Date` and no further
/// than `kLongestRateLimitWait` ahead, as the wait is; "" otherwise.
std::string retryHint(const HttpResponse& response, std::time_t now);

/// The time alone of `retryHint`: "14:05"; "" when it has none.
std::string retryAt(const HttpResponse& response, std::time_t now);

/// The line printed when the timeline is read through API v2.
inline constexpr std::string_view kFallBackNotice =
    "twitter api v1.1 refused this app (code 453); reading the home timeline through "
    "api v2";

/// What a read of the timeline asks for beyond the 50 newest posts.
struct TimelineQuery {
  /// Only the posts newer than this one (decimal digits); empty for all.
  /// The read holds no other, whatever the service sends: none as old or
  /// older, none whose id is not a post id (`isPostId`).
  std::string SinceId{};
  /// Up to this many posts (at most `kMostPostsRead`), paging back when an
  /// answer holds fewer; the posts the service sends count, also those that
  /// the client leaves out itself.
  std::size_t MaxPosts = kPostsAsked;
  /// Leave out retweets: API v2 does not send them; API v1.1 has no such
  /// parameter, so they are dropped from its answers.
  bool NoRetweets = false;
  /// Leave out replies; the service does not send them.
  bool NoReplies = false;
};

/// The two ways to the home timeline.
enum class TimelineApi { V1, V2 };

/// The way in to an account's home timeline.
struct TimelineRoute {
  /// The account's user id in API v2, when API v1.1 refuses the account and
  /// v2 reads it; empty when v1.1 is the way.
  std::string V2UserId;
};

/// What one read of the timeline brought, page after page.
struct TimelineRead {
  /// The posts, newest first, or why none could be had: a read that fails on
  /// any page fails as a whole, so that no post is taken twice or skipped.
  Result<std::vector<Tweet>> Posts = std::vector<Tweet>{};
  /// When only posts newer than `SinceId` were asked for: whether more of
  /// them were left unread beyond `MaxPosts`.
  bool MoreLeftUnread = false;
  /// The newest id of all the posts the service sent, also those the client
  /// left out itself (API v1.1's retweets with `NoRetweets`): the next read
  /// asks after it. Empty when none came.
  std::string NewestSent{};
  /// The status of the last answer; 0 when none came.
  long Status = 0;
  /// The rate limit the last answer stated.
  std::optional<RateLimit> Limit{};
  /// When the read failed because the rate limit is spent, when to try
  /// again, as `retryHint` says it, and the time alone, as `retryAt` does.
  std::string RetryHint{};
  std::string RetryAt{};
  /// Requests made.
  std::size_t Requests = 0;
  /// API v1.1 refused the timeline to this app's access level.
  bool RefusedToThisApp = false;
  /// The way that later runs should take, when this read learnt one.
  std::optional<TimelineRoute> Learnt{};
  /// The service answered that this app's access does not include the
  /// source: asking again will not help.
  bool NotInAccess = false;
  /// The account's user id in API v2, when this read asked users/me for
  /// it.
  std::optional<std::string> LearntAccountId{};
  /// The thread began longer ago than the recent search reaches back.
  bool ThreadBeyondReach = false;
};

/// Reads the home timeline on `api` (API v2 needs the user's id, digits),
/// as `query` asks, with one signed request a page; prints nothing. API
/// v1.1's refusal of this app's access level is `RefusedToThisApp`.
TimelineRead readTimelinePages(const TimelineClient& client, TimelineApi api,
                               std::string_view userId, const TimelineQuery& query);

/// Reads the home timeline as `query` asks, on `route`: through API v2 with
/// its user id when it has one, handing `kFallBackNotice` to `notice` as
/// when v1.1 has just refused; when v2 refuses that id (400, 401, 403 or
/// 404), or there is none, from API v1.1, and when v1.1 refuses this app's
/// access level, after `kFallBackNotice`, through v2 with the id that
/// users/me gives. `route` is then the way that served, for the next read,
/// and the read's `Learnt` says what later runs should keep.
TimelineRead readTimeline(
    const TimelineClient& client, TimelineRoute& route, const TimelineQuery& query,
    const std::function<void(std::string_view)>& notice = [](std::string_view) {});

/// How far back the service's recent search reaches.
inline constexpr std::time_t kRecentSearchReach = 7 * 24 * 60 * 60;

/// The line printed when a thread began before the recent search reaches.
inline constexpr std::string_view kThreadBeyondReachNotice =
    "this thread began more than 7 days ago, and the service searches only the last 7 "
    "days: its first post and the replies of those days are read, the older replies "
    "cannot be";

/// The way in to a source other than the home timeline, as reads learn it.
struct SourceRoute {
  Source Of{};
  /// The account's user id in API v2, for a source of the account's own
  /// (digits); empty until known, and users/me is asked for it.
  std::string AccountId{};
  /// A thread's conversation: the id of its first post, once the post that
  /// the listener gave has been looked up.
  std::string ConversationId{};
};

/// Reads `route.Of` through API v2 as `query` asks, page after page, with
/// the fields and expansions of the home timeline. A thread is looked up
/// first: the post given, and the conversation's first post when that is
/// another, which comes with the posts read when it is newer than
/// `SinceId` (`kThreadBeyondReachNotice` to `notice` when it is older than
/// `kRecentSearchReach`). An endpoint that takes no since_id has the older
/// posts left out here. Retweets and replies are left out here too. A
/// refusal of this app's access is `NotInAccess`, its reason naming the
/// source.
TimelineRead readSource(
    const TimelineClient& client, SourceRoute& route, const TimelineQuery& query,
    const std::function<void(std::string_view)>& notice = [](std::string_view) {});

/// The line printed when a read of the posts newer than an id shows that
/// more of them are left than the `most` it may take.
std::string olderSkippedNotice(std::size_t most);

/// The user id of the account whose bearer token is `accessToken`, from
/// API v2's users/me.
Result<std::string> userIdOfToken(HttpSession& session, const ApiEndpoint& endpoint,
                                  std::string_view accessToken);
