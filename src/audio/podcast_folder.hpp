#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "system/result.hpp"

/// How many episodes a podcast folder keeps unless told otherwise.
inline constexpr std::size_t kDefaultEpisodesKept = 30;

/// One episode as the feed lists it.
struct PodcastEpisode {
  /// Its file's name, in the folder.
  std::string File;
  std::string Title;
  std::uint64_t Bytes = 0;
  double Seconds = 0;
  /// When it was made.
  std::time_t Published = 0;
};

/// The RSS 2.0 feed of `episodes` (newest first), built at `built`: each an
/// item with its title, date, duration and enclosure, whose address is the
/// file's name, next to the feed.
std::string podcastFeed(const std::vector<PodcastEpisode>& episodes, std::time_t built);

/// A folder that a podcast app follows: an MP3 episode for each saved run,
/// named by its date and time (tweetvox-2027-01-01-073000.mp3), and
/// feed.xml. Nothing else in it is touched: only files of that name that
/// this user owns are episodes, and a feed.xml that tweetvox did not write
/// is left alone, with the folder.
class PodcastFolder {
 public:
  /// The folder, made when missing; refused when another user owns it, or
  /// when its feed.xml is not tweetvox's.
  static Result<PodcastFolder> open(const std::filesystem::path& dir);

  /// Where an episode made at `when` goes: named by the local time, with
  /// "-2", "-3"... when the name is taken.
  std::filesystem::path nextEpisode(std::time_t when) const;

  /// Keeps the newest `keep` episodes, removes the older ones, and writes
  /// feed.xml anew, listing those kept.
  Result<void> update(std::size_t keep) const;

 private:
  explicit PodcastFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
};
