#include "service/state_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "system/unique_fd.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::readFile;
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
    EXPECT_EQ(state.value().LockPath, c.dir + "/" + kTokenHash + ".lock");
  }
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StateDirTest : public testing::Test {
 protected:
  StateFile state() const {
    auto made = stateFileFor("tk-key", (home_.path() / "state").c_str(), nullptr);
    EXPECT_TRUE(made);
    return made.value();
  }
  // The state directory, made as a run makes it.
  StateFile madeState() const {
    StateFile file = state();
    StateDirCheck check = makeStateDir(file);
    EXPECT_EQ(check.Use, StateDirUse::ReadAndKeep) << check.Problem;
    return file;
  }
  void writeState(const std::string& content) const {
    fs::remove_all(state().Path);
    home_.write("state/tweetvox/" + std::string(kTokenHash), content);
  }
  NewPostsState opened() const {
    auto opened = NewPostsState::open(state());
    EXPECT_TRUE(opened.Problems.empty()) << opened.Problems.front().Message;
    return opened.State;
  }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
};

TEST_F(StateDirTest, KeepsTheIdInAPrivateFileAndReadsItBack) {
  StateFile file = state();
  auto none = readKeptState(file).Kept;
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none.value(), KeptState{});

  file = madeState();
  for (const char* id : {"1050118621198921728", "1050118621198921729"}) {
    SCOPED_TRACE(id);
    auto changed = changeKeptState(file, [&](KeptState& kept) { kept.NewestHeard = id; });
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(readFile(file.Path), id + std::string("\n"));
    auto kept = readKeptState(file).Kept;
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept.value().NewestHeard, id);
  }
  EXPECT_EQ(modeOf(file.Dir), 0700u);
  EXPECT_EQ(modeOf(file.Path), 0600u);
  EXPECT_EQ(modeOf(file.LockPath), 0600u);
  // The temporary files are gone: the directory holds the state file and
  // its lock alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.Dir), fs::directory_iterator()), 2);
}

TEST_F(StateDirTest, RefusesAFileThatHoldsNoId) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"a line feed alone", "\n"},
      {"no line feed", "1000"},
      {"a letter in it", "12a4\n"},
      {"negative", "-5\n"},
      {"two lines", "12\n34\n"},
      {"a space after it", "12 \n"},
      {"a carriage return", "12\r\n"},
      // Each would ask for a timeline other than the one after the id.
      {"a leading zero", "0123\n"},
      {"zero", "0\n"},
      {"zeros, an id and garbage", std::string(64, '0') + "7\nGARBAGE\n"},
      {"beyond 64 bits", "18446744073709551616\n"},
      {"21 digits", "100000000000000000000\n"},
      // Read no further than a state can be long.
      {"10 MB of zeros", std::string(10'000'000, '0')},
      {"binary", std::string("\x00\xff\x1b", 3)},
  };
  StateFile file = madeState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeState(c.content);
    auto kept = readKeptState(file).Kept;
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), file.Path.string() + ": not a post id");
  }
  writeState("18446744073709551615\n");
  auto largest = readKeptState(file).Kept;
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest.value().NewestHeard, "18446744073709551615");

  fs::remove(file.Path);
  fs::create_directory(file.Path);
  auto directory = readKeptState(file).Kept;
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), file.Path.string() + ": not a regular file");

  fs::remove(file.Path);
  home().write("elsewhere", "77\n");
  fs::create_symlink(home().path() / "elsewhere", file.Path);
  auto link = readKeptState(file).Kept;
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), file.Path.string() + ": Too many levels of symbolic links");
}

