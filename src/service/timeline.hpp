#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http.hpp"
#include "service/oauth.hpp"
#include "service/tweet.hpp"
#include "system/result.hpp"

/// Where the client sends its requests.
struct ApiEndpoint {
  /// The API host's root, ending in "/"; paths such as "1.1/statuses/..."
  /// and "2/users/me" follow it.
  std::string BaseUrl = "https://api.twitter.com/";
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

/// "; try again after 14:05" when a refused answer says the rate limit is
/// spent until a time after `now` (with the date when that is not today,
/// local time); "" otherwise.
std::string retryHint(const HttpResponse& response, std::time_t now);

/// The line printed when the timeline is read through API v2.
inline constexpr std::string_view kFallBackNotice =
    "twitter api v1.1 refused this app (code 453); reading the home timeline through "
    "api v2";

/// Fetches the 50 most recent tweets of the home timeline with one signed
/// request to API v1.1 or, when v1.1 refuses this app's access level, with
/// two to API v2, after handing `kFallBackNotice` to `notice`; only those
/// newer than the post `sinceId` (decimal digits) unless it is empty. Prints
/// nothing itself; a failure comes back as its reason.
Result<std::vector<Tweet>> getTimeline(
    const TimelineClient& client,
    const std::function<void(std::string_view)>& notice = [](std::string_view) {},
    std::string_view sinceId = {});
