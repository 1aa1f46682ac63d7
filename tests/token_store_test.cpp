#include "service/token_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::TempDir;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

const KeptTokens kTokens{.ClientId = "Y2xpZW50",
                         .AccessToken = "A-old",
                         .RefreshToken = "R-old",
                         .ExpiresAt = 1000,
                         .UserId = "2244994945"};

class TokenStoreTest : public testing::Test {
 protected:
  TempDir home_;
  TokenFile file_ = tokenFileFor((home_.path() / "config").c_str(), nullptr).value();
};

TEST_F(TokenStoreTest, LivesInTheConfigHome) {
  EXPECT_EQ(tokenFileFor("/c", "/h").value().Path, "/c/tweetvox/tokens");
  EXPECT_EQ(tokenFileFor(nullptr, "/h").value().Path, "/h/.config/tweetvox/tokens");
  EXPECT_EQ(tokenFileFor("rel", "/h").value().LockPath, "/h/.config/tweetvox/tokens.lock");
  EXPECT_FALSE(tokenFileFor(nullptr, nullptr));
}

TEST_F(TokenStoreTest, KeepsTokensForTheUserAloneAndReadsThemBack) {
  EXPECT_FALSE(readKeptTokens(file_).value().has_value());
  ASSERT_TRUE(keepTokens(file_, kTokens));
  EXPECT_EQ(modeOf(file_.Dir), 0700u);
  EXPECT_EQ(modeOf(file_.Path), 0600u);
  EXPECT_EQ(readFile(file_.Path),
            "tweetvox sign-in 1\nclient-id Y2xpZW50\naccess-token A-old\n"
            "refresh-token R-old\nuser-id 2244994945\nexpires-at 1000\n");
  auto read = readKeptTokens(file_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), kTokens);
  ASSERT_TRUE(forgetTokens(file_));
  EXPECT_FALSE(fs::exists(file_.Path));
  EXPECT_FALSE(readKeptTokens(file_).value().has_value());
}

TEST_F(TokenStoreTest, RefusesTokensOthersMayReadOrThatAreNoneOfItsOwn) {
  const std::string good = "tweetvox sign-in 1\nclient-id c\naccess-token a\n"
                           "refresh-token r\nuser-id 12\nexpires-at 1000\n";
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    std::string error;  // after the file's name
  };
  const Case cases[] = {
      {"readable by others", good, 0644, ": its group or others may read or write it (mode 0644); not used"},
      {"writable by its group", good, 0620, ": its group or others may read or write it (mode 0620); not used"},
      {"no refresh token",
       "tweetvox sign-in 1\nclient-id c\naccess-token a\nuser-id 12\nexpires-at 1000\n",
       0600, ": not tokens this tweetvox reads"},
      {"a field twice", good + "access-token b\n", 0600, ": not tokens this tweetvox reads"},
      {"a field of another version", good + "scope all\n", 0600,
       ": not tokens this tweetvox reads"},
      {"a user id that is no id", "tweetvox sign-in 1\nclient-id c\naccess-token a\n"
       "refresh-token r\nuser-id me\nexpires-at 1000\n", 0600,
       ": not tokens this tweetvox reads"},
      {"no last line feed", good.substr(0, good.size() - 1), 0600,
       ": not tokens this tweetvox reads"},
      {"another version", "tweetvox sign-in 2\n", 0600, ": not tokens this tweetvox reads"},
  };
  fs::create_directories(file_.Dir);
  fs::permissions(file_.Dir, fs::perms::owner_all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_.Path);
    { std::ofstream(file_.Path) << c.content; }
    ASSERT_EQ(::chmod(file_.Path.c_str(), c.mode), 0);
    auto read = readKeptTokens(file_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), file_.Path.string() + c.error);
  }
}