TEST_F(StateDirTest, WritesTheFormOlderVersionsReadWhileItIsEnough) {
  struct Case {
    const char* name;
    KeptState kept;
    std::string content;  // empty when no file is left
  };
  const Case cases[] = {
      {"the newest heard alone", {.NewestHeard = "1000"}, "1000\n"},
      {"the way in alone", {.V2UserId = "22"}, "tweetvox state 2\nv2-user-id 22\n"},
      {"both",
       {.NewestHeard = "1000", .V2UserId = "22"},
       "tweetvox state 2\nnewest-heard 1000\nv2-user-id 22\n"},
      {"nothing", {}, ""},
  };
  const StateFile file = madeState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeState("5\n");
    auto changed = changeKeptState(file, [&](KeptState& kept) { kept = c.kept; });
    ASSERT_TRUE(changed) << changed.error();
    if (c.content.empty()) {
      EXPECT_FALSE(fs::exists(file.Path));
    } else {
      EXPECT_EQ(readFile(file.Path), c.content);
    }
    auto kept = readKeptState(file).Kept;
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept.value(), c.kept);
  }
}

TEST_F(StateDirTest, ReadsOnlyTheVersionedStateItWrites) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<KeptState> kept;  // none when refused
  };
  const std::string v = "tweetvox state 2\n";
  const Case cases[] = {
      {"the fields in the other order", v + "v2-user-id 22\nnewest-heard 1000\n",
       KeptState{.NewestHeard = "1000", .V2UserId = "22"}},
      {"the version line alone", v, KeptState{}},

      {"a field twice", v + "v2-user-id 22\nv2-user-id 23\n", std::nullopt},
      {"a field this version does not know", v + "colour red\n", std::nullopt},
      // The id goes into a request's path: one spelling only.
      {"a user id with a leading zero", v + "v2-user-id 022\n", std::nullopt},
      {"a user id with a slash", v + "v2-user-id 22/../1\n", std::nullopt},
      {"a field without a value", v + "v2-user-id\n", std::nullopt},
      {"two spaces", v + "v2-user-id  22\n", std::nullopt},
      {"no line feed at the end", v + "v2-user-id 22", std::nullopt},
      {"an empty line", v + "\n", std::nullopt},
      {"a carriage return", "tweetvox state 2\r\nv2-user-id 22\n", std::nullopt},
      // The account's id and the places of other sources, in version 3 only.
      {"the account's id and a place",
       "tweetvox state 3\nuser-id 22\nnewest-heard-in mentions 5\n",
       KeptState{.UserId = "22", .Sources = {{"mentions", "5"}}}},
      {"version 2 knows no places", v + "newest-heard-in mentions 5\n", std::nullopt},
      {"version 2 knows no account id", v + "user-id 22\n", std::nullopt},
      {"a place twice",
       "tweetvox state 3\nnewest-heard-in mentions 5\nnewest-heard-in mentions 6\n",
       std::nullopt},
      {"a source in capitals", "tweetvox state 3\nnewest-heard-in Mentions 5\n",
       std::nullopt},
      {"a source with a slash", "tweetvox state 3\nnewest-heard-in list/1 5\n",
       std::nullopt},
      {"a source too long",
       "tweetvox state 3\nnewest-heard-in " + std::string(65, 'a') + " 5\n",
       std::nullopt},
      {"a place without an id", "tweetvox state 3\nnewest-heard-in mentions\n",
       std::nullopt},
      {"a place's id with a leading zero",
       "tweetvox state 3\nnewest-heard-in mentions 05\n", std::nullopt},
  };
  const StateFile file = madeState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeState(c.content);
    auto kept = readKeptState(file).Kept;
    if (c.kept) {
      ASSERT_TRUE(kept) << kept.error();
      EXPECT_EQ(kept.value(), *c.kept);
    } else {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error(), file.Path.string() + ": not a state this tweetvox reads");
    }
  }
}

