#include "service/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The SHA-256 of the tests' access token "tk-key", as sha256sum gives it.
constexpr const char* kTokenHash =
    "9021f3f82ae1d2e6e613ee9448201305cfad501875a5cd70ea8e5f4bb28da1ff";

TEST(StateFileTest, LivesUnderTheStateHomeNamedByTheTokensHash) {
  struct Case {
    const char* name;
    const char* stateHome;
    const char* home;
    std::string dir;  // empty when there is none to use
  };
  const Case cases[] = {
      {"XDG_STATE_HOME first", "/s", "/h", "/s/tweetvox"},
      {"HOME's .local/state without it", nullptr, "/h", "/h/.local/state/tweetvox"},
      {"an empty XDG_STATE_HOME is unset", "", "/h", "/h/.local/state/tweetvox"},
      {"a relative XDG_STATE_HOME is ignored", "rel", "/h", "/h/.local/state/tweetvox"},
      {"neither", nullptr, nullptr, ""},
      {"a relative HOME is no home", nullptr, "h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = stateFileFor("tk-key", c.stateHome, c.home);
    if (c.dir.empty()) {
      EXPECT_FALSE(state);
      continue;
    }
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state.value().Dir, c.dir);
    EXPECT_EQ(state.value().Path, c.dir + "/" + kTokenHash);
  }
}

class StateDirTest : public testing::Test {
 protected:
  StateFile state() const {
    auto made = stateFileFor("tk-key", (home_.path() / "state").c_str(), nullptr);
    EXPECT_TRUE(made);
    return made.value();
  }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
};

TEST_F(StateDirTest, KeepsTheIdInAPrivateFileAndReadsItBack) {
  StateFile file = state();
  auto none = readNewestId(file);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none.value(), std::nullopt);

  ASSERT_EQ(makeStateDir(file), std::nullopt);
  for (const char* id : {"1050118621198921728", "1050118621198921729"}) {
    SCOPED_TRACE(id);
    auto failure = keepNewestId(file, id);
    ASSERT_FALSE(failure) << failure->Message;
    auto kept = readNewestId(file);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept.value(), id);
  }
  auto mode = [](const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(file.Dir), 0700u);
  EXPECT_EQ(mode(file.Path), 0600u);
  // The temporary files are gone: the directory holds the state file alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.Dir), fs::directory_iterator()), 1);
}

TEST_F(StateDirTest, RefusesAFileThatHoldsNoId) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"a line feed alone", "\n"},
      {"a letter in it", "12a4\n"},
      {"negative", "-5\n"},
      {"two lines", "12\n34\n"},
      {"a space after it", "12 \n"},
      {"beyond 64 bits", "18446744073709551616\n"},
      {"long", std::string(100, '1')},
      {"binary", std::string("\x00\xff\x1b", 3)},
  };
  StateFile file = state();
  ASSERT_EQ(makeStateDir(file), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file.Path);
    home().write("state/tweetvox/" + std::string(kTokenHash), c.content);
    auto kept = readNewestId(file);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), file.Path.string() + ": not a post id");
  }
  fs::remove(file.Path);
  fs::create_directory(file.Path);
  auto directory = readNewestId(file);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), file.Path.string() + ": not a regular file");
}

TEST_F(StateDirTest, SaysWhyTheDirectoryCannotBeUsed) {
  home().write("state", "a file where the directory would be");
  StateFile file = state();
  auto problem = makeStateDir(file);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->Message, file.Dir.string() + ": Not a directory");
  auto failure = keepNewestId(file, "1");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Message, file.Dir.string() + ": Not a directory");
}

}  // namespace
