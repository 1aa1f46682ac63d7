#include "system/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::readFile;
using testing_support::runProcess;
using testing_support::TempDir;
using testing_support::writeScript;

int exitCode(const ProcessOutcome& run) {
  return WIFEXITED(run.WaitStatus) ? WEXITSTATUS(run.WaitStatus) : -1;
}

TEST(ProcessTest, RunsAChildToItsEnd) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> input;
    std::string out;
    std::string err;
    int exit;
    bool succeeded;
  };
  const Case cases[] = {
      {"echoes its input", "cat", "a\nb\0c"s, "a\nb\0c"s, "", 0, true},
      {"no input is the null device", "cat; echo end", std::nullopt, "end\n", "", 0,
       true},
      {"both streams apart", "echo out; echo err >&2; exit 4", std::nullopt, "out\n",
       "err\n", 4, false},
      // Neither pipe may fill and stall the other side.
      {"floods both streams while its input waits", "head -c 300000 /dev/zero; cat >&2",
       std::string(300000, 'x'), std::string(300000, '\0'), std::string(300000, 'x'), 0,
       true},
      // A child that goes away without reading its input does not end this
      // program by SIGPIPE: it is a child that failed.
      {"stops reading its input", "exit 0", std::string(1 << 20, 'a'), "", "", 0, false},
      // What it printed is shown, and the job it left behind, holding the
      // pipes, is not waited for: what it prints later is not read.
      {"leaves a background job holding its output",
       "echo early; { sleep 3; echo late; echo late >&2; } & exit 0", std::nullopt,
       "early\n", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome =
        runProcess(ProcessSpec{.Program = "/bin/bash",
                               .Args = {"-c", c.script},
                               .Stdin = c.input ? ChildStream::Pipe : ChildStream::Null,
                               .Stdout = ChildStream::Pipe,
                               .Stderr = ChildStream::Pipe},
                   c.input.value_or(""));
    ASSERT_TRUE(outcome) << outcome.error();
    const ProcessOutcome& run = outcome.value();
    EXPECT_EQ(run.Out, c.out);
    EXPECT_EQ(run.Err, c.err);
    EXPECT_EQ(exitCode(run), c.exit);
    EXPECT_EQ(run.succeeded(), c.succeeded);
  }
}

TEST(ProcessTest, AProgramThatCannotStartSaysWhy) {
  auto run = runProcess(ProcessSpec{.Program = "/no/such/program"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "/no/such/program: No such file or directory");
}

TEST(ProcessTest, ChildrenInheritOnlyTheStandardStreams) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 3);
  TempDir dir;
  // The listing is taken before any pipeline, whose pipes the shell would
  // hold for a moment. The input is read to its end: a child that ends
  // before it is written has not taken it.
  std::string list =
      "ls /proc/$$/fd > fds.raw\nsort -n fds.raw | tr '\\n' ' ' > fds\ncat >/dev/null\n";
  for (bool withInput : {false, true}) {
    SCOPED_TRACE(withInput ? "with input and captured output" : "null streams");
    fs::remove(dir.path() / "fds");
    ProcessSpec spec{
        .Program = "/bin/bash", .Args = {"-c", list}, .WorkingDir = dir.path().string()};
    if (withInput) spec.Stdin = spec.Stdout = spec.Stderr = ChildStream::Pipe;
    auto run = runProcess(spec, "text");
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run.value().succeeded())
        << "input taken: " << run.value().InputTaken << ", wait status "
        << run.value().WaitStatus << ", " << run.value().Err;
    EXPECT_EQ(readFile(dir.path() / "fds"), "0 1 2 ");
  }
  ::close(leaked);
}

// A handle reaps its own child once, and never another one.
TEST(ProcessTest, WaitReapsOnlyItsOwnChildOnce) {
  auto other = Child::spawn(ProcessSpec{.Program = "/bin/true"});
  auto child = Child::spawn(ProcessSpec{.Program = "/bin/false"});
  ASSERT_TRUE(other && child);
  auto status = child.value().wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(WEXITSTATUS(status.value()), 1);
  auto again = child.value().wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no child to wait for");
  Child moved = std::move(other.value());
  EXPECT_FALSE(other.value().wait());
  auto otherStatus = moved.wait();
  ASSERT_TRUE(otherStatus) << otherStatus.error();
  EXPECT_EQ(WEXITSTATUS(otherStatus.value()), 0);
}

