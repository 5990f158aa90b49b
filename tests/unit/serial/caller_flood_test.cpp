// A caller floods the door with 10 MB while the door writes to it: the door runs on the real
// Linux machine, its COM1 a real socket through the UART model, its own driver and its
// receive ring, with RTS/CTS flow control on. Every byte reaches the ring once and in order,
// RTS goes low at the ring's high mark and up again below its low mark, and all the door
// wrote meanwhile reaches the caller.
//
// At a prompt the door takes one byte of the ring per poll: a ring full of the flood is work,
// and the machine must not sleep through it as it sleeps through polls that find nothing.
//
// The Linux machine is one per process (its settings come from the environment, it installs
// signal handlers and never goes away), so the door runs in a child process; the test plays
// the caller on the other end of a socket pair and reads the child's findings from a pipe.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "platform/bios/keyboard.h"
#include "platform/dos/halt.h"
#include "platform/dos/pstring.h"
#include "platform/host/idle_release.h"
#include "platform/host/linux_machine.h"
#include "platform/hw/uart.h"
#include "platform/hw/uart_registers.h"
#include "platform/pc/board.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"
#include "serial/serial.h"
#include "tests/unit/serial/serial_fixture.h"

namespace {

constexpr uint64_t kFlood = 10 * 1000 * 1000;
constexpr size_t kWriteChunk = 64 * 1024;
// The door takes 1 to kBurstMax bytes a round, 128 on the average: far less than a round
// brings in.
constexpr uint32_t kBurstMax = 255;
// A hang fails the test: this long without the door taking a byte of the flood.
constexpr int kStuckMilliseconds = 60 * 1000;
constexpr uint16_t kMcrPort = pc::kSerialBase[0] + hw::kMcr;
constexpr size_t kNoteMax = 160;

// The flood: the 32-bit words 0, 1, 2 ... low byte first. A byte lost, doubled or moved puts
// a word out of step from there on.
uint8_t FloodByte(uint64_t at) { return static_cast<uint8_t>((at / 4) >> (8 * (at % 4))); }

// What the door writes in round n, a line the caller can tell from every other.
std::string DoorLine(uint64_t round) {
  char text[48];
  std::snprintf(text, sizeof text, "door line %08llu of the visit\r\n", static_cast<unsigned long long>(round));
  return text;
}

// What the door side found, sent to the test whole through the pipe.
struct Findings {
  uint64_t received = 0;        // bytes taken from the ring in order
  int64_t firstWrong = -1;      // where a byte was not the one due
  uint8_t wrongByte = 0;
  uint64_t rounds = 0;          // door lines written
  int rtsDrops = 0;             // RTS seen going low
  int rtsRaises = 0;            // and going high again
  int mostHeld = 0;             // the ring's count after an interrupt, at its highest
  int faults = 0;               // RTS seen where the marks do not put it
  char firstFault[kNoteMax] = {};
  bool flowControlKept = false;  // the driver never gave up on CTS
  bool carrierKept = true;
};

Findings findings;
bool rtsSeen = true;  // as the port opens

// With interrupts off: the ring's count and RTS as the UART holds it. Above the high mark RTS
// is low; below the low mark it is high; between them it is as the last mark crossed left it.
void Observe(const char* where) {
  const int held = SerialDriver.Receive.Count;
  const bool rts = (pc::PortIn(kMcrPort) & hw::kMcrRts) != 0;
  const bool wrong = (rts && held >= kReceiveHighWater) || (!rts && held <= kReceiveLowWater);
  if (wrong && findings.faults++ == 0)
    std::snprintf(findings.firstFault, sizeof findings.firstFault, "RTS %s with %d bytes in the ring, %s, at byte %llu",
                  rts ? "high" : "low", held, where, static_cast<unsigned long long>(findings.received));
  if (rtsSeen && !rts) ++findings.rtsDrops;
  if (!rtsSeen && rts) ++findings.rtsRaises;
  rtsSeen = rts;
}

// The driver's handler, watched: what each interrupt left in the ring.
void WatchedHandler() {
  UartHandler();
  findings.mostHeld = std::max<int>(findings.mostHeld, SerialDriver.Receive.Count);
  Observe("after an interrupt");
}

void ObserveForeground() {
  pc::DisableInterrupts();
  Observe("between the door's reads");
  pc::EnableInterrupts();
}

// The door: writes a line, looks for a key as its polls do (the machine serves the line
// there), takes a burst from the ring, checking each byte; until the whole flood is in, a byte
// is out of place, or the caller is gone.
[[noreturn]] void RunDoor(int report) {
  SerialStart(1, 38400);
  pc::SetIntVec(SerialDriver.Vector, WatchedHandler);
  uint32_t burstState = 2463534242u;
  while (findings.received < kFlood && findings.firstWrong < 0) {
    SendString(PString(DoorLine(findings.rounds++).c_str()));
    pc::KeyPressed();
    burstState ^= burstState << 13;
    burstState ^= burstState >> 17;
    burstState ^= burstState << 5;
    const uint32_t burst = 1 + burstState % kBurstMax;
    for (uint32_t i = 0; i < burst && SerialDataAvailable() && findings.received < kFlood; ++i) {
      const uint8_t byte = SerialReadByte();
      if (byte != FloodByte(findings.received)) {
        findings.firstWrong = static_cast<int64_t>(findings.received);
        findings.wrongByte = byte;
        break;
      }
      ++findings.received;
    }
    ObserveForeground();
    if (!SerialDataAvailable() && !PortCarrier(1)) {
      findings.carrierKept = false;
      break;
    }
  }
  findings.flowControlKept = SerialDriver.Settings.FlowControl;
  if (write(report, &findings, sizeof findings) != static_cast<ssize_t>(sizeof findings)) _exit(3);
  close(report);
  // The machine's way out gives the line its last output before it closes.
  pc::Halt(0);
}

int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What the caller heard from the door, checked as it comes against the door's lines.
struct DoorText {
  uint64_t bytes = 0;
  int64_t firstWrong = -1;
  uint64_t round = 0;
  std::string line = DoorLine(0);
  size_t at = 0;

