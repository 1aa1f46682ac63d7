#include "system/wait_set.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

void WaitSet::watch(int fd, short events) {
  if (fd < 0) return;
  // A wait is on a few descriptors: a voice's pipes and its end, the keys.
  if (fds_.empty()) fds_.reserve(kFewDescriptors);
  fds_.push_back(pollfd{fd, events, 0});
}

void WaitSet::wakeBy(SteadyClock::time_point at) {
  deadline_ = deadline_ ? std::min(*deadline_, at) : at;
}

short WaitSet::found(int fd) const {
  short events = 0;
  for (const pollfd& watched : fds_) {
    if (watched.fd == fd) events |= watched.revents;
  }
  return events;
}

Result<void> waitFor(WaitSet& set) {
  int timeout = -1;
  if (auto deadline = set.deadline()) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  for (pollfd& watched : set.fds()) watched.revents = 0;
  if (::poll(set.fds().data(), set.fds().size(), timeout) < 0 && errno != EINTR) {
    return Failure{std::string("poll: ") + std::strerror(errno)};
  }
  return {};
}
