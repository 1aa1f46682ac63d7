#include "timeline_answer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "json.hpp"

namespace {

using Timeline = Result<std::vector<Tweet>>;

// The service's error code for an endpoint outside the app's access level.
constexpr std::int64_t kAccessLevelRefused = 453;

constexpr std::string_view kUnreadableAnswer = "twitter api sent an unreadable answer";
constexpr std::string_view kUnreadableTimeline =
    "twitter api sent an unreadable timeline";

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

std::string answered(long status) {
  return "twitter api answered " + std::to_string(status);
}

// The member if it is an array of at least one element.
std::optional<simdjson::dom::array> nonEmptyArrayMember(simdjson::dom::element object,
                                                        std::string_view name) {
  simdjson::dom::array array;
  auto member = findMember(object, name);
  if (!member || member->get(array) || array.size() == 0) return std::nullopt;
  return array;
}

// The first of these members that is a non-empty string; "" when none is.
std::string firstTextMember(simdjson::dom::element object,
                            std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (std::string text = stringMember(object, name); !text.empty()) return text;
  }
  return {};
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

// "twitter api answered 401", and the first of the service's own API v1.1
// errors when the body carries them: ": Invalid or expired token. (code 89)".
std::string describeRefusal(long status, std::string& body) {
  std::string reason = answered(status);
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json) return reason;
  auto errors = nonEmptyArrayMember(json.value(), "errors");
  if (!errors) return reason;
  simdjson::dom::element first = errors->at(0).value_unsafe();
  auto message = findStringMember(first, "message");
  if (!message) return reason;
  reason += ": ";
  reason += *message;
  if (auto code = findMember(first, "code")) {
    if (auto digits = integerText(*code)) reason += " (code " + *digits + ")";
  }
  return reason;
}

// "twitter api answered 401", and the "detail" (else the "title") of the
// problem object that API v2 sends with a refusal: ": Unauthorized".
std::string describeProblem(long status, std::string& body) {
  std::string reason = answered(status);
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json) return reason;
  std::string text = firstTextMember(json.value(), {"detail", "title"});
  return text.empty() ? reason : reason + ": " + text;
}

// An API v2 answer that brings no data but errors fails with the first of
// them: "twitter api answered 200: Could not find user with id: [1].".
std::optional<Failure> errorsInstead(long status, simdjson::dom::element answer) {
  auto errors = nonEmptyArrayMember(answer, "errors");
  if (!errors) return std::nullopt;
  std::string text =
      firstTextMember(errors->at(0).value_unsafe(), {"detail", "message", "title"});
  return Failure{text.empty() ? answered(status) : answered(status) + ": " + text};
}

bool isAllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Tweet decodeTweet(simdjson::dom::element object) {
  Tweet tweet;
  tweet.Id = stringMember(object, "id_str");
  if (auto id = findMember(object, "id"); id && tweet.Id.empty()) {
    tweet.Id = integerText(*id).value_or("");
  }
  tweet.Text = stringMember(object, "text");
  tweet.Lang = stringMember(object, "lang");
  if (auto user = findMember(object, "user")) {
    tweet.User.ScreenName = stringMember(*user, "screen_name");
  }
  return tweet;
}

// The screen names of the authors that an API v2 answer expands, by user id;
// the first entry of an id counts.
std::unordered_map<std::string, std::string> authorNames(simdjson::dom::element answer) {
  std::unordered_map<std::string, std::string> names;
  auto includes = findMember(answer, "includes");
  if (!includes) return names;
  simdjson::dom::array users;
  if (auto member = findMember(*includes, "users"); !member || member->get(users)) {
    return names;
  }
  for (simdjson::dom::element user : users) {
    std::string id = stringMember(user, "id");
    if (!id.empty()) names.try_emplace(std::move(id), stringMember(user, "username"));
  }
  return names;
}

