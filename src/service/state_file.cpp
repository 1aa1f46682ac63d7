#include "service/state_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "service/post_id.hpp"
#include "service/sha256.hpp"
#include "system/ascii.hpp"
#include "system/kept_file.hpp"
#include "system/private_files.hpp"
#include "system/small_file.hpp"
#include "system/unique_fd.hpp"

namespace fs = std::filesystem;

namespace {

// The places in the most sources a file keeps, each on a line of at most
// 103 bytes, and a few lines more; a file much longer is no state.
constexpr std::size_t kMaxStateBytes = 8192;

constexpr std::string_view kCannotKeep = "cannot keep the newest post heard: ";
constexpr std::string_view kWholeTimeline = "; reading the whole timeline";

// The first state was an id and a line feed; every later one starts with
// a line that names its version, then a line per field that is set: its
// name, a space, its value. Version 2 knows the first two fields; version 3
// the account's id and the places in other sources too, and is written
// only when they are set, so that an older tweetvox still reads the rest.
constexpr std::string_view kVersionPrefix = "tweetvox state ";
constexpr std::string_view kVersion2Line = "tweetvox state 2\n";
constexpr std::string_view kVersion3Line = "tweetvox state 3\n";

constexpr std::pair<std::string_view, std::string KeptState::*> kFields[] = {
    {"newest-heard", &KeptState::NewestHeard},
    {"v2-user-id", &KeptState::V2UserId},
    {"user-id", &KeptState::UserId},
};
// Those that version 2 knows.
constexpr std::size_t kVersion2Fields = 2;
// "newest-heard-in list-84839422 1578516295611748353"
constexpr std::string_view kSourceField = "newest-heard-in";

bool isSourceKey(std::string_view key) {
  return !key.empty() && key.size() <= kLongestSourceKey &&
         std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-';
         });
}

std::optional<KeptState> decodeIdAlone(std::string_view content) {
  if (!content.ends_with('\n')) return std::nullopt;
  content.remove_suffix(1);
  if (!isPostId(content)) return std::nullopt;
  return KeptState{.NewestHeard = std::string(content)};
}

// A source's place: "KEY ID", each key once.
bool decodeSourcePlace(std::string_view value, KeptState& kept) {
  std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view key = value.substr(0, space);
  std::string_view id = value.substr(space + 1);
  if (!isSourceKey(key) || !isPostId(id) || kept.Sources.size() == kMostSourcesKept ||
      std::any_of(kept.Sources.begin(), kept.Sources.end(),
                  [&](const NewestHeardIn& place) { return place.Source == key; })) {
    return false;
  }
  kept.Sources.push_back({std::string(key), std::string(id)});
  return true;
}

// Each field at most once, each value an id in its one spelling, nothing
// else: a state that says anything more was not written by this version.
std::optional<KeptState> decodeVersioned(std::string_view content) {
  const bool version3 = content.starts_with(kVersion3Line);
  auto lines = namedLines(content, version3 ? kVersion3Line : kVersion2Line);
  if (!lines) return std::nullopt;
  const auto known =
      std::begin(kFields) + (version3 ? std::size(kFields) : kVersion2Fields);
  KeptState kept;
  for (const auto& [name, value] : *lines) {
    if (version3 && name == kSourceField) {
      if (!decodeSourcePlace(value, kept)) return std::nullopt;
      continue;
    }
    auto field = std::find_if(std::begin(kFields), known,
                              [key = name](const auto& f) { return f.first == key; });
    if (field == known || !(kept.*field->second).empty() || !isPostId(value)) {
      return std::nullopt;
    }
    kept.*field->second = std::string(value);
  }
  return kept;
}

// Empty when nothing is kept.
std::string encodeKeptState(const KeptState& state) {
  if (state == KeptState{}) return {};
  // Written as the first state was while it says no more, so that an older
  // tweetvox still reads what "--new" kept.
  const bool version3 = !state.UserId.empty() || !state.Sources.empty();
  if (state.V2UserId.empty() && !version3) return state.NewestHeard + "\n";
  std::string content(version3 ? kVersion3Line : kVersion2Line);
  for (const auto& [name, field] : kFields) {
    if (const std::string& value = state.*field; !value.empty()) {
      content += std::string(name) + " " + value + "\n";
    }
  }
  for (const NewestHeardIn& place : state.Sources) {
    content += std::string(kSourceField) + " " + place.Source + " " + place.Id + "\n";
  }
  return content;
}

// The newest post heard from `source`; empty when none is kept.
std::string newestHeardIn(const KeptState& kept, std::string_view source) {
  if (source.empty()) return kept.NewestHeard;
  for (const NewestHeardIn& place : kept.Sources) {
    if (place.Source == source) return place.Id;
  }
  return {};
}

