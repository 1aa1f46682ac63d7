#pragma once

#include <string>

/// The author of a tweet, as far as the program needs it.
struct TwitterUser {
  std::string ScreenName;  // "screen_name"
};

/// One status of the home timeline. Every member is as the service sent it.
struct Tweet {
  std::string Text;  // "text"
  std::string Lang;  // "lang"
  TwitterUser User;  // "user"; empty when missing or null
};