// A state that a later version wrote is neither read nor replaced, by any
// of the ways a run changes the state, and is said once.
TEST_F(StateDirTest, LeavesAStateOfANewerVersionAsItIs) {
  const StateFile file = madeState();
  const std::string notOurs = file.Path.string() + ": kept by a newer tweetvox, and left as it is";
  for (const std::string content :
       {"tweetvox state 4\nv2-user-id 22\n", "tweetvox state 10\nnewest-heard 5\n",
        "tweetvox state 99999999999999999999999\n"}) {
    SCOPED_TRACE(content);
    writeState(content);
    StateOnDisk read = readKeptState(file);
    EXPECT_TRUE(read.Newer);
    ASSERT_FALSE(read.Kept);
    EXPECT_EQ(read.Kept.error(), notOurs);

    auto opened = NewPostsState::open(file);
    ASSERT_EQ(opened.Problems.size(), 1u);
    EXPECT_EQ(opened.Problems[0].Message, notOurs + "; reading the whole timeline");
    EXPECT_EQ(opened.State.askAfter(), "");
    // Nothing to say after a batch either: it is not tried again.
    EXPECT_TRUE(opened.State.heard({Tweet{.Id = "1000"}}));
    auto route = RememberedRoute::open(file);
    EXPECT_EQ(route.v2UserId(), "");
    EXPECT_TRUE(route.keep("33"));
    auto changed = changeKeptState(file, [](KeptState& state) { state.NewestHeard = "7"; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), notOurs);
    EXPECT_EQ(readFile(file.Path), content);
  }
  // An older version's, or this one's, is this version's to change.
  for (const std::string content :
       {"tweetvox state 2\nv2-user-id 22\n", "tweetvox state 3\nuser-id 22\n", "10\n"}) {
    SCOPED_TRACE(content);
    writeState(content);
    EXPECT_TRUE(opened().heard({Tweet{.Id = "1000"}}));
    EXPECT_NE(readFile(file.Path), content);
  }
}

// Most accounts never need the way in kept: the directory is made only for
// one that does.
TEST_F(StateDirTest, RemembersTheWayInOnceThereIsOneToRemember) {
  const StateFile file = state();
  auto first = RememberedRoute::open(file);
  EXPECT_EQ(first.v2UserId(), "");
  EXPECT_TRUE(first.keep(""));
  EXPECT_FALSE(fs::exists(file.Dir));

  EXPECT_TRUE(first.keep("22"));
  EXPECT_EQ(readFile(file.Path), "tweetvox state 2\nv2-user-id 22\n");
  EXPECT_EQ(modeOf(file.Dir), 0700u);
  EXPECT_EQ(modeOf(file.Path), 0600u);

  // A later run reads it, and "--new" keeps what it heard beside it.
  auto later = RememberedRoute::open(file);
  EXPECT_EQ(later.v2UserId(), "22");
  EXPECT_TRUE(opened().heard({Tweet{.Id = "1000"}}));
  EXPECT_EQ(readFile(file.Path), "tweetvox state 2\nnewest-heard 1000\nv2-user-id 22\n");

  EXPECT_TRUE(later.keep(""));
  EXPECT_EQ(readFile(file.Path), "1000\n");

  // Whoever else may write there could send the requests elsewhere.
  writeState("tweetvox state 2\nv2-user-id 22\n");
  ASSERT_EQ(::chmod(file.Dir.c_str(), 0777), 0);
  auto untrusted = RememberedRoute::open(file);
  EXPECT_EQ(untrusted.v2UserId(), "");
  EXPECT_TRUE(untrusted.keep("33"));
  EXPECT_EQ(readFile(file.Path), "tweetvox state 2\nv2-user-id 22\n");
}

