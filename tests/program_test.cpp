#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "test_support.hpp"

namespace {

using testing_support::environmentWith;
using testing_support::TempDir;

// The program as built, in a folder of its own. Its built-in host is out of
// reach here, so a proxy on a closed loopback port makes the fetch fail the
// same way everywhere.
TEST(ProgramTest, RunsInAFolderOfItsOwnAndReportsTheFailedFetch) {
  const std::string expectedStart =
      testing_support::kBannerLine + testing_support::kProgressLines;
  TempDir dir;
  dir.write("twitterConfig.json", testing_support::kCredentialsFile);
  auto outcome = testing_support::runProcess(
      ProcessSpec{.Program = testing_support::tweetvoxBinary().string(),
                  .Stdout = ChildStream::Pipe,
                  .Stderr = ChildStream::Pipe,
                  .WorkingDir = dir.path().string(),
                  .Environment = environmentWith({"HTTPS_PROXY=http://127.0.0.1:1"})});
  ASSERT_TRUE(outcome) << outcome.error();
  const ProcessOutcome& run = outcome.value();
  ASSERT_TRUE(WIFEXITED(run.WaitStatus));
  EXPECT_EQ(WEXITSTATUS(run.WaitStatus), 1);
  EXPECT_EQ(run.Err, "");
  ASSERT_EQ(run.Out.substr(0, expectedStart.size()), expectedStart);
  std::string last = run.Out.substr(expectedStart.size());
  EXPECT_TRUE(std::regex_match(
      last, std::regex("error: Failed to connect to 127\\.0\\.0\\.1 port 1 .*Couldn't "
                       "connect to server\n")))
      << last;
}

// A full disk or a closed standard output is said once, on standard error.
TEST(ProgramTest, SaysWhyItCouldNotWrite) {
  struct Case {
    const char* name;
    const char* redirection;
    const char* arg;
    std::string err;
  };
  const Case cases[] = {
      {"a full disk", ">/dev/full", "", "No space left on device"},
      {"a full disk, for --version", ">/dev/full", "--version",
       "No space left on device"},
      {"standard output closed", ">&-", "", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto outcome = testing_support::runProcess(
        ProcessSpec{.Program = "/bin/bash",
                    .Args = {"-c", std::string("exec \"$0\" $1 ") + c.redirection,
                             testing_support::tweetvoxBinary().string(), c.arg},
                    .Stderr = ChildStream::Pipe,
                    .WorkingDir = dir.path().string(),
                    .Environment = environmentWith({"HTTPS_PROXY=http://127.0.0.1:1"})});
    ASSERT_TRUE(outcome) << outcome.error();
    const ProcessOutcome& run = outcome.value();
    ASSERT_TRUE(WIFEXITED(run.WaitStatus)) << run.WaitStatus;
    EXPECT_EQ(WEXITSTATUS(run.WaitStatus), 1);
    EXPECT_EQ(run.Err, "tweetvox: write error: " + c.err + "\n");
  }
}

}  // namespace
