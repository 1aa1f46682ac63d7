#include "service/sources.hpp"

#include <algorithm>

#include "service/post_id.hpp"
#include "service/sha256.hpp"
#include "system/unicode_text.hpp"

namespace {

// The prices are X's pay-per-use list (2026): a post read at $0.005, and
// the account's own data ("owned reads") at $0.001.
constexpr SourceRow kSources[] = {
    {.Kind = SourceKind::HomeTimeline,
     .Option = "",
     .Argument = "",
     .Endpoint = "2/users/:id/timelines/reverse_chronological",
     .Id = EndpointId::Account,
     .Query = SearchQuery::None,
     .TakesSinceId = true,
     .FewestPerPage = 5,
     .PageToken = "pagination_token",
     .OldestFirst = false,
     .PricePerPost = "0.005",
     .StateKey = "",
     .Named = "your home timeline"},
    {.Kind = SourceKind::Mentions,
     .Option = "mentions",
     .Argument = "",
     .Endpoint = "2/users/:id/mentions",
     .Id = EndpointId::Account,
     .Query = SearchQuery::None,
     .TakesSinceId = true,
     .FewestPerPage = 5,
     .PageToken = "pagination_token",
     .OldestFirst = false,
     .PricePerPost = "0.001",
     .StateKey = "mentions",
     .Named = "your mentions"},
    {.Kind = SourceKind::List,
     .Option = "list",
     .Argument = "ID",
     .Endpoint = "2/lists/:id/tweets",
     .Id = EndpointId::Argument,
     .Query = SearchQuery::None,
     .TakesSinceId = false,
     .FewestPerPage = 1,
     .PageToken = "pagination_token",
     .OldestFirst = false,
     .PricePerPost = "0.005",
     .StateKey = "list",
     .Named = "the list"},
    {.Kind = SourceKind::Thread,
     .Option = "thread",
     .Argument = "POST_ID",
     .Endpoint = "2/tweets/search/recent",
     .Id = EndpointId::None,
     .Query = SearchQuery::Conversation,
     .TakesSinceId = true,
     .FewestPerPage = 10,
     .PageToken = "next_token",
     .OldestFirst = true,
     .PricePerPost = "0.005",
     .StateKey = "thread",
     .Named = "the thread of post"},
    {.Kind = SourceKind::Search,
     .Option = "search",
     .Argument = "QUERY",
     .Endpoint = "2/tweets/search/recent",
     .Id = EndpointId::None,
     .Query = SearchQuery::Argument,
     .TakesSinceId = true,
     .FewestPerPage = 10,
     .PageToken = "next_token",
     .OldestFirst = false,
     .PricePerPost = "0.005",
     .StateKey = "search",
     .Named = "the search"},
    {.Kind = SourceKind::Bookmarks,
     .Option = "bookmarks",
     .Argument = "",
     .Endpoint = "2/users/:id/bookmarks",
     .Id = EndpointId::Account,
     .Query = SearchQuery::None,
     .TakesSinceId = false,
     .FewestPerPage = 1,
     .PageToken = "pagination_token",
     .OldestFirst = false,
     .PricePerPost = "0.001",
     .StateKey = "bookmarks",
     .Named = "your bookmarks",
     .NeedsSignIn = true,
     .NotByPost = true},
};

// The characters of `text`, or none when it is not UTF-8.
std::optional<std::size_t> characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    CodePoint c = codePointAt(text, at);
    if (c.Value < 0) return std::nullopt;
    at += c.Length;
  }
  return count;
}

}  // namespace

const SourceRow& sourceRow(SourceKind kind) {
  return *std::find_if(std::begin(kSources), std::end(kSources),
                       [kind](const SourceRow& row) { return row.Kind == kind; });
}

std::optional<std::string> refusedArgument(SourceKind kind, std::string_view argument) {
  switch (kind) {
    case SourceKind::List:
      if (!isPostId(argument))
        return "not a list id (its digits, as in the list's address)";
      break;
    case SourceKind::Thread:
      if (!isPostId(argument))
        return "not a post id (its digits, as in the post's address)";
      break;
    case SourceKind::Search: {
      auto count = characters(argument);
      if (!count) return "not UTF-8 text";
      if (*count == 0 || *count > kLongestQuery)
        return "not a query of 1 to " + std::to_string(kLongestQuery) + " characters";
      break;
    }
    case SourceKind::HomeTimeline:
    case SourceKind::Mentions:
    case SourceKind::Bookmarks:
      break;
  }
  return std::nullopt;
}

std::string needsSignIn(const SourceRow& row) {
  return "--" + std::string(row.Option) +
         " needs an account signed in with tweetvox --sign-in: the service serves " +
         std::string(row.Named) + " to OAuth 2.0 user tokens alone";
}

std::optional<std::string> stateKeyOf(const Source& source) {
  const SourceRow& row = sourceRow(source.Kind);
  if (row.StateKey.empty()) return std::string();
  std::string key(row.StateKey);
  if (source.Argument.empty()) return key;
  if (source.Kind != SourceKind::Search) return key + "-" + source.Argument;
  // Half of the digest tells one query from another well enough.
  auto digest = sha256Hex(source.Argument);
  if (!digest) return std::nullopt;
  return key + "-" + digest.value().substr(0, 32);
}

std::string describeSource(const Source& source) {
  const SourceRow& row = sourceRow(source.Kind);
  std::string named(row.Named);
  if (row.Id == EndpointId::Argument || row.Query == SearchQuery::Conversation)
    named += " " + source.Argument;
  return named;
}