  void Take(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i, ++bytes) {
      if (firstWrong < 0 && data[i] != line[at]) firstWrong = static_cast<int64_t>(bytes);
      if (++at == line.size()) {
        line = DoorLine(++round);
        at = 0;
      }
    }
  }
};

struct FloodCase {
  const char* name;
  const char* uart;  // VORLEX_UART
  int fifo;          // bytes the UART may still hand over after RTS drops
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class CallerFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(CallerFlood, EveryByteReachesTheRingOnceInOrderWhileTheDoorWritesAndRtsHoldsTheRest) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  int reportPipe[2];
  ASSERT_EQ(pipe(reportPipe), 0);
  const int doorEnd = ends[0];
  const int caller = ends[1];

  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    close(caller);
    close(reportPipe[0]);
    const std::string line = "fd:" + std::to_string(doorEnd);
    setenv("VORLEX_COM1", line.c_str(), 1);
    for (const char* other : {"VORLEX_COM2", "VORLEX_COM3", "VORLEX_COM4"}) setenv(other, "none", 1);
    setenv("VORLEX_UART", GetParam().uart, 1);
    setenv("VORLEX_SCREEN", "none", 1);
    unsetenv("VORLEX_SCREEN_DUMP");
    pc::StartLinuxMachine();
    pc::SetExitHook([] {});
    RunDoor(reportPipe[1]);
  }
  close(doorEnd);
  close(reportPipe[1]);

  // The caller: writes the flood as fast as the connection takes it and reads what the door
  // writes, checking it line by line, until the door hangs up.
  std::string flood(kFlood, '\0');
  for (uint64_t i = 0; i < kFlood; ++i) flood[i] = static_cast<char>(FloodByte(i));
  size_t written = 0;
  DoorText heard;
  bool doorGone = false;
  bool stuck = false;
  int64_t lastTaken = NowMilliseconds();
  while (!doorGone && !stuck) {
    struct pollfd ready = {caller, static_cast<short>(POLLIN | (written < kFlood ? POLLOUT : 0)), 0};
    const int64_t left = lastTaken + kStuckMilliseconds - NowMilliseconds();
    const int events = poll(&ready, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (events < 0 && errno == EINTR) continue;
    if (events < 0) break;
    if ((ready.revents & POLLOUT) != 0) {
      const ssize_t n = send(caller, flood.data() + written, std::min(kWriteChunk, kFlood - written),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        written += static_cast<size_t>(n);
        lastTaken = NowMilliseconds();
      }
    }
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      const ssize_t n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0)
        heard.Take(buffer, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        doorGone = true;
    }
    stuck = !doorGone && NowMilliseconds() - lastTaken >= kStuckMilliseconds;
  }
  if (stuck) kill(door, SIGKILL);
  close(caller);
  Findings found;
  const ssize_t got = read(reportPipe[0], &found, sizeof found);
  close(reportPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(door, &status, 0), door);
  ASSERT_FALSE(stuck) << "the door took no flood byte for " << kStuckMilliseconds / 1000 << " s, after "
                      << written << " bytes";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof found)) << "the door ended without its findings";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(written, kFlood);
  EXPECT_EQ(found.firstWrong, -1) << "byte " << found.firstWrong << " was " << int{found.wrongByte} << ", not "
                                  << int{FloodByte(static_cast<uint64_t>(found.firstWrong))};
  EXPECT_EQ(found.received, kFlood);
  EXPECT_TRUE(found.carrierKept);
  EXPECT_TRUE(found.flowControlKept) << "the caller read too slowly and the door gave up on CTS";

  EXPECT_EQ(found.faults, 0) << found.firstFault;
  EXPECT_GT(found.rtsDrops, 0) << "the ring never reached its high mark";
  EXPECT_GT(found.rtsRaises, 0);
  EXPECT_GE(found.mostHeld, kReceiveHighWater);
  EXPECT_LE(found.mostHeld, kReceiveHighWater + GetParam().fifo) << "RTS low held the line back, but for the UART's own";

  EXPECT_EQ(heard.firstWrong, -1) << "what the door wrote differs from its byte " << heard.firstWrong;
  EXPECT_EQ(heard.bytes, found.rounds * DoorLine(0).size()) << "the door wrote " << found.rounds << " lines";
}

