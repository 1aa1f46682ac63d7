#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "system/result.hpp"

/// What a run may do in a directory that only the user may change.
enum class PrivateDirUse {
  ReadAndWrite,
  /// It cannot be written, but may hold what an earlier run wrote.
  ReadOnly,
  /// There is none, and none can be made.
  None,
  /// It is not the user's own: what it holds is not trusted either.
  Refused,
};

/// How a private directory was found.
struct PrivateDirCheck {
  PrivateDirUse Use = PrivateDirUse::None;
  /// Why not all can be done: "dir: reason"; empty with ReadAndWrite.
  std::string Problem{};
};

/// How `dir` may be used, without making it: `None` when it is missing. As
/// ssh does with its files, a directory that another user owns, or that its
/// group or others may write to, is refused.
PrivateDirCheck checkPrivateDir(const std::filesystem::path& dir);

/// Makes `dir`, and any of its parents missing, with mode 0700, then checks
/// it as `checkPrivateDir` does.
PrivateDirCheck makePrivateDir(const std::filesystem::path& dir);

/// Replaces the file at `path` with `content` so that a crash at any point
/// leaves the old file or the new one: a temporary file (mode 0600) beside
/// it is written and synced, renamed over it, and the directory is synced.
Result<void> writeFileAtomically(const std::filesystem::path& path,
                                 std::string_view content);