// Keeps `id` as the newest post heard from `source`, unless a newer one is
// kept; the source becomes the one heard last, and the one heard longest
// ago is forgotten when there are more than the file keeps.
void keepNewestHeardIn(KeptState& kept, std::string_view source, std::string_view id) {
  if (source.empty()) {
    kept.NewestHeard = std::string(newerId(kept.NewestHeard, id));
    return;
  }
  std::string newest(newerId(newestHeardIn(kept, source), id));
  std::erase_if(kept.Sources,
                [&](const NewestHeardIn& place) { return place.Source == source; });
  kept.Sources.push_back({std::string(source), std::move(newest)});
  if (kept.Sources.size() > kMostSourcesKept) kept.Sources.erase(kept.Sources.begin());
}

}  // namespace

Result<StateFile> stateFileFor(std::string_view accessToken, const char* stateHome,
                               const char* home) {
  fs::path base;
  if (stateHome != nullptr && fs::path(stateHome).is_absolute()) {
    base = stateHome;
  } else if (home != nullptr && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local/state";
  } else {
    return Failure{"neither XDG_STATE_HOME nor HOME names a directory"};
  }
  // A name per account that gives nothing of the token away.
  auto name = sha256Hex(accessToken);
  if (!name) return Failure{"OpenSSL could not hash the access token"};
  StateFile state{.Dir = base / "tweetvox", .Path = {}, .LockPath = {}};
  state.Path = state.Dir / name.value();
  state.LockPath = state.Dir / (name.value() + ".lock");
  return state;
}

