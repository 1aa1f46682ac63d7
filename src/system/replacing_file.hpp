#pragma once

#include <filesystem>
#include <string_view>

#include "system/result.hpp"
#include "system/unique_fd.hpp"

/// The mode a replacing file is given: 0600, or the one any new file of this
/// process gets under its umask.
enum class NewFileMode { Private, Usual };

/// A file that takes the place of `path` only once it is whole: it is
/// written beside it under a hidden temporary name, synced, and renamed
/// over `path`, so that whoever looks at `path` sees the old file, or none,
/// or the new one whole, never a part. One that is not put in place is
/// removed when the value goes.
class ReplacingFile {
 public:
  /// Makes the temporary file, in the folder of `path`.
  static Result<ReplacingFile> create(const std::filesystem::path& path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  /// Writes all of `bytes` at the file's offset.
  Result<void> write(std::string_view bytes);

  /// Syncs the file, gives it its mode, renames it over `path`, and syncs
  /// the folder, so that the rename lasts.
  Result<void> putInPlace(NewFileMode mode = NewFileMode::Usual);

 private:
  ReplacingFile(std::filesystem::path path, std::filesystem::path temporary, UniqueFd fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
};

