#include "audio/podcast_folder.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "audio/audio_file.hpp"
#include "system/markup.hpp"
#include "system/replacing_file.hpp"
#include "system/small_file.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFeed = "feed.xml";
constexpr std::string_view kPrefix = "tweetvox-";
// The episodes' format: its extension names their files, its MIME type is
// their enclosures' in the feed.
constexpr AudioFormat kEpisodeFormat = AudioFormat::Mp3;
// What marks a feed as tweetvox's own.
constexpr std::string_view kGenerator = "<generator>tweetvox";
// More than any feed of a thousand episodes takes.
constexpr std::size_t kLongestFeed = std::size_t{4} << 20;

// An episode's file name, read: when it was made and its number that day.
struct EpisodeName {
  std::string Stamp;  // "2027-01-01-073000"
  int Number = 1;
  auto operator<=>(const EpisodeName&) const = default;
};

bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// tweetvox-YYYY-MM-DD-HHMMSS.mp3, or with -N before the extension.
std::optional<EpisodeName> readEpisodeName(std::string_view name) {
  const std::string_view extension = audioExtension(kEpisodeFormat);
  if (!name.starts_with(kPrefix) || !name.ends_with(extension)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(extension.size());
  constexpr std::size_t kStamp = 17;
  if (name.size() < kStamp) return std::nullopt;
  std::string_view stamp = name.substr(0, kStamp);
  for (std::size_t dash : {4, 7, 10}) {
    if (stamp[dash] != '-') return std::nullopt;
  }
  if (!digits(stamp.substr(0, 4)) || !digits(stamp.substr(5, 2)) ||
      !digits(stamp.substr(8, 2)) || !digits(stamp.substr(11))) {
    return std::nullopt;
  }
  EpisodeName episode{std::string(stamp)};
  std::string_view rest = name.substr(kStamp);
  if (rest.empty()) return episode;
  if (rest[0] != '-' || !digits(rest.substr(1)) || rest.size() > 5 || rest[1] == '0')
    return std::nullopt;
  episode.Number = std::stoi(std::string(rest.substr(1)));
  return episode.Number >= 2 ? std::optional(episode) : std::nullopt;
}

std::string episodeFile(const EpisodeName& name) {
  std::string file = std::string(kPrefix) + name.Stamp;
  if (name.Number > 1) file += "-" + std::to_string(name.Number);
  return file + std::string(audioExtension(kEpisodeFormat));
}

// "tweetvox, 2027-01-01 07:30".
std::string episodeTitle(const EpisodeName& name) {
  return "tweetvox, " + name.Stamp.substr(0, 10) + " " + name.Stamp.substr(11, 2) + ":" +
         name.Stamp.substr(13, 2);
}

// A date as RSS gives it (RFC 822), in GMT, in English whatever the locale.
std::string rfc822(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&when, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday],
                t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

std::string hoursMinutesSeconds(double seconds) {
  auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  return text;
}

// How long an episode is, as its file says; 0 when it cannot be read.
double secondsOf(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (sound == nullptr) return 0;
  sf_close(sound);
  if (info.samplerate <= 0 || info.frames <= 0) return 0;
  return static_cast<double>(info.frames) / info.samplerate;
}

// A regular file, not a link, of this user's own.
bool ownFile(const fs::path& path, struct stat& info) {
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == ::geteuid();
}

}  // namespace

std::string podcastFeed(const std::vector<PodcastEpisode>& episodes, std::time_t built) {
  std::string feed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n"
      "<channel>\n"
      "<title>tweetvox</title>\n"
      "<link>./</link>\n"
      "<description>The home timeline, read aloud by tweetvox</description>\n"
      "<generator>tweetvox " TWEETVOX_VERSION "</generator>\n"
      "<lastBuildDate>" + rfc822(built) + "</lastBuildDate>\n";
  for (const PodcastEpisode& episode : episodes) {
    std::string file = markupEscaped(episode.File);
    feed += "<item>\n<title>" + markupEscaped(episode.Title) + "</title>\n" +
            "<guid isPermaLink=\"false\">" + file + "</guid>\n" +
            "<pubDate>" + rfc822(episode.Published) + "</pubDate>\n" +
            "<enclosure url=\"" + file + "\" length=\"" + std::to_string(episode.Bytes) +
            "\" type=\"" + std::string(audioMimeType(kEpisodeFormat)) + "\"/>\n" +
            "<itunes:duration>" + hoursMinutesSeconds(episode.Seconds) +
            "</itunes:duration>\n</item>\n";
  }
  return feed + "</channel>\n</rss>\n";
}

Result<PodcastFolder> PodcastFolder::open(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) return systemFailure(dir, errno);
  if (!S_ISDIR(info.st_mode)) return systemFailure(dir, ENOTDIR);
  if (info.st_uid != ::geteuid()) {
    return Failure{dir.string() + ": owned by another user (uid " +
                   std::to_string(info.st_uid) + "); nothing in it is touched"};
  }
  fs::path feed = dir / kFeed;
  SmallFile read = readSmallFile(feed, kLongestFeed, Links::Refuse);
  if (const auto* failure = std::get_if<FileFailure>(&read)) {
    if (failure->Cause != FileCause::Missing)
      return Failure{failure->Message + "; nothing in the folder is touched"};
  } else if (std::get<std::string>(read).find(kGenerator) == std::string::npos ||
             !ownFile(feed, info)) {
    return Failure{feed.string() + ": not a feed of tweetvox's; nothing in the folder is touched"};
  }
  return PodcastFolder(dir);
}

fs::path PodcastFolder::nextEpisode(std::time_t when) const {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  EpisodeName name{stamp};
  while (fs::exists(fs::symlink_status(dir_ / episodeFile(name)))) ++name.Number;
  return dir_ / episodeFile(name);
}

Result<void> PodcastFolder::update(std::size_t keep) const {
  std::vector<std::pair<EpisodeName, struct stat>> episodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir_, error)) {
    auto name = readEpisodeName(entry.path().filename().string());
    struct stat info;
    if (name && ownFile(entry.path(), info)) episodes.emplace_back(*name, info);
  }
  if (error) return systemFailure(dir_, error.value());
  std::sort(episodes.begin(), episodes.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PodcastEpisode> kept;
  for (std::size_t i = 0; i < std::min(keep, episodes.size()); ++i) {
    const auto& [name, info] = episodes[i];
    kept.push_back({.File = episodeFile(name),
                    .Title = episodeTitle(name),
                    .Bytes = static_cast<std::uint64_t>(info.st_size),
                    .Seconds = secondsOf(dir_ / episodeFile(name)),
                    .Published = info.st_mtime});
  }
  ReplacingFile feed = TRY(ReplacingFile::create(dir_ / kFeed));
  TRY(feed.write(podcastFeed(kept, std::time(nullptr))));
  TRY(feed.putInPlace());
  // Once the feed no longer lists them, so that an app never meets a
  // listed episode that has gone.
  for (std::size_t i = kept.size(); i < episodes.size(); ++i) {
    fs::path file = dir_ / episodeFile(episodes[i].first);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return systemFailure(file, errno);
  }
  return {};
}
