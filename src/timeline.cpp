#include "timeline.hpp"

#include <cstdint>
#include <ctime>
#include <optional>

#include "json.hpp"

namespace {

using Timeline = Result<std::vector<Tweet>>;

constexpr std::string_view kHomeTimelinePath = "statuses/home_timeline.json?count=50";
// Far more than 50 tweets take, however large their user objects.
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

Tweet decodeTweet(simdjson::dom::element object) {
  Tweet tweet;
  tweet.Text = stringMember(object, "text");
  tweet.Lang = stringMember(object, "lang");
  if (auto user = findMember(object, "user")) {
    tweet.User.ScreenName = stringMember(*user, "screen_name");
  }
  return tweet;
}

// The decimal digits of an integer JSON value; none for any other value.
std::optional<std::string> integerText(simdjson::dom::element value) {
  if (std::int64_t signedValue; !value.get(signedValue))
    return std::to_string(signedValue);
  if (std::uint64_t unsignedValue; !value.get(unsignedValue)) {
    return std::to_string(unsignedValue);
  }
  return std::nullopt;
}

// "twitter api answered 401", and the first of the service's own errors when
// the body carries them: ": Invalid or expired token. (code 89)".
std::string describeRefusal(long status, std::string_view body) {
  std::string reason = "twitter api answered " + std::to_string(status);
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json) return reason;
  simdjson::dom::array errors;
  auto member = findMember(json.value(), "errors");
  if (!member || member->get(errors) || errors.size() == 0) return reason;
  simdjson::dom::element first = errors.at(0).value_unsafe();
  std::string_view message;
  auto messageMember = findMember(first, "message");
  if (!messageMember || messageMember->get(message)) return reason;
  reason += ": ";
  reason += message;
  if (auto code = findMember(first, "code")) {
    if (auto digits = integerText(*code)) reason += " (code " + *digits + ")";
  }
  return reason;
}

}  // namespace

Timeline decodeTimelineAnswer(long status, std::string_view body) {
  if (status == 204) return std::vector<Tweet>{};
  if (status < 200 || status > 299) return Failure{describeRefusal(status, body)};

  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  simdjson::dom::array elements;
  if (!json || json.value().get(elements)) {
    return Failure{"twitter api sent an unreadable timeline"};
  }
  std::vector<Tweet> tweets;
  tweets.reserve(elements.size());
  for (simdjson::dom::element element : elements) {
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
