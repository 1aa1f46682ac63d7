#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/tweet.hpp"
#include "system/result.hpp"

/// The posts a timeline request asks for. An answer may bring more; the
/// decoders keep only the first this many.
inline constexpr std::size_t kPostsAsked = 50;
/// The most posts one read of the timeline may take, page after page; the
/// service keeps no more of a home timeline.
inline constexpr std::size_t kMostPostsRead = 800;

/// The largest answer read: far more than the posts asked for take, however
/// large their user objects.
inline constexpr std::size_t kMostAnswerBytes = std::size_t{16} << 20;

/// How the reason for a refused request begins: "twitter api answered 401".
inline constexpr std::string_view kAnsweredPrefix = "twitter api answered ";
/// How the reason for an answer that cannot be read begins.
inline constexpr std::string_view kUnreadablePrefix = "twitter api sent an unreadable ";

// The decoders read a body in place; its string may gain spare capacity.

/// Whether an API v1.1 answer refuses the endpoint to this app's access level
/// (403 with the service's error code 453), which API v2 does not.
bool refusesThisAccessLevel(long status, std::string& body);

/// The numeric id of the authenticated user from the API v2 answer to
/// "users/me", or the line's reason.
Result<std::string> decodeUserIdAnswer(long status, std::string& body);

/// One answer of a timeline read page by page.
struct TimelinePage {
  /// At most as many as were asked for, in the order sent.
  std::vector<Tweet> Tweets{};
  /// API v2's token for the page of older posts; empty on the last page,
  /// and for a token that is not letters and digits.
  std::string NextToken{};
};

/// Maps the service's API v1.1 answer to its first `most` tweets: 204 and
/// an empty array give an empty page; any failure gives the line's reason.
Result<TimelinePage> decodeTimelinePage(long status, std::string& body, std::size_t most);

/// Maps an API v2 timeline's answer, with its authors expanded, to its first
/// `most` tweets and the token of the next page; an answer without tweets
/// gives an empty page.
Result<TimelinePage> decodeTimelineV2Page(long status, std::string& body,
                                          std::size_t most);

/// Whether an API v2 answer says that this app's access does not include
/// the endpoint: a 403, or a problem whose reason is "client-not-enrolled".
bool refusesThisAccess(long status, std::string& body);

/// A post looked up by its id, with the conversation it belongs to.
struct LookedUpPost {
  Tweet Post{};
  /// The id of the conversation's first post; the post's own when the
  /// service did not say.
  std::string ConversationId{};
  /// When it was posted, in seconds since the epoch; none when the service
  /// did not say.
  std::optional<std::time_t> CreatedAt{};
};

/// Maps the API v2 answer to a lookup of one post ("data" an object, its
/// authors and referenced posts expanded) as `decodeTimelineV2Page` maps a
/// timeline's; a post the service cannot find is the line's reason.
Result<LookedUpPost> decodePostLookup(long status, std::string& body);