Result<StateFile> stateFileFor(std::string_view accessToken) {
  return stateFileFor(accessToken, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

namespace {

StateDirCheck asStateDirCheck(PrivateDirCheck check) {
  StateDirUse use = StateDirUse::None;
  switch (check.Use) {
    case PrivateDirUse::ReadAndWrite:
      use = StateDirUse::ReadAndKeep;
      break;
    case PrivateDirUse::ReadOnly:
      use = StateDirUse::ReadOnly;
      break;
    case PrivateDirUse::None:
      use = StateDirUse::None;
      break;
    case PrivateDirUse::Refused:
      use = StateDirUse::Refused;
      break;
  }
  return {use, std::move(check.Problem)};
}

}  // namespace

StateDirCheck makeStateDir(const StateFile& state) {
  return asStateDirCheck(makePrivateDir(state.Dir));
}

StateDirCheck checkStateDir(const StateFile& state) {
  return asStateDirCheck(checkPrivateDir(state.Dir));
}

namespace {

// Whether `content` is a state that a later version wrote: its version line
// names a number above this version's.
bool keptByANewerVersion(std::string_view content) {
  if (!content.starts_with(kVersionPrefix)) return false;
  content.remove_prefix(kVersionPrefix.size());
  std::string_view number = content.substr(0, content.find('\n'));
  std::string_view ours = kVersion3Line.substr(kVersionPrefix.size());
  ours.remove_suffix(1);
  if (number.empty() || number.front() == '0' || !isAsciiDigits(number)) return false;
  return number.size() > ours.size() || (number.size() == ours.size() && number > ours);
}

}  // namespace

StateOnDisk readKeptState(const StateFile& state) {
  // Not a FIFO to block on, nor a link to somewhere else.
  SmallFile content = readSmallFile(state.Path, kMaxStateBytes, Links::Refuse);
  const Failure notAnId{state.Path.string() + ": not a post id"};
  if (const auto* failure = std::get_if<FileFailure>(&content)) {
    switch (failure->Cause) {
      case FileCause::Missing:
        return {KeptState{}};
      case FileCause::TooLarge:
        return {notAnId};
      case FileCause::NotRegular:
      case FileCause::Unreadable:
        return {Failure{failure->Message}};
    }
  }
  const std::string& text = std::get<std::string>(content);
  if (keptByANewerVersion(text)) {
    return {Failure{state.Path.string() +
                    ": kept by a newer tweetvox, and left as it is"},
            true};
  }
  if (text.starts_with(kVersionPrefix)) {
    auto kept = decodeVersioned(text);
    if (!kept) return {Failure{state.Path.string() + ": not a state this tweetvox reads"}};
    return {*kept};
  }
  auto kept = decodeIdAlone(text);
  if (!kept) return {notAnId};
  return {*kept};
}

Result<void> changeKeptState(const StateFile& state,
                             const std::function<void(KeptState&)>& change,
                             std::chrono::milliseconds lockWait) {
  // Held until `lock` goes, once the new state is in place.
  UniqueFd lock = TRY(lockWithin(state.LockPath, lockWait));
  StateOnDisk read = readKeptState(state);
  if (read.Newer) return read.Kept.failure();
  // A damaged file was reported when the run began; it is replaced.
  const Result<KeptState>& onDisk = read.Kept;
  KeptState kept = onDisk ? onDisk.value() : KeptState{};
  change(kept);
  if (onDisk && kept == onDisk.value()) return {};
  std::string content = encodeKeptState(kept);
  if (content.empty()) return removeFileDurably(state.Dir, state.Path);
  return writeFileAtomically(state.Path, content);
}

NewPostsState::Opened NewPostsState::open(std::string_view accessToken,
                                          std::string_view source) {
  return open(stateFileFor(accessToken), source);
}

NewPostsState::Opened NewPostsState::open(const Result<StateFile>& file,
                                          std::string_view source) {
  Opened opened;
  opened.State.source_ = std::string(source);
  auto cannotKeep = [&](std::string why) {
    opened.Problems.push_back(Failure{std::string(kCannotKeep) + std::move(why)});
  };
  if (!file) {
    cannotKeep(file.error());
    return opened;
  }
  StateDirCheck dir = makeStateDir(file.value());
  switch (dir.Use) {
    case StateDirUse::ReadAndKeep:
      opened.State.file_ = file.value();
      break;
    case StateDirUse::ReadOnly:
      cannotKeep(dir.Problem);
      break;
    case StateDirUse::None:
      cannotKeep(dir.Problem);
      return opened;
    case StateDirUse::Refused:
      cannotKeep(dir.Problem + std::string(kWholeTimeline));
      return opened;
  }
  StateOnDisk read = readKeptState(file.value());
  const Result<KeptState>& kept = read.Kept;
  // Nothing more is said of it, nor tried with it, this run.
  if (read.Newer) opened.State.file_.reset();
  if (!kept) {
    opened.Problems.push_back(Failure{kept.error() + std::string(kWholeTimeline)});
  } else {
    opened.State.sinceId_ = newestHeardIn(kept.value(), source);
  }
  return opened;
}

Result<void> NewPostsState::heard(const std::vector<Tweet>& posts,
                                  std::chrono::milliseconds lockWait) const {
  return heardUpTo(newestId(posts), lockWait);
}

Result<void> NewPostsState::heardUpTo(std::string_view id,
                                      std::chrono::milliseconds lockWait) const {
  std::string newest = isPostId(id) ? std::string(id) : std::string();
  // Runs only ever raise the kept id: one no newer than it was at the start
  // is not worth the lock.
  if (!file_ || newest.empty() || newerId(sinceId_, newest) == sinceId_) {
    return {};
  }
  auto changed = changeKeptState(
      *file_, [&](KeptState& kept) { keepNewestHeardIn(kept, source_, newest); },
      lockWait);
  if (changed) return {};
  return Failure{std::string(kCannotKeep) + changed.error()};
}

RememberedRoute RememberedRoute::open(std::string_view accessToken) {
  return open(stateFileFor(accessToken));
}

RememberedRoute RememberedRoute::open(const Result<StateFile>& file) {
  RememberedRoute route;
  if (!file) return route;
  // Only looked at: most accounts never need the directory made.
  StateDirUse use = checkStateDir(file.value()).Use;
  // What it holds is not trusted, nor is it changed.
  if (use == StateDirUse::Refused) return route;
  route.file_ = file.value();
  if (use == StateDirUse::None) return route;
  StateOnDisk read = readKeptState(file.value());
  if (read.Newer) route.file_.reset();
  if (read.Kept) {
    route.v2UserId_ = read.Kept.value().V2UserId;
    route.userId_ = read.Kept.value().UserId;
  }
  return route;
}

Result<void> RememberedRoute::keep(std::string_view v2UserId,
                                   std::chrono::milliseconds lockWait) const {
  if (!file_ || v2UserId == v2UserId_) return {};
  StateDirCheck dir = makeStateDir(*file_);
  if (dir.Use != StateDirUse::ReadAndKeep) return Failure{dir.Problem};
  return changeKeptState(
      *file_, [&](KeptState& kept) { kept.V2UserId = std::string(v2UserId); }, lockWait);
}

Result<void> RememberedRoute::keepAccountId(std::string_view userId,
                                            std::chrono::milliseconds lockWait) const {
  if (!file_ || userId.empty() || userId == accountId()) return {};
  StateDirCheck dir = makeStateDir(*file_);
  if (dir.Use != StateDirUse::ReadAndKeep) return Failure{dir.Problem};
  return changeKeptState(
      *file_, [&](KeptState& kept) { kept.UserId = std::string(userId); }, lockWait);
}