Tweet decodeV2Tweet(simdjson::dom::element object,
                    const std::unordered_map<std::string, std::string>& authors) {
  Tweet tweet;
  // "text" is cut short for long posts; "note_tweet" holds all of it.
  if (auto note = findMember(object, "note_tweet"))
    tweet.Text = stringMember(*note, "text");
  if (tweet.Text.empty()) tweet.Text = stringMember(object, "text");
  tweet.Lang = stringMember(object, "lang");
  tweet.Id = stringMember(object, "id");
  std::string authorId = stringMember(object, "author_id");
  if (auto author = authors.find(authorId);
      !authorId.empty() && author != authors.end()) {
    tweet.User.ScreenName = author->second;
  }
  return tweet;
}

// Whether an API v2 answer without "data" says that there is nothing to
// send: a "meta" whose "result_count" is 0, or no "meta" at all.
bool saysNoResults(simdjson::dom::element answer) {
  auto meta = findMember(answer, "meta");
  if (!meta) return true;
  std::int64_t count = -1;
  auto resultCount = findMember(*meta, "result_count");
  return resultCount && !resultCount->get(count) && count == 0;
}

// The posts among the array's objects, the first `kPostsAsked` of them: an
// answer of millions of objects costs no more than one of fifty.
template <typename Decode>
std::vector<Tweet> decodePosts(simdjson::dom::array elements, Decode decode) {
  std::vector<Tweet> tweets;
  tweets.reserve(std::min(elements.size(), kPostsAsked));
  for (simdjson::dom::element element : elements) {
    if (tweets.size() == kPostsAsked) break;
    if (element.is_object()) tweets.push_back(decode(element));
  }
  return tweets;
}

}  // namespace

Timeline decodeTimelineAnswer(long status, std::string& body) {
  if (status == 204) return std::vector<Tweet>{};
  if (!isSuccess(status)) return Failure{describeRefusal(status, body)};

  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  simdjson::dom::array elements;
  if (!json || json.value().get(elements))
    return Failure{std::string(kUnreadableTimeline)};
  return decodePosts(elements, decodeTweet);
}

bool refusesThisAccessLevel(long status, std::string& body) {
  if (status != 403) return false;
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json) return false;
  auto errors = nonEmptyArrayMember(json.value(), "errors");
  if (!errors) return false;
  for (simdjson::dom::element error : *errors) {
    std::int64_t code = 0;
    if (auto member = findMember(error, "code");
        member && !member->get(code) && code == kAccessLevelRefused) {
      return true;
    }
  }
  return false;
}

Result<std::string> decodeUserIdAnswer(long status, std::string& body) {
  if (!isSuccess(status)) return Failure{describeProblem(status, body)};
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json) return Failure{std::string(kUnreadableAnswer)};
  auto data = findMember(json.value(), "data");
  if (!data || !data->is_object()) {
    if (auto failure = errorsInstead(status, json.value())) return *failure;
    return Failure{std::string(kUnreadableAnswer)};
  }
  // The id goes into the next request's path, so nothing but digits may.
  std::string id = stringMember(*data, "id");
  if (!isAllDigits(id)) return Failure{std::string(kUnreadableAnswer)};
  return id;
}

Timeline decodeTimelineV2Answer(long status, std::string& body) {
  if (status == 204) return std::vector<Tweet>{};
  if (!isSuccess(status)) return Failure{describeProblem(status, body)};
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json || !json.value().is_object())
    return Failure{std::string(kUnreadableTimeline)};
  simdjson::dom::element answer = json.value();
  auto data = findMember(answer, "data");
  if (!data || data->is_null()) {
    if (auto failure = errorsInstead(status, answer)) return *failure;
    if (saysNoResults(answer)) return std::vector<Tweet>{};
    return Failure{std::string(kUnreadableTimeline)};
  }
  simdjson::dom::array elements;
  if (data->get(elements)) return Failure{std::string(kUnreadableTimeline)};
  auto authors = authorNames(answer);
  return decodePosts(elements, [&](simdjson::dom::element element) {
    return decodeV2Tweet(element, authors);
  });
}
