#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"
#include "oauth.hpp"
#include "result.hpp"
#include "tweet.hpp"

/// Where the client sends its requests.
struct ApiEndpoint {
  /// The API's base, ending in "/"; paths such as "statuses/..." follow it.
  std::string BaseUrl = "https://api.twitter.com/1.1/";
  ConnectionSettings Connection{};
};

/// A Twitter API client whose every request is signed with its credentials.
class TimelineClient {
 public:
  explicit TimelineClient(OAuthCredentials credentials, ApiEndpoint endpoint = {})
      : credentials_(std::move(credentials)), endpoint_(std::move(endpoint)) {}

  const OAuthCredentials& credentials() const { return credentials_; }
  const ApiEndpoint& endpoint() const { return endpoint_; }

 private:
  OAuthCredentials credentials_;
  ApiEndpoint endpoint_;
};

/// Maps the service's answer to the list of tweets: 204 and an empty array
/// give an empty list; any failure gives the line's reason.
Result<std::vector<Tweet>> decodeTimelineAnswer(long status, std::string_view body);

/// Fetches the 50 most recent tweets of the home timeline with one signed
/// request. Prints nothing; a failure comes back as its reason.
Result<std::vector<Tweet>> getTimeline(const TimelineClient& client);
