#include "service/timeline_answer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "service/http.hpp"
#include "service/json.hpp"
#include "service/post_id.hpp"
#include "system/ascii.hpp"

namespace {

// How much of an answer is read first for the posts asked for: about 50
// posts of the home timeline.
constexpr std::size_t kFirstLook = std::size_t{256} << 10;

// The service's error code for an endpoint outside the app's access level.
constexpr std::int64_t kAccessLevelRefused = 453;

constexpr std::string_view kUnreadableAnswer = "twitter api sent an unreadable answer";
constexpr std::string_view kUnreadableTimeline =
    "twitter api sent an unreadable timeline";
static_assert(kUnreadableAnswer.starts_with(kUnreadablePrefix) &&
              kUnreadableTimeline.starts_with(kUnreadablePrefix));

std::string answered(long status) {
  return std::string(kAnsweredPrefix) + std::to_string(status);
}

// A refusal of the service, of the kind its status tells.
Failure refusal(long status, std::string reason) {
  FailureKind kind = status == 401   ? FailureKind::CredentialsRefused
                     : status == 429 ? FailureKind::RateLimited
                                     : FailureKind::RequestRefused;
  return Failure{std::move(reason), kind};
}

Failure unreadable(std::string_view reason) {
  return Failure{std::string(reason), FailureKind::AnswerUnreadable};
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
  return refusal(status, text.empty() ? answered(status) : answered(status) + ": " + text);
}

// The text with the three escapes the service writes in texts decoded, in
// one pass, so that "&amp;lt;" becomes "&lt;" and nothing more.
std::string decodeEscapes(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEscapes[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                               [&](const auto& e) { return rest.starts_with(e.first); });
    if (escape != std::end(kEscapes)) {
      out += escape->second;
      i += escape->first.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// An id goes into later requests (since_id) and a state file: one spelling
// of a post id, or none.
std::string idMember(simdjson::dom::element object, std::string_view name) {
  std::string id = stringMember(object, name);
  return isPostId(id) ? id : std::string();
}

std::optional<MediaType> mediaType(std::string_view type) {
  if (type == "photo") return MediaType::Photo;
  if (type == "video") return MediaType::Video;
  if (type == "animated_gif") return MediaType::AnimatedGif;
  return std::nullopt;
}

// The medium an API v1.1 "media" entry or an API v2 media object describes;
// none for a kind the program does not know.
std::optional<Medium> decodeMedium(simdjson::dom::element medium,
                                   std::string_view altTextName) {
  auto type = mediaType(findStringMember(medium, "type").value_or(""));
  if (!type) return std::nullopt;
  return Medium{*type, stringMember(medium, altTextName)};
}

// The object member, when it is one.
std::optional<simdjson::dom::element> objectMember(simdjson::dom::element object,
                                                   std::string_view name) {
  auto member = findMember(object, name);
  if (!member || !member->is_object()) return std::nullopt;
  return member;
}

// The elements of an array member; none when it is missing or no array.
std::vector<simdjson::dom::element> arrayMember(simdjson::dom::element object,
                                                std::string_view name) {
  simdjson::dom::array array;
  auto member = findMember(object, name);
  if (!member || member->get(array)) return {};
  return {array.begin(), array.end()};
}

std::string v1ScreenName(simdjson::dom::element status) {
  auto user = findMember(status, "user");
  return user ? stringMember(*user, "screen_name") : std::string();
}

// The addresses in the text that an "entities" member lists; API v2 lists a
// post's own media there too, with their "media_key".
std::vector<Link> decodeLinks(simdjson::dom::element post) {
  std::vector<Link> links;
  auto entities = objectMember(post, "entities");
  if (!entities) return links;
  for (simdjson::dom::element entry : arrayMember(*entities, "urls")) {
    if (!entry.is_object() || findMember(entry, "media_key")) continue;
    links.push_back({stringMember(entry, "url"), stringMember(entry, "expanded_url")});
  }
  return links;
}

// API v1.1 names the post or the user that a reply answers.
bool isV1Reply(simdjson::dom::element status) {
  return !stringMember(status, "in_reply_to_status_id_str").empty() ||
         !stringMember(status, "in_reply_to_user_id_str").empty();
}

ReferencedPost decodeV1Referenced(simdjson::dom::element status) {
  return {v1ScreenName(status),
          decodeEscapes(stringMember(status, "text")),
          stringMember(status, "lang"),
          idMember(status, "id_str"),
          isV1Reply(status),
          decodeLinks(status)};
}

std::vector<Medium> decodeV1Media(simdjson::dom::element status) {
  std::vector<Medium> media;
  auto entities = objectMember(status, "extended_entities");
  if (!entities) return media;
  for (simdjson::dom::element entry : arrayMember(*entities, "media")) {
    if (auto medium = decodeMedium(entry, "ext_alt_text"))
      media.push_back(std::move(*medium));
  }
  return media;
}

Tweet decodeTweet(simdjson::dom::element object) {
  Tweet tweet;
  tweet.Text = decodeEscapes(stringMember(object, "text"));
  tweet.Lang = stringMember(object, "lang");
  tweet.User.ScreenName = v1ScreenName(object);
  tweet.Id = idMember(object, "id_str");
  if (auto id = findMember(object, "id"); id && tweet.Id.empty()) {
    std::string digits = integerText(*id).value_or("");
    if (isPostId(digits)) tweet.Id = std::move(digits);
  }
  tweet.IsReply = isV1Reply(object);
  tweet.Links = decodeLinks(object);
  auto original = objectMember(object, "retweeted_status");
  if (original) tweet.Retweeted = decodeV1Referenced(*original);
  // A retweet of a quote, or of a post with photos, is heard as the
  // original is.
  auto quoted = objectMember(object, "quoted_status");
  if (!quoted && original) quoted = objectMember(*original, "quoted_status");
  if (quoted) tweet.Quoted = decodeV1Referenced(*quoted);
  tweet.Media = decodeV1Media(object);
  if (tweet.Media.empty() && original) tweet.Media = decodeV1Media(*original);
  return tweet;
}

using ObjectsByKey = std::unordered_map<std::string_view, simdjson::dom::element>;

// The objects an API v2 answer expands, each kind by its key; the first
// object of a key counts. A part that is missing or malformed is empty, and
// the posts that refer to it are taken as sent.
struct Includes {
  ObjectsByKey Users;  // by "id"
  ObjectsByKey Posts;  // by "id"
  ObjectsByKey Media;  // by "media_key"
};

ObjectsByKey objectsByKey(simdjson::dom::element includes, std::string_view name,
                          std::string_view key) {
  ObjectsByKey objects;
  for (simdjson::dom::element object : arrayMember(includes, name)) {
    auto value = findStringMember(object, key);
    if (value && !value->empty()) objects.try_emplace(*value, object);
  }
  return objects;
}

Includes readIncludes(simdjson::dom::element answer) {
  auto includes = objectMember(answer, "includes");
  if (!includes) return {};
  return {objectsByKey(*includes, "users", "id"), objectsByKey(*includes, "tweets", "id"),
          objectsByKey(*includes, "media", "media_key")};
}

std::optional<simdjson::dom::element> lookUp(const ObjectsByKey& objects,
                                             std::optional<std::string_view> key) {
  if (!key) return std::nullopt;
  auto found = objects.find(*key);
  if (found == objects.end()) return std::nullopt;
  return found->second;
}

std::string v2ScreenName(simdjson::dom::element post, const Includes& includes) {
  auto author = lookUp(includes.Users, findStringMember(post, "author_id"));
  return author ? stringMember(*author, "username") : std::string();
}

// "text" is cut short for long posts; "note_tweet" holds all of it.
std::string v2FullText(simdjson::dom::element post) {
  std::string text;
  if (auto note = findMember(post, "note_tweet")) text = stringMember(*note, "text");
  if (text.empty()) text = stringMember(post, "text");
  return decodeEscapes(text);
}

// API v2 names the post a reply answers among its references, and its
// author apart.
bool isV2Reply(simdjson::dom::element post) {
  for (simdjson::dom::element reference : arrayMember(post, "referenced_tweets")) {
    if (findStringMember(reference, "type") == "replied_to") return true;
  }
  return !stringMember(post, "in_reply_to_user_id").empty();
}

ReferencedPost decodeV2Referenced(simdjson::dom::element post, const Includes& includes) {
  return {v2ScreenName(post, includes), v2FullText(post), stringMember(post, "lang"),
          idMember(post, "id"),         isV2Reply(post),  decodeLinks(post)};
}

// The post that this one refers to as `type` ("retweeted", "quoted"), when
// the answer includes it.
std::optional<simdjson::dom::element> referencedPost(simdjson::dom::element post,
                                                     std::string_view type,
                                                     const Includes& includes) {
  for (simdjson::dom::element reference : arrayMember(post, "referenced_tweets")) {
    if (findStringMember(reference, "type") == type)
      return lookUp(includes.Posts, findStringMember(reference, "id"));
  }
  return std::nullopt;
}

std::vector<Medium> decodeV2Media(simdjson::dom::element post, const Includes& includes) {
  std::vector<Medium> media;
  auto attachments = objectMember(post, "attachments");
  if (!attachments) return media;
  for (simdjson::dom::element key : arrayMember(*attachments, "media_keys")) {
    std::string_view name;
    if (key.get(name)) continue;
    auto object = lookUp(includes.Media, name);
    if (!object) continue;
    if (auto medium = decodeMedium(*object, "alt_text"))
      media.push_back(std::move(*medium));
  }
  return media;
}

Tweet decodeV2Tweet(simdjson::dom::element object, const Includes& includes) {
  Tweet tweet;
  tweet.Text = v2FullText(object);
  tweet.Lang = stringMember(object, "lang");
  tweet.User.ScreenName = v2ScreenName(object, includes);
  tweet.Id = idMember(object, "id");
  tweet.IsReply = isV2Reply(object);
  tweet.Links = decodeLinks(object);
  auto original = referencedPost(object, "retweeted", includes);
  if (original) tweet.Retweeted = decodeV2Referenced(*original, includes);
  auto quoted = referencedPost(object, "quoted", includes);
  if (!quoted && original) quoted = referencedPost(*original, "quoted", includes);
  if (quoted) tweet.Quoted = decodeV2Referenced(*quoted, includes);
  tweet.Media = decodeV2Media(object, includes);
  if (tweet.Media.empty() && original) tweet.Media = decodeV2Media(*original, includes);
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

// The posts among the array's objects, the first `most` of them: an answer
// of millions of objects costs no more than one of the size asked for.
template <typename Decode>
std::vector<Tweet> decodePosts(simdjson::dom::array elements, std::size_t most,
                               Decode decode) {
  std::vector<Tweet> tweets;
  tweets.reserve(std::min(elements.size(), most));
  for (simdjson::dom::element element : elements) {
    if (tweets.size() == most) break;
    if (element.is_object()) tweets.push_back(decode(element));
  }
  return tweets;
}

// The token goes into the next request's query, so nothing but letters and
// digits may.
std::string nextToken(simdjson::dom::element answer) {
  auto meta = objectMember(answer, "meta");
  std::string token = meta ? stringMember(*meta, "next_token") : std::string();
  bool plain = std::all_of(token.begin(), token.end(), isAsciiAlphanumeric);
  return plain ? token : std::string();
}

// The keys of what an API v2 answer expands that its posts name: their
// authors, the posts they refer to and their media.
struct WantedKeys {
  std::unordered_set<std::string> Users;
  std::unordered_set<std::string> Posts;
  std::unordered_set<std::string> Media;
};

// Adds to `wanted` what `post` names; true when it names a post not wanted
// before.
bool want(simdjson::dom::element post, WantedKeys& wanted) {
  bool newPost = false;
  if (auto author = findStringMember(post, "author_id")) wanted.Users.emplace(*author);
  for (simdjson::dom::element reference : arrayMember(post, "referenced_tweets")) {
    if (auto id = findStringMember(reference, "id")) {
      newPost = wanted.Posts.emplace(*id).second || newPost;
    }
  }
  if (auto attachments = objectMember(post, "attachments")) {
    for (simdjson::dom::element key : arrayMember(*attachments, "media_keys")) {
      std::string_view name;
      if (!key.get(name)) wanted.Media.emplace(name);
    }
  }
  return newPost;
}

// Adds to `wanted` what the posts of the JSON array `posts` name; true when
// they name a post not wanted before.
bool wantAll(const std::string& posts, WantedKeys& wanted) {
  std::string text = posts;
  simdjson::dom::parser parser;
  auto json = parseJson(parser, text);
  simdjson::dom::array elements;
  if (!json || json.value().get(elements)) return false;
  bool newPost = false;
  for (simdjson::dom::element post : elements) newPost = want(post, wanted) || newPost;
  return newPost;
}

// The objects of the JSON array `objects` whose `keyName` is wanted, the
// first of each key, as a JSON array; `kept` holds the keys taken.
std::string wantedObjects(std::string_view objects, std::string_view keyName,
                          const std::unordered_set<std::string>& wanted,
                          std::unordered_set<std::string>& kept) {
  std::string out = "[";
  if (objects.empty() || wanted.empty()) return out + "]";
  (void)forEachObject(objects, keyName,
                      [&](std::string_view object, std::optional<std::string_view> key) {
                        if (key && !key->empty() && wanted.contains(std::string(*key)) &&
                            kept.emplace(*key).second) {
                          if (out.size() > 1) out += ',';
                          out += object;
                        }
                        return kept.size() < wanted.size();
                      });
  return out + "]";
}

// What decoding the first `most` posts of an API v2 answer needs, read on
// demand from `body` and copied out as an answer of its own: "data" with
// those posts, "includes" with only the users, posts and media they, and the
// posts they refer to, name, "meta" and "errors" as sent. A member that is
// not what the decoder takes is copied as it is, for the decoder to judge.
// None when the body is not a JSON object.
std::optional<std::string> neededOfV2Answer(std::string& body, std::size_t most) {
  static constexpr std::string_view kMembers[] = {"data", "includes", "meta", "errors"};
  std::vector<std::string_view> members;
  if (!objectMembers(padForParsing(body), kMembers, members)) return std::nullopt;
  const std::string_view data = members[0];
  const std::string_view includes = members[1];

  std::string posts = "[";
  bool dataIsArray = data.starts_with('[');
  if (dataIsArray) {
    std::size_t taken = 0;
    if (!forEachObject(data, {},
                       [&](std::string_view post, std::optional<std::string_view>) {
                         if (taken == most) return false;
                         if (taken++ > 0) posts += ',';
                         posts += post;
                         return true;
                       })) {
      return std::nullopt;
    }
  }
  posts += ']';

  std::string kept;
  static constexpr std::string_view kKinds[] = {"users", "tweets", "media"};
  std::vector<std::string_view> kinds;
  if (dataIsArray && includes.starts_with('{') &&
      objectMembers(includes, kKinds, kinds)) {
    WantedKeys wanted;
    std::unordered_set<std::string> users, referenced, media;
    wantAll(posts, wanted);
    // A retweet's original names its own quote: a second look at the
    // posts kept finds what those name.
    std::string tweets = wantedObjects(kinds[1], "id", wanted.Posts, referenced);
    if (wantAll(tweets, wanted)) {
      referenced.clear();
      tweets = wantedObjects(kinds[1], "id", wanted.Posts, referenced);
      wantAll(tweets, wanted);
    }
    kept = R"({"users":)" + wantedObjects(kinds[0], "id", wanted.Users, users) +
           R"(,"tweets":)" + tweets + R"(,"media":)" +
           wantedObjects(kinds[2], "media_key", wanted.Media, media) + "}";
  }

  std::string needed = "{";
  auto add = [&](std::string_view name, std::string_view text) {
    if (text.empty()) return;
    if (needed.size() > 1) needed += ',';
    needed.append("\"").append(name).append("\":").append(text);
  };
  add("data", dataIsArray ? std::string_view(posts) : data);
  add("includes", kept.empty() ? includes : std::string_view(kept));
  add("meta", members[2]);
  add("errors", members[3]);
  return needed + "}";
}

}  // namespace

Result<TimelinePage> decodeTimelinePage(long status, std::string& body,
                                        std::size_t most) {
  if (status == 204) return TimelinePage{};
  if (!isSuccessStatus(status)) return refusal(status, describeRefusal(status, body));

  // Only the posts asked for are read: the answer is read on demand up to
  // the last of them, and what comes before it is parsed, where it is, as an
  // array of its own. The on-demand reader indexes all it is given, so it is
  // given the answer's start, then twice as much, until the posts asked for
  // are in it; the start is closed for as long as it reads by a bracket, or,
  // where it ends inside a string, by a quote and a bracket. What is added
  // can end only what is still open where it stands, so a post closed before
  // it reads as it would in the whole answer; a start that ends elsewhere in
  // a value makes the reader fail or stop short, and the next one is tried.
  std::string_view document = padForParsing(body);
  const std::size_t documentAt = static_cast<std::size_t>(document.data() - body.data());
  std::size_t cut = std::string_view::npos;
  const auto readTo = [&](std::size_t end) {
    std::size_t taken = 0;
    (void)forEachObject(document.substr(0, end), {},
                        [&](std::string_view post, std::optional<std::string_view>) {
                          if (++taken < most) return true;
                          cut = static_cast<std::size_t>(post.end() - body.data());
                          return false;
                        });
  };
  for (std::size_t look = kFirstLook;
       look < document.size() && cut == std::string_view::npos; look *= 2) {
    // Not inside a character, nor after a backslash that would escape the
    // quote.
    std::size_t at = look;
    while (at > 0 && ((static_cast<unsigned char>(document[at]) & 0xc0) == 0x80 ||
                      document[at - 1] == '\\')) {
      --at;
    }
    for (std::string_view closing : {"]", "\"]"}) {
      if (at + closing.size() > document.size()) break;
      std::string saved(document.substr(at, closing.size()));
      body.replace(documentAt + at, closing.size(), closing);
      readTo(at + closing.size());
      body.replace(documentAt + at, closing.size(), saved);
      if (cut != std::string_view::npos) break;
    }
  }
  // After the last post taken comes a comma (or the array's end): a closing
  // bracket there, for as long as the parse takes, makes the array end.
  // Without the posts asked for in any start, the whole answer is parsed.
  bool shortened = cut < body.size() && body[cut] == ',';
  if (shortened) {
    body[cut] = ']';
    document = std::string_view(document.data(), body.data() + cut + 1 - document.data());
  }
  simdjson::dom::parser parser;
  auto json = parseJsonIn(parser, document);
  if (shortened) body[cut] = ',';
  simdjson::dom::array elements;
  if (!json || json.value().get(elements))
    return unreadable(kUnreadableTimeline);
  return TimelinePage{decodePosts(elements, most, decodeTweet)};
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
  if (!isSuccessStatus(status)) return refusal(status, describeProblem(status, body));
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json) return unreadable(kUnreadableAnswer);
  auto data = findMember(json.value(), "data");
  if (!data || !data->is_object()) {
    if (auto failure = errorsInstead(status, json.value())) return *failure;
    return unreadable(kUnreadableAnswer);
  }
  // The id goes into the next request's path, so nothing but an id may; a
  // user's is written as a post's is.
  std::string id = stringMember(*data, "id");
  if (!isPostId(id)) return unreadable(kUnreadableAnswer);
  return id;
}

Result<TimelinePage> decodeTimelineV2Page(long status, std::string& body,
                                          std::size_t most) {
  if (status == 204) return TimelinePage{};
  if (!isSuccessStatus(status)) return refusal(status, describeProblem(status, body));
  simdjson::dom::parser parser;
  std::optional<std::string> needed = neededOfV2Answer(body, most);
  auto json = needed ? parseJson(parser, *needed) : Failure{};
  if (!json || !json.value().is_object())
    return unreadable(kUnreadableTimeline);
  simdjson::dom::element answer = json.value();
  auto data = findMember(answer, "data");
  if (!data || data->is_null()) {
    if (auto failure = errorsInstead(status, answer)) return *failure;
    if (saysNoResults(answer)) return TimelinePage{};
    return unreadable(kUnreadableTimeline);
  }
  simdjson::dom::array elements;
  if (data->get(elements)) return unreadable(kUnreadableTimeline);
  Includes includes = readIncludes(answer);
  return TimelinePage{decodePosts(elements, most,
                                  [&](simdjson::dom::element element) {
                                    return decodeV2Tweet(element, includes);
                                  }),
                      nextToken(answer)};
}

bool refusesThisAccess(long status, std::string& body) {
  if (status == 403) return true;
  if (isSuccessStatus(status)) return false;
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  return json && json.value().is_object() &&
         findStringMember(json.value(), "reason") == "client-not-enrolled";
}

namespace {

// "2022-10-07T22:43:18.000Z", as API v2 writes its times, in seconds since
// the epoch.
std::optional<std::time_t> v2Time(std::string_view text) {
  std::tm time{};
  int consumed = 0;
  std::string copy(text.substr(0, 19));
  if (text.size() < 20 || text.back() != 'Z' ||
      std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &time.tm_year, &time.tm_mon,
                  &time.tm_mday, &time.tm_hour, &time.tm_min, &time.tm_sec,
                  &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  time.tm_year -= 1900;
  time.tm_mon -= 1;
  std::time_t seconds = ::timegm(&time);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return seconds;
}

}  // namespace

Result<LookedUpPost> decodePostLookup(long status, std::string& body) {
  if (!isSuccessStatus(status)) return Failure{describeProblem(status, body)};
  simdjson::dom::parser parser;
  auto json = parseJson(parser, body);
  if (!json || !json.value().is_object()) return Failure{std::string(kUnreadableAnswer)};
  simdjson::dom::element answer = json.value();
  auto data = objectMember(answer, "data");
  if (!data) {
    if (auto failure = errorsInstead(status, answer)) return *failure;
    return Failure{std::string(kUnreadableAnswer)};
  }
  LookedUpPost looked{.Post = decodeV2Tweet(*data, readIncludes(answer))};
  // Both go into later requests.
  if (looked.Post.Id.empty()) return Failure{std::string(kUnreadableAnswer)};
  looked.ConversationId = idMember(*data, "conversation_id");
  if (looked.ConversationId.empty()) looked.ConversationId = looked.Post.Id;
  looked.CreatedAt = v2Time(stringMember(*data, "created_at"));
  return looked;
}
