#pragma once

#include <optional>
#include <string>
#include <vector>

/// The author of a tweet, as far as the program needs it.
struct TwitterUser {
  std::string ScreenName;  // "screen_name"
};

/// A web address in a post's text, as the service expanded it.
struct Link {
  /// The address as it stands in the text (the service's short one).
  std::string Url{};
  /// Where it leads ("expanded_url"); empty when the service did not say.
  std::string ExpandedUrl{};
};

/// A post that a tweet retweets or quotes, as the service sent it.
struct ReferencedPost {
  /// Its author's screen name; empty when the service did not send the author.
  std::string ScreenName{};
  /// Its whole text ("note_tweet" when the post has one).
  std::string Text{};
  std::string Lang{};  // "lang"
  /// Its id, decimal digits; empty when the service sent none.
  std::string Id{};
  /// Whether it answers another post, as the service says.
  bool IsReply = false;
  /// The addresses in its text, other than those of its own media.
  std::vector<Link> Links{};
};

/// The kinds of media a post can carry.
enum class MediaType { Photo, Video, AnimatedGif };

/// A photo, video or animated GIF attached to a post.
struct Medium {
  MediaType Type = MediaType::Photo;
  /// The description its author gave it; empty when none.
  std::string AltText{};
};

/// One status of the home timeline.
struct Tweet {
  /// The text as sent, but with the service's three escapes (&amp; &lt;
  /// &gt;) decoded: the text as its author wrote it.
  std::string Text{};
  std::string Lang{};  // "lang"
  TwitterUser User{};  // "user"; empty when missing or null
  /// The original post, when this one is a retweet and the service sent it.
  std::optional<ReferencedPost> Retweeted{};
  /// The quoted post, when this one quotes another and the service sent it.
  std::optional<ReferencedPost> Quoted{};
  /// Its photos, videos and animated GIFs, in the order sent.
  std::vector<Medium> Media{};
  /// The post's id, decimal digits ("id_str" in API v1.1, "id" in API v2);
  /// empty when the service sent none.
  std::string Id{};
  /// Whether it answers another post, as the service says: a text that
  /// merely starts with screen names is no reply.
  bool IsReply = false;
  /// The addresses in its text, other than those of its own media.
  std::vector<Link> Links{};
};
