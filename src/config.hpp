#pragma once

#include <string_view>

#include "oauth.hpp"
#include "timeline.hpp"

/// The four OAuth 1.0a credentials of `twitterConfig.json`.
using Config = OAuthCredentials;

/// Decodes the credentials file's content. Never fails: content that is not
/// a JSON object leaves every field empty, and a member that is not a string
/// leaves only its own field empty.
Config decodeConfig(std::string_view content);

/// Reads `twitterConfig.json` from the working directory, prints the progress
/// lines, and returns a client for the Twitter API signed with what was read.
TimelineClient readConfigTokensAndConnect();
