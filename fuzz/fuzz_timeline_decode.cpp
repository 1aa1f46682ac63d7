#include <cstdint>
#include <string>

#include "service/timeline_answer.hpp"

namespace {

// A post's id goes into later requests, so it is digits or nothing; every
// other member is read, so that the sanitizers see all of them.
void checkTweets(const Result<std::vector<Tweet>>& tweets) {
  if (!tweets) return;
  std::size_t bytes = 0;
  for (const Tweet& tweet : tweets.value()) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the kind of answer, so refusals and both API
  // versions are fuzzed; the rest is the body.
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case '!':
      if (decodeTimelineAnswer(401, body)) __builtin_trap();
      if (decodeTimelineV2Answer(401, body)) __builtin_trap();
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
      checkTweets(decodeTimelineV2Answer(200, body));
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
      checkTweets(decodeTimelineAnswer(200, body));
  }
  return 0;
}