// A run waits on more than the child, as the playback loop waits on the
// listener's keys: it wakes for them, can be stopped meanwhile, and still
// notices a child that ends by itself once its pipes are closed.
TEST(ProcessTest, KeepsWatchingWhileAChildRuns) {
  struct Case {
    const char* name;
    const char* script;
    bool pressed;  // a "key" waits on the other descriptor
    int signal;    // what the child ends by; 0 for exit status 0
  };
  const Case cases[] = {
      {"ends by itself after its input is taken", "cat >/dev/null; sleep 0.2", false, 0},
      {"stopped while it runs", "cat >/dev/null; exec sleep 30", true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd keys(fds[0]);
    UniqueFd press(fds[1]);
    if (c.pressed) {
      ASSERT_EQ(::write(press.get(), "n", 1), 1);
    }
    auto child = Child::spawn(ProcessSpec{
        .Program = "/bin/bash", .Args = {"-c", c.script}, .Stdin = ChildStream::Pipe});
    ASSERT_TRUE(child) << child.error();
    ChildRun run(child.value(), "text");
    int wakes = 0;
    while (!run.ended()) {
      WaitSet set;
      set.watch(keys.get(), POLLIN);
      run.watch(set, SteadyClock::now());
      ASSERT_TRUE(waitFor(set));
      ++wakes;
      char key;
      if (set.ready(keys.get()) && ::read(keys.get(), &key, 1) == 1) {
        run.stop(SteadyClock::now());
      }
      run.advance(set, SteadyClock::now());
    }
    auto outcome = run.outcome();
    ASSERT_TRUE(outcome) << outcome.error();
    int status = outcome.value().WaitStatus;
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    EXPECT_GE(wakes, 1);
  }
}

// A child asked to stop is gone within the grace, whatever it does, and so
// is what it leaves of its process group; a paused one takes the signal too.
TEST(ProcessTest, AStoppedChildIsGoneWithinTheGrace) {
  TempDir dir;
  const auto jobFile = dir.path() / "job.pid";
  struct Case {
    const char* name;
    std::string script;
    bool paused;
    int signal;  // what the child ends by
  };
  const Case cases[] = {
      {"heeds SIGTERM", "exec sleep 30", false, SIGTERM},
      {"paused", "exec sleep 30", true, SIGTERM},
      {"traps SIGTERM", "trap '' TERM; sleep 30", false, SIGKILL},
      // Non-interactive shells start background jobs ignoring SIGINT and
      // SIGQUIT; this one ignores SIGTERM too, and outlives the script.
      {"leaves a job that ignores SIGTERM",
       "(trap '' TERM; sleep 30) & echo $! > " + jobFile.string() + "; exit 0", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(jobFile);
    auto child =
        Child::spawn(ProcessSpec{.Program = "/bin/bash", .Args = {"-c", c.script}});
    ASSERT_TRUE(child) << child.error();
    const pid_t group = child.value().pid();
    // The traps are set before the signal comes.
    ::usleep(300'000);
    ChildRun run(child.value(), "");
    if (c.paused) run.pause();
    auto stopped = SteadyClock::now();
    run.stop(stopped);
    while (!run.ended()) {
      WaitSet set;
      run.watch(set, SteadyClock::now());
      ASSERT_TRUE(waitFor(set));
      run.advance(set, SteadyClock::now());
    }
    auto took = SteadyClock::now() - stopped;
    EXPECT_LT(took, kEndingGrace + std::chrono::milliseconds(200));
    auto outcome = run.outcome();
    ASSERT_TRUE(outcome) << outcome.error();
    int status = outcome.value().WaitStatus;
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status)) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    for (pid_t job : testing_support::readPids(jobFile)) {
      EXPECT_TRUE(testing_support::processGoneWithin(job, 2)) << "the job lives on";
    }
    ::kill(-group, SIGKILL);
  }
}

TEST(ProcessTest, FindsExecutablesOnThePath) {
  TempDir dir;
  writeScript(dir.path() / "tool", "#!/bin/sh\n");
  dir.write("plain", "not executable");
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string d = dir.path().string();
  struct Case {
    const char* name;
    std::string program;
    std::string path;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"found in the second entry", "tool", "/nonexistent:" + d, d + "/tool"},
      {"not executable", "plain", d, std::nullopt},
      {"a directory", "folder", d, std::nullopt},
      {"a name with a slash is taken as it is", "./x/y", d, "./x/y"},
      {"nowhere", "tool", "/nonexistent", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findOnPath(c.program, c.path), c.found);
  }
}

}  // namespace
