#include "service/token_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "service/post_id.hpp"
#include "system/kept_file.hpp"
#include "system/private_files.hpp"
#include "system/small_file.hpp"

namespace fs = std::filesystem;

namespace {

// Five tokens of at most 1024 characters and their names.
constexpr std::size_t kMaxTokenFileBytes = 8 * 1024;

// The first line, then a line per field: its name, a space, its value.
constexpr std::string_view kVersionLine = "tweetvox sign-in 1\n";

constexpr std::pair<std::string_view, std::string KeptTokens::*> kTextFields[] = {
    {"client-id", &KeptTokens::ClientId},
    {"access-token", &KeptTokens::AccessToken},
    {"refresh-token", &KeptTokens::RefreshToken},
    {"user-id", &KeptTokens::UserId},
};
constexpr std::string_view kExpiresAt = "expires-at";

std::optional<std::int64_t> wholeSeconds(std::string_view text) {
  std::int64_t value = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || stop != text.data() + text.size() ||
      value <= 0) {
    return std::nullopt;
  }
  return value;
}

// Every field once, each a token's text (the user id an id), nothing else.
std::optional<KeptTokens> decodeTokens(std::string_view content) {
  auto lines = namedLines(content, kVersionLine);
  if (!lines) return std::nullopt;
  KeptTokens kept;
  bool haveExpiry = false;
  for (const auto& [name, value] : *lines) {
    if (name == kExpiresAt) {
      auto at = wholeSeconds(value);
      if (!at || haveExpiry) return std::nullopt;
      kept.ExpiresAt = *at;
      haveExpiry = true;
      continue;
    }
    auto field = std::find_if(std::begin(kTextFields), std::end(kTextFields),
                              [key = name](const auto& f) { return f.first == key; });
    if (field == std::end(kTextFields) || !(kept.*field->second).empty() ||
        !isTokenText(value)) {
      return std::nullopt;
    }
    kept.*field->second = std::string(value);
  }
  bool complete = haveExpiry && std::all_of(std::begin(kTextFields), std::end(kTextFields),
                                            [&](const auto& f) {
                                              return !(kept.*f.second).empty();
                                            });
  if (!complete || !isPostId(kept.UserId)) return std::nullopt;
  return kept;
}

std::string encodeTokens(const KeptTokens& tokens) {
  std::string content(kVersionLine);
  for (const auto& [name, field] : kTextFields) {
    content += std::string(name) + " " + tokens.*field + "\n";
  }
  content += std::string(kExpiresAt) + " " + std::to_string(tokens.ExpiresAt) + "\n";
  return content;
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whoever else may read the tokens may read the account; whoever else wrote
// them may have signed this user in to an account of their own.
Result<void> checkOwnPrivateFile(const fs::path& path, const struct stat& info) {
  if (info.st_uid != ::geteuid()) {
    return Failure{path.string() + ": owned by another user (uid " +
                   std::to_string(info.st_uid) + "); not used"};
  }
  if ((info.st_mode & 077) != 0) {
    return Failure{path.string() + ": its group or others may read or write it (mode " +
                   modeText(info.st_mode) + "); not used"};
  }
  return {};
}

Result<void> checkTokenDir(const TokenFile& file) {
  PrivateDirCheck dir = checkPrivateDir(file.Dir);
  if (dir.Use == PrivateDirUse::Refused) return Failure{dir.Problem + "; not used"};
  return {};
}

}  // namespace

Result<TokenFile> tokenFileFor(const char* configHome, const char* home) {
  fs::path base;
  if (configHome != nullptr && fs::path(configHome).is_absolute()) {
    base = configHome;
  } else if (home != nullptr && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".config";
  } else {
    return Failure{"neither XDG_CONFIG_HOME nor HOME names a directory"};
  }
  TokenFile file{.Dir = base / "tweetvox", .Path = {}, .LockPath = {}};
  file.Path = file.Dir / "tokens";
  file.LockPath = file.Dir / "tokens.lock";
  return file;
}

