#include "timeline.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

#include "json_member.hpp"

namespace {

using Timeline = Result<std::vector<Tweet>>;

constexpr std::string_view kHomeTimelinePath = "statuses/home_timeline.json?count=50";
// Far more than 50 tweets take, however large their user objects.
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

bool isOneOf(const std::string& key, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (equalsIgnoringCase(key, name)) return true;
  }
  return false;
}

// Keeps, while parsing, only the members a tweet is read for, so that the
// rest of a large answer (entities, profiles) is never held in memory.
bool keepTweetMembers(int depth, nlohmann::json::parse_event_t event,
                      nlohmann::json& parsed) {
  if (event != nlohmann::json::parse_event_t::key) return true;
  // Depth 2 is a member of a tweet; depth 3 a member of one of the kept
  // members, of which only "user" is an object worth reading.
  if (depth == 2)
    return isOneOf(parsed.get_ref<const std::string&>(), {"text", "lang", "user"});
  if (depth == 3) return isOneOf(parsed.get_ref<const std::string&>(), {"screen_name"});
  return true;
}

Tweet decodeTweet(const nlohmann::json& object) {
  Tweet tweet;
  tweet.Text = stringMember(object, "text");
  tweet.Lang = stringMember(object, "lang");
  if (const nlohmann::json* user = findMember(object, "user")) {
    tweet.User.ScreenName = stringMember(*user, "screen_name");
  }
  return tweet;
}

// "twitter api answered 401", and the first of the service's own errors when
// the body carries them: ": Invalid or expired token. (code 89)".
std::string describeRefusal(long status, std::string_view body) {
  std::string reason = "twitter api answered " + std::to_string(status);
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* errors = findMember(json, "errors");
  if (errors == nullptr || !errors->is_array() || errors->empty()) return reason;
  const nlohmann::json& first = errors->front();
  const nlohmann::json* message = findMember(first, "message");
  if (message == nullptr || !message->is_string()) return reason;
  reason += ": " + message->get<std::string>();
  if (const nlohmann::json* code = findMember(first, "code");
      code != nullptr && code->is_number_integer()) {
    reason += " (code " + std::to_string(code->get<long long>()) + ")";
  }
  return reason;
}

}  // namespace

Timeline decodeTimelineAnswer(long status, std::string_view body) {
  if (status == 204) return std::vector<Tweet>{};
  if (status < 200 || status > 299) return Failure{describeRefusal(status, body)};

  auto json = nlohmann::json::parse(body, keepTweetMembers, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_array()) {
    return Failure{"twitter api sent an unreadable timeline"};
  }
  std::vector<Tweet> tweets;
  tweets.reserve(json.size());
  for (const nlohmann::json& element : json) {
    if (element.is_object()) tweets.push_back(decodeTweet(element));
  }
  return tweets;
}

Timeline getTimeline(const TimelineClient& client) {
  auto nonce = makeNonce();
  if (!nonce) return nonce.failure();
  HttpRequest request{.Url = client.endpoint().BaseUrl + std::string(kHomeTimelinePath),
                      .Connection = client.endpoint().Connection,
                      .MaxBodyBytes = kMaxAnswerBytes};
  auto authorization =
      authorizationHeader("GET", request.Url, client.credentials(), nonce.value(),
                          static_cast<std::int64_t>(std::time(nullptr)));
  if (!authorization) return authorization.failure();
  request.Headers.push_back("Authorization: " + authorization.value());

  auto response = httpGet(request);
  if (!response) return response.failure();
  return decodeTimelineAnswer(response.value().Status, response.value().Body);
}
