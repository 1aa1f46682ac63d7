#include "service/timeline.hpp"

#include <cstdint>

#include "service/json.hpp"
#include "service/poll_policy.hpp"
#include "service/timeline_answer.hpp"

namespace {

std::string homeTimelinePath() {
  return "1.1/statuses/home_timeline.json?count=" + std::to_string(kPostsAsked);
}

constexpr std::string_view kUserMePath = "2/users/me";
// Far more than the posts asked for take, however large their user objects.
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// The API v2 home timeline of a user, asking for each post's language, full
// text, the posts it retweets or quotes and its media, and for the screen
// names of all their authors.
std::string timelineV2Path(std::string_view userId) {
  return "2/users/" + std::string(userId) +
         "/timelines/reverse_chronological?max_results=" + std::to_string(kPostsAsked) +
         "&tweet.fields=lang,note_tweet,referenced_tweets,attachments"
         "&expansions=author_id,referenced_tweets.id,referenced_tweets.id.author_id,"
         "attachments.media_keys"
         "&media.fields=type,alt_text&user.fields=username";
}

Result<HttpResponse> signedGet(const TimelineClient& client, std::string_view path) {
  auto nonce = makeNonce();
  if (!nonce) return nonce.failure();
  HttpRequest request{.Url = client.endpoint().BaseUrl + std::string(path),
                      .Connection = client.endpoint().Connection,
                      .MaxBodyBytes = kMaxAnswerBytes};
  auto authorization =
      authorizationHeader("GET", request.Url, client.credentials(), nonce.value(),
                          static_cast<std::int64_t>(std::time(nullptr)));
  if (!authorization) return authorization.failure();
  request.Headers.push_back("Authorization: " + authorization.value());
  return httpGet(request);
}

template <typename T>
Result<T> withRetryHint(Result<T> decoded, const HttpResponse& response) {
  if (decoded) return decoded;
  return Failure{decoded.error() + retryHint(response, std::time(nullptr))};
}

}  // namespace

std::string retryHint(const HttpResponse& response, std::time_t now) {
  if (isSuccessStatus(response.Status) ||
      response.header("x-rate-limit-remaining") != "0") {
    return {};
  }
  auto reset = headerNumber(response, "x-rate-limit-reset");
  if (!reset || *reset <= now) return {};
  std::string when = localClockTime(static_cast<std::time_t>(*reset), now);
  return when.empty() ? "" : "; try again after " + when;
}

Result<std::vector<Tweet>> getTimeline(
    const TimelineClient& client, const std::function<void(std::string_view)>& notice,
    std::string_view sinceId) {
  // Both timelines take the parameter by the same name, last.
  std::string since = sinceId.empty() ? "" : "&since_id=" + std::string(sinceId);
  auto first = signedGet(client, homeTimelinePath() + since);
  if (!first) return first.failure();
  HttpResponse& v1 = first.value();
  if (!refusesThisAccessLevel(v1.Status, v1.Body)) {
    return withRetryHint(decodeTimelineAnswer(v1.Status, v1.Body), v1);
  }

  notice(kFallBackNotice);
  auto me = signedGet(client, kUserMePath);
  if (!me) return me.failure();
  auto userId =
      withRetryHint(decodeUserIdAnswer(me.value().Status, me.value().Body), me.value());
  if (!userId) return userId.failure();
  auto v2 = signedGet(client, timelineV2Path(userId.value()) + since);
  if (!v2) return v2.failure();
  return withRetryHint(decodeTimelineV2Answer(v2.value().Status, v2.value().Body),
                       v2.value());
}
