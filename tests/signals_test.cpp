#include "system/signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "system/process.hpp"
#include "test_support.hpp"

namespace {

using testing_support::TempDir;

// A child that would run for half a minute unless a signal ends it; in a
// folder of its own, where SIGQUIT may leave its core dump.
Result<Child> startSleeper(const TempDir& dir) {
  return Child::spawn(ProcessSpec{
      .Program = "/bin/sleep", .Args = {"30"}, .WorkingDir = dir.path().string()});
}

// A termination signal, raised in this process, is recorded and forwarded,
// and waits return instead of the process ending.
TEST(TerminationTest, RecordsTheSignalAndForwardsItToTheChildren) {
  for (int signal : kTerminationSignals) {
    SCOPED_TRACE(strsignal(signal));
    {
      TempDir dir;
      auto forwarding = TerminationForwarding::install();
      ASSERT_TRUE(forwarding) << forwarding.error();
      auto child = startSleeper(dir);
      ASSERT_TRUE(child) << child.error();
      ASSERT_EQ(pendingTermination(), 0);
      pollfd told{terminationFd(), POLLIN, 0};
      ASSERT_EQ(::poll(&told, 1, 0), 0);
      ASSERT_EQ(std::raise(signal), 0);
      EXPECT_EQ(pendingTermination(), signal);
      EXPECT_EQ(::poll(&told, 1, 0), 1) << "the wait is not woken";

      auto status = child.value().wait();
      ASSERT_TRUE(status) << status.error();
      EXPECT_TRUE(WIFSIGNALED(status.value()) && WTERMSIG(status.value()) == signal)
          << "wait status " << status.value();
      // No child starts that could miss the signal.
      auto late = Child::spawn(ProcessSpec{.Program = "/bin/true"});
      ASSERT_FALSE(late);
      EXPECT_EQ(late.error(), "/bin/true: not started, the program is ending");
    }
    EXPECT_EQ(pendingTermination(), 0);
    auto after = Child::spawn(ProcessSpec{.Program = "/bin/true"});
    EXPECT_TRUE(after) << "children start again once the forwarding has gone";
  }
  // With no child running, the process does not end either.
  auto forwarding = TerminationForwarding::install();
  ASSERT_TRUE(forwarding) << forwarding.error();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(pendingTermination(), SIGTERM);
}

// The second signal does not wait for anything: the children are killed,
// even one that ignores the first, and the process ends by the signal.
TEST(TerminationTest, ASecondSignalEndsTheProcessAtOnce) {
  TempDir dir;
  const auto pidFile = dir.path() / "child.pid";
  EXPECT_EXIT(
      {
        auto forwarding = TerminationForwarding::install();
        auto child = Child::spawn(ProcessSpec{
            .Program = "/bin/bash",
            .Args = {"-c", "trap '' INT; echo $$ > " + pidFile.string() + "; sleep 30"}});
        // The shell makes the file before it writes the number: the child
        // is set up once the whole line is there.
        for (int i = 0; i < 6000 && !testing_support::readFile(pidFile).ends_with('\n'); ++i)
          ::usleep(10'000);
        // The child ignores the first; the second ends everything at once.
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  std::ifstream in(pidFile);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_TRUE(testing_support::processGoneWithin(pid, 10))
      << "pid " << pid << " lives on";
}

// Ctrl-\ is one of the ways to quit; the process's memory holds the
// credentials, so ending by it must not leave them in a core file.
TEST(TerminationTest, EndsBySignalWithoutACoreFile) {
  TempDir dir;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(2);
    endBySignal(SIGQUIT);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
}

}  // namespace
