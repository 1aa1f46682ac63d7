#include <gtest/gtest.h>

#include <csignal>

#include "test_support.hpp"

// As in tweetvox's own main: a child that stops reading shows as EPIPE.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing_support::clearProgramVariables();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
