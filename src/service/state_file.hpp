#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/result.hpp"

/// Where `--new` keeps the id of the newest post heard for one account.
struct StateFile {
  /// $XDG_STATE_HOME/tweetvox, or ~/.local/state/tweetvox.
  std::filesystem::path Dir;
  /// In `Dir`, named by the SHA-256 of the account's access token.
  std::filesystem::path Path;
};

/// The state file of the account with `accessToken`, given the values of
/// XDG_STATE_HOME and HOME (null when unset). A relative XDG_STATE_HOME is
/// ignored. Fails when there is no absolute directory to use.
Result<StateFile> stateFileFor(std::string_view accessToken, const char* stateHome,
                               const char* home);

/// `stateFileFor` with this process's environment.
Result<StateFile> stateFileFor(std::string_view accessToken);

/// Makes the state directory, and any of its parents missing, with mode
/// 0700, and checks that files can be made in it.
std::optional<Failure> makeStateDir(const StateFile& state);

/// The id kept in the state file; none when there is no file yet. Fails,
/// naming the file, when it cannot be read or holds anything but an id.
Result<std::optional<std::string>> readNewestId(const StateFile& state);

/// Replaces what the state file keeps with `id`, so that a crash at any
/// point leaves the old id or the new one, never a part: a temporary file
/// (mode 0600) is written and synced, renamed over it, and the directory is
/// synced.
std::optional<Failure> keepNewestId(const StateFile& state, std::string_view id);