Result<TokenFile> tokenFile() {
  return tokenFileFor(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

Result<std::optional<KeptTokens>> readKeptTokens(const TokenFile& file) {
  struct stat info;
  if (::lstat(file.Path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<KeptTokens>{};
    return systemFailure(file.Path, errno);
  }
  TRY(checkTokenDir(file));
  if (!S_ISREG(info.st_mode)) return Failure{file.Path.string() + ": not a regular file"};
  TRY(checkOwnPrivateFile(file.Path, info));
  SmallFile content = readSmallFile(file.Path, kMaxTokenFileBytes, Links::Refuse);
  if (const auto* failure = std::get_if<FileFailure>(&content)) {
    if (failure->Cause == FileCause::Missing) return std::optional<KeptTokens>{};
    if (failure->Cause != FileCause::TooLarge) return Failure{failure->Message};
  }
  const auto* text = std::get_if<std::string>(&content);
  auto tokens = text != nullptr ? decodeTokens(*text) : std::nullopt;
  if (!tokens) return Failure{file.Path.string() + ": not tokens this tweetvox reads"};
  return std::optional<KeptTokens>(std::move(*tokens));
}

Result<void> prepareTokenDir(const TokenFile& file) {
  PrivateDirCheck dir = makePrivateDir(file.Dir);
  if (dir.Use != PrivateDirUse::ReadAndWrite) return Failure{dir.Problem};
  struct stat info;
  if (::stat(file.Dir.c_str(), &info) != 0) return systemFailure(file.Dir, errno);
  if ((info.st_mode & 077) != 0) {
    return Failure{file.Dir.string() + ": its group or others may look in it (mode " +
                   modeText(info.st_mode) + "); chmod 700 " + file.Dir.string() +
                   " first"};
  }
  return {};
}

Result<void> keepTokens(const TokenFile& file, const KeptTokens& tokens,
                        std::chrono::milliseconds lockWait) {
  TRY(prepareTokenDir(file));
  UniqueFd lock = TRY(lockWithin(file.LockPath, lockWait));
  return writeFileAtomically(file.Path, encodeTokens(tokens));
}

Result<void> forgetTokens(const TokenFile& file, std::chrono::milliseconds lockWait) {
  TRY(checkTokenDir(file));
  if (checkPrivateDir(file.Dir).Use == PrivateDirUse::None) return {};
  UniqueFd lock = TRY(lockWithin(file.LockPath, lockWait));
  return removeFileDurably(file.Dir, file.Path);
}

bool needsRenewal(const KeptTokens& tokens, std::int64_t now) {
  return tokens.ExpiresAt - 60 <= now;
}

Result<KeptTokens> renewKeptTokens(const TokenFile& file, const KeptTokens& had,
                                   const Renewal& renew, std::int64_t now,
                                   std::chrono::milliseconds lockWait) {
  TRY(prepareTokenDir(file));
  UniqueFd lock = TRY(lockWithin(file.LockPath, lockWait));
  auto onDisk = TRY(readKeptTokens(file));
  if (!onDisk) {
    return Failure{file.Path.string() + ": signed out meanwhile" + std::string(kSignInAgain),
                   FailureKind::SignInAgain};
  }
  // Another run renewed them while this one waited for the lock: its
  // tokens serve this run too, and the refresh token they hold is unspent.
  if (onDisk->AccessToken != had.AccessToken && !needsRenewal(*onDisk, now)) {
    return *onDisk;
  }
  TokenGrant grant = TRY(renew(onDisk->ClientId, onDisk->RefreshToken));
  KeptTokens renewed = *onDisk;
  renewed.AccessToken = std::move(grant.AccessToken);
  renewed.RefreshToken = std::move(grant.RefreshToken);
  renewed.ExpiresAt = now + grant.ExpiresIn;
  // The old refresh token is spent: unless the new one is kept, the next
  // run cannot renew the access.
  if (auto kept = writeFileAtomically(file.Path, encodeTokens(renewed));
      !kept) {
    return Failure{"the sign-in was renewed but cannot be kept: " + kept.error() +
                       std::string(kSignInAgain),
                   FailureKind::SignInAgain};
  }
  return renewed;
}

SignedInAccount::SignedInAccount(TokenFile file, KeptTokens tokens,
                                 AuthorizationServer server)
    : file_(std::move(file)), tokens_(std::move(tokens)), server_(std::move(server)) {}

Result<std::string> SignedInAccount::accessToken(const ConnectionSettings& request) {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (needsRenewal(tokens_, now)) {
    AuthorizationServer server = server_;
    server.Connection.Watch = request.Watch;
    server.Connection.Cancelled = request.Cancelled;
    auto renew = [&](std::string_view clientId, std::string_view refreshToken) {
      return refreshAccess(session_, server, clientId, refreshToken);
    };
    tokens_ = TRY(renewKeptTokens(file_, tokens_, renew, now));
  }
  return tokens_.AccessToken;
}
