#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "system/result.hpp"
#include "system/unique_fd.hpp"

// The few files the program keeps between runs are each changed under a
// lock beside them and replaced whole (see `writeFileAtomically`), so that
// runs that overlap change them one after the other and a crash leaves the
// old content or the new.

/// Opens the lock file `lockPath` (made with mode 0600 when missing; never
/// through a link) and takes its lock, waiting at most `wait` for a run
/// that holds it to close its descriptor. The lock is held while the
/// descriptor lives.
Result<UniqueFd> lockWithin(const std::filesystem::path& lockPath,
                            std::chrono::milliseconds wait);

/// Removes `path`, in `dir`, if it is there, and syncs the directory.
Result<void> removeFileDurably(const std::filesystem::path& dir,
                               const std::filesystem::path& path);

/// One line of a kept file: a name, a space, a value.
using NamedLine = std::pair<std::string_view, std::string_view>;

/// The lines of `content` after its first, `versionLine` (line feed
/// included), each a name, a space and a value, in order; none when the
/// content does not start with that line or a line is not of that form.
std::optional<std::vector<NamedLine>> namedLines(std::string_view content,
                                                 std::string_view versionLine);
