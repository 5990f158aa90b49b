#include "tools/vorlex_serve/event_loop.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace serve {

namespace {

constexpr int kEventsPerWait = 64;
constexpr Nanos kNanosPerMilli = 1'000'000;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr int kWaitForever = -1;
constexpr int kWaitMillisMax = 24 * 60 * 60 * 1000;

uint32_t EpollEvents(uint32_t events) {
  uint32_t mask = 0;
  if (events & EventLoop::kReadable) mask |= EPOLLIN;
  if (events & EventLoop::kWritable) mask |= EPOLLOUT;
  return mask;
}

uint32_t LoopEvents(uint32_t mask) {
  uint32_t events = 0;
  if (mask & EPOLLIN) events |= EventLoop::kReadable;
  if (mask & EPOLLOUT) events |= EventLoop::kWritable;
  if (mask & (EPOLLHUP | EPOLLERR)) events |= EventLoop::kClosed;
  return events;
}

}  // namespace

Nanos MonotonicNow() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

EventLoop::~EventLoop() {
  if (epoll_ >= 0) close(epoll_);
}

bool EventLoop::Open(int timers) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  timers_.assign(static_cast<size_t>(timers), Timer{});
  return true;
}

bool EventLoop::Watch(int fd, uint32_t events, FileHandler* handler) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  if (static_cast<size_t>(fd) >= files_.size()) files_.resize(static_cast<size_t>(fd) + 1);
  File& file = files_[static_cast<size_t>(fd)];
  if (file.handler == handler && file.events == events) return true;
  struct epoll_event change {};
  change.events = EpollEvents(events);
  change.data.fd = fd;
  const int operation = file.handler == nullptr ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(epoll_, operation, fd, &change) != 0) return false;
  file.handler = handler;
  file.events = events;
  return true;
}

void EventLoop::Forget(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= files_.size()) return;
  File& file = files_[static_cast<size_t>(fd)];
  if (file.handler == nullptr) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  file = File{};
}

int EventLoop::AddTimer(TimerHandler* handler) {
  for (size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].handler != nullptr) continue;
    timers_[i] = {handler, kNever};
    return static_cast<int>(i);
  }
  return -1;
}

void EventLoop::SetTimer(int timer, Nanos when) {
  if (timer >= 0 && static_cast<size_t>(timer) < timers_.size()) timers_[static_cast<size_t>(timer)].when = when;
}

void EventLoop::RemoveTimer(int timer) {
  if (timer >= 0 && static_cast<size_t>(timer) < timers_.size()) timers_[static_cast<size_t>(timer)] = Timer{};
}

Nanos EventLoop::NextDeadline() const {
  Nanos next = kNever;
  for (const Timer& timer : timers_) {
    if (timer.handler != nullptr && timer.when < next) next = timer.when;
  }
  return next;
}

void EventLoop::FireDue(Nanos now) {
  for (size_t i = 0; i < timers_.size(); ++i) {
    Timer& timer = timers_[i];
    if (timer.handler == nullptr || timer.when > now) continue;
    timer.when = kNever;
    timer.handler->OnTimer(static_cast<int>(i));
  }
}

bool EventLoop::RunOnce() {
  const Nanos next = NextDeadline();
  int millis = kWaitForever;
  if (next != kNever) {
    const Nanos left = next - MonotonicNow();
    // Rounded up: a wait that ends before the deadline would only wait again.
    millis = left <= 0 ? 0 : static_cast<int>(std::min<Nanos>((left + kNanosPerMilli - 1) / kNanosPerMilli, kWaitMillisMax));
  }
  struct epoll_event events[kEventsPerWait];
  const int count = epoll_wait(epoll_, events, kEventsPerWait, millis);
  ++wakeups_;
  if (count < 0) return errno == EINTR;
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    // A handler may have forgotten this descriptor (or another one of the batch) meanwhile.
    if (static_cast<size_t>(fd) >= files_.size()) continue;
    File& file = files_[static_cast<size_t>(fd)];
    if (file.handler == nullptr) continue;
    const uint32_t happened = LoopEvents(events[i].events) & (file.events | kClosed);
    if (happened != 0) file.handler->OnFile(fd, happened);
  }
  if (next != kNever) FireDue(MonotonicNow());
  return true;
}

}  // namespace serve
