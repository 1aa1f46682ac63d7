#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "system/result.hpp"

/// "path: the system's reason", as the program reports a failed system call.
Failure systemFailure(const std::filesystem::path& path, int error);

/// Why a small file was not read.
enum class FileCause {
  Missing,     ///< there is no file by that name
  NotRegular,  ///< a directory, FIFO, device, socket (or a link, if refused)
  TooLarge,    ///< more bytes than the reader's limit
  Unreadable,  ///< any other failure of the system
};

/// A small file that was not read: the cause, and the line that says it.
struct FileFailure {
  FileCause Cause;
  /// "path: reason", e.g. "twitterConfig.json: not a regular file".
  std::string Message;
};

/// Whether the last part of the name may be a symbolic link.
enum class Links { Follow, Refuse };

/// The whole content of a file, or why it was not read.
using SmallFile = std::variant<std::string, FileFailure>;

/// Reads the whole of a regular file of at most `limit` bytes. Opening it
/// never blocks, and anything but a regular file (a FIFO with no writer, a
/// device that never ends) is refused before a byte is read.
SmallFile readSmallFile(const std::filesystem::path& path, std::size_t limit,
                        Links links = Links::Follow);

/// Takes the next line off the front of `text`, a file's content, and
/// returns it without its line ending: a line feed, or a carriage return and
/// a line feed. The last line may have no ending. None once `text` is empty;
/// every other byte, a NUL among them, is the line's.
std::optional<std::string_view> nextLine(std::string_view& text);
