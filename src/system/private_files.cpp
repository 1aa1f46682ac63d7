#include "system/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system/replacing_file.hpp"
#include "system/small_file.hpp"
#include "system/unique_fd.hpp"

namespace fs = std::filesystem;

PrivateDirCheck checkPrivateDir(const fs::path& dir) {
  auto refused = [&](std::string why) {
    return PrivateDirCheck{PrivateDirUse::Refused, dir.string() + ": " + std::move(why)};
  };
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) {
    return {PrivateDirUse::None, systemFailure(dir, errno).Message};
  }
  if (!S_ISDIR(info.st_mode))
    return {PrivateDirUse::None, systemFailure(dir, ENOTDIR).Message};
  if (info.st_uid != ::geteuid()) {
    return refused("owned by another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return refused("its group or others may write to it (mode " + std::string(mode) +
                   ")");
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return {PrivateDirUse::ReadOnly, systemFailure(dir, errno).Message};
  }
  return {PrivateDirUse::ReadAndWrite};
}

PrivateDirCheck makePrivateDir(const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return {PrivateDirUse::None, systemFailure(made, errno).Message};
    }
  }
  return checkPrivateDir(dir);
}

Result<void> writeFileAtomically(const fs::path& path, std::string_view content) {
  ReplacingFile file = TRY(ReplacingFile::create(path));
  TRY(file.write(content));
  return file.putInPlace(NewFileMode::Private);
}
