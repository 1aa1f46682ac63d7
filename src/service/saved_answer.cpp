#include "service/saved_answer.hpp"

#include <variant>

#include "service/timeline_answer.hpp"
#include "system/small_file.hpp"

// The sample timeline, built in from examples/demo-timeline.json.
extern const unsigned char kDemoTimeline[];
extern const unsigned long kDemoTimelineSize;

Result<std::vector<Tweet>> decodeSavedTimeline(std::string body, std::size_t most,
                                               std::string_view name) {
  if (body.size() > kMostAnswerBytes) return Failure{std::string(name) + ": too large"};
  // API v1.1 answers with an array, API v2 with an object.
  std::size_t start = body.find_first_not_of(" \t\r\n");
  bool v1 = start != std::string::npos && body[start] == '[';
  auto page = v1 ? decodeTimelinePage(200, body, most)
                 : decodeTimelineV2Page(200, body, most);
  if (!page) return Failure{std::string(name) + ": not a timeline of API v1.1 or v2"};
  return std::move(page.value().Tweets);
}

Result<std::vector<Tweet>> readSavedTimeline(const std::filesystem::path& path,
                                             std::size_t most) {
  SmallFile file = readSmallFile(path, kMostAnswerBytes);
  if (auto* failure = std::get_if<FileFailure>(&file)) return Failure{failure->Message};
  return decodeSavedTimeline(std::move(std::get<std::string>(file)), most, path.string());
}

Result<std::vector<Tweet>> demoTimeline() {
  return decodeSavedTimeline(
      std::string(reinterpret_cast<const char*>(kDemoTimeline), kDemoTimelineSize),
      kPostsAsked, "the demo");
}
