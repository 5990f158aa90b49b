#pragma once
// When a machine whose door polls in a tight loop may block, and for how long. The door's
// clocks count whole seconds, so a wait that ends just past the next whole second is one
// the door cannot tell from polling.

namespace pc {

constexpr int kEmptyPollsBeforeWait = 100;
// Off only in bench_sfvorlex_busy (bench/CMakeLists.txt), the door built from the same sources
// with VORLEX_BENCH_NO_IDLE_RELEASE: its machine never blocks and the door polls as it would on
// DOS, the yardstick bench/run sets the release beside. The shipped door always releases.
#ifdef VORLEX_BENCH_NO_IDLE_RELEASE
constexpr bool kReleaseIdleCpu = false;
#else
constexpr bool kReleaseIdleCpu = true;
#endif
// Nothing the door counts changes between whole seconds unless a byte comes, and bytes wake
// the wait: one wake-up a second is enough. The cap only bounds a wait from a clock that
// reads oddly.
constexpr int kMaxWaitMilliseconds = 1001;

// The longest wait from a moment microsecondsIntoSecond past a whole second: at most
// kMaxWaitMilliseconds, and over no later than 1 ms after the next whole second.
int IdleWaitMilliseconds(long microsecondsIntoSecond);

// A run of polls that found nothing.
class IdleRun {
 public:
  // The door polled and found nothing: true once the run is long enough to block.
  bool EmptyPoll() {
    if (emptyPolls_ < kEmptyPollsBeforeWait) ++emptyPolls_;
    return emptyPolls_ >= kEmptyPollsBeforeWait;
  }
  // A key taken, output written or input seen: the door is busy again.
  void Activity() {
    emptyPolls_ = 0;
    clockUnseen_ = false;
  }
  // The door paused (a delay of its own, which blocks by itself): the polls after it start a
  // new run. A loop that pauses between its looks, as the transmit path polls CTS every 20 ms,
  // never has a look stretched to the next whole second.
  void Paused() { Activity(); }
  // A block ran out with nothing come: the clock has just turned to a second the door has not
  // read yet. A wait that polls twice in a pass (a key, then the carrier) would otherwise block
  // again at its second poll and skip that second unseen, ending a second late. So the polls
  // after it do not block until the door reads the clock, or for a run's length of them when
  // it never does.
  void TimedOut() {
    emptyPolls_ = 0;
    clockUnseen_ = true;
  }
  // The door read the time of day. After a block that ran out, its next empty poll may block
  // again: the door has seen the second.
  void ClockRead() {
    if (!clockUnseen_) return;
    clockUnseen_ = false;
    emptyPolls_ = kEmptyPollsBeforeWait - 1;
  }
  // No poll since the last activity: a door that looks for a key between pieces of its output.
  bool JustBusy() const { return emptyPolls_ == 0; }

 private:
  int emptyPolls_ = 0;
  bool clockUnseen_ = false;
};

}  // namespace pc