TEST_F(StateDirTest, SaysWhyTheDirectoryCannotBeUsed) {
  const fs::path dir = state().Dir;
  auto withMode = [&](mode_t mode) {
    return [&dir, mode] {
      fs::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    StateDirUse use;
    std::string problem;
  };
  const Case cases[] = {
      {"a file where a parent would be",
       [&] { home().write("state", "not a directory"); }, StateDirUse::None,
       dir.parent_path().string() + "/tweetvox: Not a directory"},
      {"a file where it would be",
       [&] {
         fs::create_directory(dir.parent_path());
         home().write("state/tweetvox", "");
       },
       StateDirUse::None, dir.string() + ": Not a directory"},
      // Whoever may write there could plant a state that skips posts.
      {"anyone may write to it", withMode(0777), StateDirUse::Refused,
       dir.string() + ": its group or others may write to it (mode 0777)"},
      {"its group may write to it", withMode(0770), StateDirUse::Refused,
       dir.string() + ": its group or others may write to it (mode 0770)"},
      {"others may read it", withMode(0755), StateDirUse::ReadAndKeep, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home().path() / "state");
    c.prepare();
    StateDirCheck check = makeStateDir(state());
    EXPECT_EQ(check.Use, c.use);
    EXPECT_EQ(check.Problem, c.problem);
  }
}

TEST_F(StateDirTest, RefusesADirectoryOwnedByAnotherUser) {
  const fs::path dir = state().Dir;
  fs::create_directories(dir);
  if (::chown(dir.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give a directory away: " << std::strerror(errno);
  }
  StateDirCheck check = makeStateDir(state());
  EXPECT_EQ(check.Use, StateDirUse::Refused);
  EXPECT_EQ(check.Problem, dir.string() + ": owned by another user (uid " +
                               std::to_string(::geteuid() + 1) + ")");
}

// What the listener sees at the start of a "--new" run; the rows of the
// screen as the whole program prints them are in the end-to-end tests.
TEST_F(StateDirTest, OpensWhatCanBeReadAndSaysWhatCannot) {
  const StateFile file = state();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> problems;
    std::string askAfter;
  };
  const Case cases[] = {
      {"the first run", [] {}, {}, ""},
      {"a kept id", [&] { writeState("1000\n"); }, {}, "1000"},
      {"no id in the file",
       [&] { writeState(std::string(70, '0') + "\n"); },
       {file.Path.string() + ": not a post id; reading the whole timeline"},
       ""},
      {"a directory that others may write to, which holds an id",
       [&] {
         writeState("1000\n");
         ::chmod(file.Dir.c_str(), 0757);
       },
       {"cannot keep the newest post heard: " + file.Dir.string() +
        ": its group or others may write to it (mode 0757); reading the whole "
        "timeline"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home().path() / "state");
    fs::create_directories(file.Dir);
    ::chmod(file.Dir.c_str(), 0700);
    c.prepare();
    auto opened = NewPostsState::open(file);
    std::vector<std::string> problems;
    for (const Failure& problem : opened.Problems) problems.push_back(problem.Message);
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(opened.State.askAfter(), c.askAfter);
  }
  auto nowhere = NewPostsState::open(stateFileFor("tk-key", nullptr, nullptr));
  ASSERT_EQ(nowhere.Problems.size(), 1u);
  EXPECT_EQ(nowhere.Problems[0].Message,
            "cannot keep the newest post heard: neither XDG_STATE_HOME nor HOME names a "
            "directory");
}

// Two runs of one account that overlap: each keeps the newest of what it
// heard and what the other kept meanwhile, whichever ends last.
TEST_F(StateDirTest, KeepsTheNewestIdWhicheverRunEndsLast) {
  struct Case {
    const char* name;
    std::string firstHeard, lastHeard, kept;
  };
  const Case cases[] = {
      {"the older answer ends last", "300", "200", "300\n"},
      {"the newer answer ends last", "200", "300", "300\n"},
      {"more digits, though it sorts first as text", "99", "100", "100\n"},
  };
  const StateFile file = madeState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeState("10\n");
    NewPostsState first = opened();
    NewPostsState last = opened();
    EXPECT_TRUE(first.heard({Tweet{.Id = c.firstHeard}}));
    EXPECT_TRUE(last.heard({Tweet{.Id = c.lastHeard}}));
    EXPECT_EQ(readFile(file.Path), c.kept);
  }
}

TEST_F(StateDirTest, WaitsABoundedTimeForAnotherRunsLock) {
  const StateFile file = madeState();
  writeState("100\n");
  NewPostsState run = opened();
  // As another run holds it: a lock on another open file.
  UniqueFd other(::open(file.LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(other) << std::strerror(errno);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0) << std::strerror(errno);

  auto kept = run.heard({Tweet{.Id = "200"}}, 100ms);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "cannot keep the newest post heard: " + file.LockPath.string() +
                              ": still locked by another run after 0.1 s");
  EXPECT_EQ(readFile(file.Path), "100\n");

  // Let go while the run waits: it keeps its id.
  std::thread letGo([&] {
    std::this_thread::sleep_for(50ms);
    // As a run lets go of it: by closing its descriptor.
    other.reset();
  });
  EXPECT_TRUE(run.heard({Tweet{.Id = "200"}}, 10s));
  letGo.join();
  EXPECT_EQ(readFile(file.Path), "200\n");
}

// Each source has its own place in the same file: a run of one moves only
// that one, and the home timeline's is kept as older versions read it.
TEST_F(StateDirTest, KeepsAPlaceForEachSource) {
  const StateFile file = madeState();
  auto heard = [&](std::string_view source, std::string id) {
    auto opened = NewPostsState::open(file, source);
    EXPECT_TRUE(opened.Problems.empty());
    EXPECT_TRUE(opened.State.heard({Tweet{.Id = std::move(id)}}));
  };
  auto askAfter = [&](std::string_view source) {
    return NewPostsState::open(file, source).State.askAfter();
  };
  heard("", "1000");
  heard("mentions", "500");
  heard("list-84839422", "700");
  EXPECT_EQ(readFile(file.Path),
            "tweetvox state 3\nnewest-heard 1000\nnewest-heard-in mentions 500\n"
            "newest-heard-in list-84839422 700\n");
  // A run of mentions does not move the timeline's place, nor the list's.
  heard("mentions", "600");
  EXPECT_EQ(askAfter(""), "1000");
  EXPECT_EQ(askAfter("mentions"), "600");
  EXPECT_EQ(askAfter("list-84839422"), "700");
  EXPECT_EQ(askAfter("list-1"), "");
  // The source heard last comes last; an older id moves nothing.
  EXPECT_EQ(readFile(file.Path),
            "tweetvox state 3\nnewest-heard 1000\nnewest-heard-in list-84839422 700\n"
            "newest-heard-in mentions 600\n");
  heard("mentions", "550");
  EXPECT_EQ(askAfter("mentions"), "600");

  // Past the most it keeps, the source heard longest ago is forgotten.
  for (std::size_t i = 0; i < kMostSourcesKept; ++i)
    heard("search-" + std::to_string(i), std::to_string(10 + i));
  auto kept = readKeptState(file).Kept;
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept.value().NewestHeard, "1000");
  ASSERT_EQ(kept.value().Sources.size(), kMostSourcesKept);
  EXPECT_EQ(kept.value().Sources.front().Source, "search-0");
  EXPECT_EQ(askAfter("list-84839422"), "");
}

// The account's id that a source needs is kept beside the timeline's way
// in, without changing it.
TEST_F(StateDirTest, KeepsTheAccountsIdApartFromTheWayIn) {
  const StateFile file = madeState();
  auto route = RememberedRoute::open(file);
  EXPECT_EQ(route.accountId(), "");
  EXPECT_TRUE(route.keepAccountId("22"));
  EXPECT_EQ(readFile(file.Path), "tweetvox state 3\nuser-id 22\n");
  auto later = RememberedRoute::open(file);
  EXPECT_EQ(later.v2UserId(), "");
  EXPECT_EQ(later.accountId(), "22");
  // The way in, once v1.1 refuses the account, is the account's id too.
  writeState("tweetvox state 2\nv2-user-id 33\n");
  EXPECT_EQ(RememberedRoute::open(file).accountId(), "33");
}

}  // namespace
