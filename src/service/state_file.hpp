#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/tweet.hpp"
#include "system/result.hpp"

/// Where one account's state is kept between runs.
struct StateFile {
  /// $XDG_STATE_HOME/tweetvox, or ~/.local/state/tweetvox.
  std::filesystem::path Dir;
  /// In `Dir`, named by the SHA-256 of the account's access token.
  std::filesystem::path Path;
  /// Beside `Path`; a run that changes the state holds it locked.
  std::filesystem::path LockPath;
};

/// The state file of the account with `accessToken`, given the values of
/// XDG_STATE_HOME and HOME (null when unset). A relative XDG_STATE_HOME is
/// ignored. Fails when there is no absolute directory to use.
Result<StateFile> stateFileFor(std::string_view accessToken, const char* stateHome,
                               const char* home);

/// `stateFileFor` with this process's environment.
Result<StateFile> stateFileFor(std::string_view accessToken);

/// The newest post heard from one source other than the home timeline.
struct NewestHeardIn {
  /// The source's state key (see `stateKeyOf`): lower-case letters, digits
  /// and "-", at most `kLongestSourceKey` of them.
  std::string Source;
  std::string Id;

  bool operator==(const NewestHeardIn&) const = default;
};

/// The longest state key of a source that a state file takes.
inline constexpr std::size_t kLongestSourceKey = 64;
/// The most sources a state file keeps a place for; past them, the one
/// heard longest ago is forgotten.
inline constexpr std::size_t kMostSourcesKept = 64;

/// What a state file keeps for its account.
struct KeptState {
  /// The newest post of the home timeline a `--new` run heard in full;
  /// empty before the first.
  std::string NewestHeard{};
  /// The account's user id in API v2, kept once API v1.1 has refused the
  /// account; empty while v1.1 serves it.
  std::string V2UserId{};
  /// The account's user id in API v2, kept for the sources that need it
  /// (its mentions) while v1.1 serves the home timeline.
  std::string UserId{};
  /// The newest post heard from each other source, the one heard last at
  /// the end.
  std::vector<NewestHeardIn> Sources{};

  bool operator==(const KeptState&) const = default;
};

/// What a run may do in the state directory.
enum class StateDirUse {
  ReadAndKeep,
  /// It cannot be written, but may hold what the last run kept.
  ReadOnly,
  /// There is none, and none can be made.
  None,
  /// It is not the user's own: what it holds is not trusted either.
  Refused,
};

/// How the state directory was found.
struct StateDirCheck {
  StateDirUse Use = StateDirUse::None;
  /// Why not all can be done: "dir: reason"; empty with ReadAndKeep.
  std::string Problem{};
};

/// Makes the state directory, and any of its parents missing, with mode
/// 0700, then checks it as `checkStateDir` does.
StateDirCheck makeStateDir(const StateFile& state);

/// How the state directory may be used, without making it: `None` when it
/// is missing. As ssh does with its files, a directory that another user
/// owns, or that its group or others may write to, is refused.
StateDirCheck checkStateDir(const StateFile& state);

/// What a state file holds, as far as this version reads it.
struct StateOnDisk {
  /// The state kept in the file; empty when there is no file yet. Fails,
  /// naming the file, when it cannot be read or holds no state.
  Result<KeptState> Kept;
  /// Whether a later version wrote it.
  bool Newer = false;
};

/// Reads the state file. A file of an id and a line feed alone is read as
/// the newest post heard; any other state starts with a line that names its
/// version. One of a later version is not read (`Newer`, with a failure),
/// and never changed (`changeKeptState` fails, `NewPostsState` and
/// `RememberedRoute` keep nothing), so that the version that wrote it still
/// finds it.
StateOnDisk readKeptState(const StateFile& state);

/// How long a run waits for another one to finish changing the state.
inline constexpr std::chrono::milliseconds kStateLockWait{2000};

/// Changes the kept state under the file's lock, so that runs that overlap
/// change it one after the other: `change` is given what the file holds
/// now (an empty state when it cannot be read), and what it makes is written
/// so that a crash at any point leaves the old state or the new one: a
/// temporary file (mode 0600) is written and synced, renamed over the
/// state file, and the directory is synced. A state that keeps nothing
/// removes the file. Fails when the lock is not had within `lockWait`.
Result<void> changeKeptState(const StateFile& state,
                             const std::function<void(KeptState&)>& change,
                             std::chrono::milliseconds lockWait = kStateLockWait);

/// What `--new` knows of one account and source: the post to ask after,
/// and where the newest post heard is kept.
class NewPostsState {
 public:
  struct Opened;

  /// The state of the account with `accessToken`, in this process's
  /// environment, for the source whose state key is `source` (empty for
  /// the home timeline).
  static Opened open(std::string_view accessToken, std::string_view source = {});
  /// The state in `file`, or none when there is no file to use.
  static Opened open(const Result<StateFile>& file, std::string_view source = {});

  /// The id to ask after; empty for the whole timeline.
  const std::string& askAfter() const { return sinceId_; }

  /// This run has heard `posts` in full: keeps the newest of them, unless a
  /// run kept a newer one meanwhile. Says why, when it cannot.
  Result<void> heard(const std::vector<Tweet>& posts,
                     std::chrono::milliseconds lockWait = kStateLockWait) const;
  /// The same for the post `id` and all before it.
  Result<void> heardUpTo(std::string_view id,
                         std::chrono::milliseconds lockWait = kStateLockWait) const;

 private:
  std::optional<StateFile> file_;
  std::string source_;
  std::string sinceId_;
};

/// A `NewPostsState`, and a line for each thing that could not be read or
/// will not be kept.
struct NewPostsState::Opened {
  NewPostsState State;
  std::vector<Failure> Problems;
};

/// The way in to an account's timeline that an earlier run found. A run
/// that cannot read or keep it goes the way every run went before, and the
/// listener is not told: it costs requests, never posts.
class RememberedRoute {
 public:
  /// The way in kept for the account with `accessToken`, in this process's
  /// environment.
  static RememberedRoute open(std::string_view accessToken);
  /// The way in kept in `file`; none when there is no file to use.
  static RememberedRoute open(const Result<StateFile>& file);

  /// The user id to ask API v2 with directly; empty to start from v1.1.
  const std::string& v2UserId() const { return v2UserId_; }

  /// Keeps `v2UserId` as the way in for later runs; an empty one forgets
  /// the kept one. The state directory is made only for an id to keep.
  Result<void> keep(std::string_view v2UserId,
                    std::chrono::milliseconds lockWait = kStateLockWait) const;

  /// The account's user id in API v2 as far as a run has learnt it, either
  /// way; empty before.
  const std::string& accountId() const { return v2UserId_.empty() ? userId_ : v2UserId_; }

  /// Keeps `userId`, from users/me, as the account's id for the sources
  /// that need it; the home timeline's way in stays as it is.
  Result<void> keepAccountId(std::string_view userId,
                             std::chrono::milliseconds lockWait = kStateLockWait) const;

 private:
  std::optional<StateFile> file_;
  std::string v2UserId_;
  std::string userId_;
};
