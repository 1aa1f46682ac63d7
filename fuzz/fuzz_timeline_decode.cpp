#include <cstdint>
#include <string>

#include "service/timeline_answer.hpp"
#include "system/ascii.hpp"

namespace {

// A post's id goes into later requests, so it is digits or nothing; every
// other member is read, so that the sanitizers see all of them.
void checkTweets(const std::vector<Tweet>& tweets) {
  std::size_t bytes = 0;
  for (const Tweet& tweet : tweets) {
    if (tweet.Id.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
    for (const auto& post : {tweet.Retweeted, tweet.Quoted}) {
      if (post) bytes += post->ScreenName.size() + post->Text.size();
    }
    for (const Medium& medium : tweet.Media) {
      if (medium.Type != MediaType::Photo && medium.Type != MediaType::Video &&
          medium.Type != MediaType::AnimatedGif) {
        __builtin_trap();
      }
      bytes += medium.AltText.size();
    }
  }
  // Uses the sum, so that the reads are not optimised away.
  if (bytes == SIZE_MAX) __builtin_trap();
}

// A page as a read takes it: no more posts than asked for, and a next
// page's token, which goes into the next request, of letters and digits.
void checkPage(const Result<TimelinePage>& page) {
  if (!page) return;
  if (page.value().Tweets.size() > kPostsAsked) __builtin_trap();
  for (char c : page.value().NextToken) {
    if (!isAsciiAlphanumeric(c)) __builtin_trap();
  }
  checkTweets(page.value().Tweets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the kind of answer, so refusals and both API
  // versions are fuzzed; the rest is the body.
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case '!':
      if (decodeTimelinePage(401, body, kPostsAsked)) __builtin_trap();
      if (decodeTimelineV2Page(401, body, kPostsAsked)) __builtin_trap();
      break;
    case '#':
      (void)refusesThisAccessLevel(403, body);
      break;
    case '@': {
      // The id goes into a request's path: digits only.
      auto id = decodeUserIdAnswer(200, body);
      if (id && id.value().find_first_not_of("0123456789") != std::string::npos)
        __builtin_trap();
      break;
    }
    case '2':
      checkPage(decodeTimelineV2Page(200, body, kPostsAsked));
      break;
    case '1': {
      // A thread's lookup: both ids go into later requests.
      (void)refusesThisAccess(400, body);
      auto looked = decodePostLookup(200, body);
      if (looked) {
        checkTweets(std::vector<Tweet>{looked.value().Post});
        if (looked.value().ConversationId.empty() ||
            looked.value().ConversationId.find_first_not_of("0123456789") !=
                std::string::npos) {
          __builtin_trap();
        }
      }
      break;
    }
    default:
      checkPage(decodeTimelinePage(200, body, kPostsAsked));
  }
  return 0;
}