TEST_F(TokenStoreTest, RefusesAFolderOrFileThatOthersControl) {
  ASSERT_TRUE(keepTokens(file_, kTokens));
  // A link to tokens elsewhere is none of this sign-in's.
  fs::rename(file_.Path, home_.path() / "elsewhere");
  fs::create_symlink(home_.path() / "elsewhere", file_.Path);
  auto linked = readKeptTokens(file_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), file_.Path.string() + ": not a regular file");
  fs::remove(file_.Path);
  fs::rename(home_.path() / "elsewhere", file_.Path);

  // Whoever may write to the folder may put tokens of theirs there.
  ASSERT_EQ(::chmod(file_.Dir.c_str(), 0770), 0);
  auto shared = readKeptTokens(file_);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), file_.Dir.string() +
                                ": its group or others may write to it (mode 0770); not used");
  // Nor are tokens kept where others may look.
  ASSERT_EQ(::chmod(file_.Dir.c_str(), 0755), 0);
  auto kept = keepTokens(file_, kTokens);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), file_.Dir.string() +
                              ": its group or others may look in it (mode 0755); chmod 700 " +
                              file_.Dir.string() + " first");
  ASSERT_EQ(::chmod(file_.Dir.c_str(), 0700), 0);

  // Only root can plant a file of another user's.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(::chown(file_.Path.c_str(), 12345, 12345), 0);
  auto planted = readKeptTokens(file_);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(),
            file_.Path.string() + ": owned by another user (uid 12345); not used");
}

TEST_F(TokenStoreTest, RenewsWithTheKeptRefreshTokenAndKeepsTheNewOnesFirst) {
  ASSERT_TRUE(keepTokens(file_, kTokens));
  std::vector<std::string> asked;
  Renewal renew = [&](std::string_view clientId, std::string_view refresh) {
    asked.push_back(std::string(clientId) + " " + std::string(refresh));
    // What the next run would find, were this one to end now.
    EXPECT_EQ(readKeptTokens(file_).value()->RefreshToken, "R-old");
    return Result<TokenGrant>(TokenGrant{"A-new", "R-new", 7200});
  };
  auto renewed = renewKeptTokens(file_, kTokens, renew, 5000);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(asked, std::vector<std::string>{"Y2xpZW50 R-old"});
  KeptTokens expected = kTokens;
  expected.AccessToken = "A-new";
  expected.RefreshToken = "R-new";
  expected.ExpiresAt = 5000 + 7200;
  EXPECT_EQ(renewed.value(), expected);
  EXPECT_EQ(readKeptTokens(file_).value(), expected);
  EXPECT_EQ(modeOf(file_.Path), 0600u);
}

TEST_F(TokenStoreTest, TakesWhatAnotherRunRenewedMeanwhile) {
  KeptTokens other = kTokens;
  other.AccessToken = "A-other";
  other.RefreshToken = "R-other";
  other.ExpiresAt = 5000 + 7200;
  ASSERT_TRUE(keepTokens(file_, other));
  int renewals = 0;
  Renewal renew = [&](std::string_view, std::string_view) {
    ++renewals;
    return Result<TokenGrant>(TokenGrant{"A-new", "R-new", 7200});
  };
  auto renewed = renewKeptTokens(file_, kTokens, renew, 5000);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(renewals, 0);
  EXPECT_EQ(renewed.value(), other);
}

TEST_F(TokenStoreTest, RenewsOnceForRunsThatFindTheTokenExpiredTogether) {
  ASSERT_TRUE(keepTokens(file_, kTokens));
  std::atomic<int> renewals = 0;
  Renewal renew = [&](std::string_view, std::string_view refresh) {
    ++renewals;
    // Long enough for the other run to be waiting for the lock.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(refresh, "R-old");
    return Result<TokenGrant>(TokenGrant{"A-new", "R-new", 7200});
  };
  std::optional<Result<KeptTokens>> results[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i) {
    runs[i] = std::thread([&, i] { results[i] = renewKeptTokens(file_, kTokens, renew, 5000); });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(renewals.load(), 1);
  for (auto& result : results) {
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ(result->value().AccessToken, "A-new");
  }
}

TEST_F(TokenStoreTest, ARefusedRenewalLeavesTheTokensAsTheyWere) {
  ASSERT_TRUE(keepTokens(file_, kTokens));
  const std::string before = readFile(file_.Path);
  Renewal refuse = [](std::string_view, std::string_view) {
    return Result<TokenGrant>(Failure{
        "the service refused to renew the sign-in" + std::string(kSignInAgain),
        FailureKind::SignInAgain});
  };
  auto renewed = renewKeptTokens(file_, kTokens, refuse, 5000);
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.failure().Kind, FailureKind::SignInAgain);
  EXPECT_EQ(readFile(file_.Path), before);
}

TEST(TokenRenewalTest, RenewsAMinuteBeforeTheTokenExpires) {
  EXPECT_FALSE(needsRenewal(kTokens, 939));
  EXPECT_TRUE(needsRenewal(kTokens, 940));
  EXPECT_TRUE(needsRenewal(kTokens, 5000));
}

}  // namespace