INSTANTIATE_TEST_SUITE_P(Uarts, CallerFlood,
                         ::testing::Values(FloodCase{"Uart16550A", "16550A", hw::Uart::kFifoSize},
                                           FloodCase{"Uart8250", "8250", 1}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// The door at a prompt: a poll for a key, then one byte from the ring if there is one. Each
// byte taken is work; were it not, every hundred polls would block until the next whole
// second (no byte wakes that wait while RTS holds the caller back), and a ring full of the
// flood would drain at a few dozen bytes a second.
using serialtest::SerialTest;

TEST_F(SerialTest, TakingTheFloodFromTheRingKeepsTheMachineFromSleeping) {
  constexpr int kBytes = 20000;
  test::ScriptedLine& line = machine.AttachLine(1);
  line.heldByRts = true;
  SerialStart(1, 38400);
  const std::string flood = Pattern(kBytes);
  line.Offer(flood);
  while (SerialDriver.RtsRaised) pc::InterruptsEnabled();
  ASSERT_GE(SerialDriver.Receive.Count, kReceiveHighWater);

  const int releasesBefore = machine.releases;
  std::string taken;
  int rtsDrops = 1;
  while (taken.size() < flood.size()) {
    const bool rtsBefore = line.rts;
    ASSERT_FALSE(pc::KeyPressed());
    ASSERT_TRUE(SerialDataAvailable()) << "the ring ran dry with the caller held back, after " << taken.size();
    taken.push_back(static_cast<char>(SerialReadByte()));
    if (rtsBefore && !line.rts) ++rtsDrops;
  }
  EXPECT_EQ(machine.releases, releasesBefore) << "the machine slept while the ring held bytes";
  EXPECT_TRUE(taken == flood) << "the bytes came out of order or changed";
  EXPECT_GT(rtsDrops, 1) << "the ring reached its high mark again as the door read";

  for (int poll = 0; poll < 2 * pc::kEmptyPollsBeforeWait; ++poll) pc::KeyPressed();
  EXPECT_GT(machine.releases, releasesBefore) << "a door that only waits gives the CPU away";
}

}  // namespace
