#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// Where a run's posts come from: the home timeline, or another list of
/// posts that API v2 serves.
enum class SourceKind { HomeTimeline, Mentions, List, Thread, Search, Bookmarks };

/// What ":id" in a source's endpoint stands for.
enum class EndpointId {
  /// The endpoint has none.
  None,
  /// The account's own user id in API v2.
  Account,
  /// The source's argument (a list's id).
  Argument,
};

/// What a source's search asks for.
enum class SearchQuery {
  /// It is no search.
  None,
  /// The query the listener gave, as given.
  Argument,
  /// The posts of the conversation that the argument (a post) belongs to.
  Conversation,
};

/// One source of posts: how it is asked for, where it is read from, what
/// it costs and where its place is kept. Every source is read as the home
/// timeline is: the same fields and expansions, paging, `--new`,
/// `--follow`, the mute list.
struct SourceRow {
  SourceKind Kind;
  /// The option that asks for it, without "--"; empty for the home
  /// timeline, which a run reads when no other is asked for.
  std::string_view Option;
  /// How the help names the option's argument; empty when it takes none.
  std::string_view Argument;
  /// Its API v2 path after the host's root, ":id" standing for `Id`.
  std::string_view Endpoint;
  EndpointId Id;
  SearchQuery Query;
  /// Whether the endpoint takes since_id. Where it does not, the posts no
  /// newer than the one asked after are left out by the client itself.
  bool TakesSinceId;
  /// The fewest posts a page may be asked for (max_results).
  std::size_t FewestPerPage;
  /// The parameter that asks for the next page with the token of the last.
  std::string_view PageToken;
  /// Whether it is heard oldest first, as a conversation is followed.
  bool OldestFirst;
  /// What the service charges for each post read from it, in US dollars.
  std::string_view PricePerPost;
  /// The name the state file keeps its newest post heard under, followed
  /// by the argument (see `stateKeyOf`); empty for the home timeline, whose
  /// place is kept as it always was.
  std::string_view StateKey;
  /// How a line names it, before its argument: "the list".
  std::string_view Named;
  /// Whether the service serves it to the tokens of an account signed in
  /// with OAuth 2.0 alone (see `tweetvox --sign-in`).
  bool NeedsSignIn = false;
  /// Whether its posts come in another order than their ids' (bookmarks,
  /// in the order they were made): then no place after a post is kept, nor
  /// is it followed.
  bool NotByPost = false;
};

/// The row of `kind`.
const SourceRow& sourceRow(SourceKind kind);

/// A source as the command line asks for it.
struct Source {
  SourceKind Kind = SourceKind::HomeTimeline;
  /// The list's id, the post's id or the query; empty for a source that
  /// takes none.
  std::string Argument{};

  bool operator==(const Source&) const = default;
};

/// The longest query the service's recent search takes, in characters.
inline constexpr std::size_t kLongestQuery = 512;

/// Why `argument` cannot be the argument of the source `kind` ("not a
/// list id"); none when it can. Ids are taken only in their one spelling
/// (see `isPostId`), a query only as 1 to `kLongestQuery` characters of
/// UTF-8.
std::optional<std::string> refusedArgument(SourceKind kind, std::string_view argument);

/// The name the state file keeps the newest post heard from `source`
/// under ("list-84839422"; a search by the SHA-256 of its query, so that no
/// query's bytes reach the file); empty for the home timeline. None when
/// the query cannot be hashed.
std::optional<std::string> stateKeyOf(const Source& source);

/// Why the source of `row` is not read for a client of the four keys of
/// twitterConfig.json, when the service serves it to signed-in accounts
/// alone.
std::string needsSignIn(const SourceRow& row);

/// How a line names the source: "your mentions", "the list 84839422",
/// "the thread of post 1293593516040269825", "the search".
std::string describeSource(const Source& source);
