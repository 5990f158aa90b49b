#pragma once
// The server's one loop: a table of descriptors with the events each waits for, and a table
// of deadlines, behind one wait (epoll). It owns nothing but the two tables: what a
// descriptor or a deadline is for is the handler's business. With no deadline set it waits
// without a time-out, so that a server with nothing to do is never woken.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace serve {

using Nanos = int64_t;  // the monotonic clock
constexpr Nanos kNever = INT64_MAX;
Nanos MonotonicNow();

class EventLoop {
 public:
  // What a descriptor waits for, and what happened to it.
  static constexpr uint32_t kReadable = 1;
  static constexpr uint32_t kWritable = 2;
  static constexpr uint32_t kClosed = 4;  // hang-up or error: always reported

  class FileHandler {
   public:
    virtual ~FileHandler() = default;
    virtual void OnFile(int fd, uint32_t events) = 0;
  };
  class TimerHandler {
   public:
    virtual ~TimerHandler() = default;
    virtual void OnTimer(int timer) = 0;
  };

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // timers: the most deadlines set at once. False with errno when the wait cannot be made.
  bool Open(int timers);

  // Starts or changes what fd waits for (0: only kClosed). False with errno.
  bool Watch(int fd, uint32_t events, FileHandler* handler);
  // Takes fd out of the table, before it is closed.
  void Forget(int fd);

  // A deadline of its own for the handler: the timer's number, or -1 when the table is full.
  int AddTimer(TimerHandler* handler);
  // When the timer fires next (kNever: not at all); a timer fires once per setting.
  void SetTimer(int timer, Nanos when);
  void RemoveTimer(int timer);

  // Waits for the first event or deadline and calls the handlers of what is due. False when
  // the wait failed (errno); an interrupted wait counts as done.
  bool RunOnce();
  uint64_t Wakeups() const { return wakeups_; }

 private:
  struct File {
    FileHandler* handler = nullptr;
    uint32_t events = 0;
  };
  struct Timer {
    TimerHandler* handler = nullptr;  // null: a free slot
    Nanos when = kNever;
  };

  Nanos NextDeadline() const;
  void FireDue(Nanos now);

  int epoll_ = -1;
  std::vector<File> files_;  // by descriptor
  std::vector<Timer> timers_;
  uint64_t wakeups_ = 0;
};

}  // namespace serve
