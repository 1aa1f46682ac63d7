#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <vector>

#include "system/result.hpp"

using SteadyClock = std::chrono::steady_clock;

/// What one wait is for: descriptors and their events, and the time by
/// which it ends anyway. Whoever waits on something adds it; after the
/// wait, each asks for its own descriptors.
class WaitSet {
 public:
  void watch(int fd, short events);
  /// Ends the wait by `at` at the latest; the earliest such time counts.
  void wakeBy(SteadyClock::time_point at);

  /// What the wait found on `fd`: POLLIN, POLLHUP...; 0 when nothing, or
  /// when `fd` was not watched.
  short found(int fd) const;
  bool ready(int fd) const { return found(fd) != 0; }

  std::optional<SteadyClock::time_point> deadline() const { return deadline_; }
  std::vector<pollfd>& fds() { return fds_; }
  const std::vector<pollfd>& fds() const { return fds_; }

 private:
  static constexpr std::size_t kFewDescriptors = 8;
  std::vector<pollfd> fds_;
  std::optional<SteadyClock::time_point> deadline_;
};

/// Waits until a descriptor of `set` is ready or its deadline comes; a
/// signal's handler running meanwhile ends the wait too. With neither, it
/// blocks until a descriptor is ready.
Result<void> waitFor(WaitSet& set);
