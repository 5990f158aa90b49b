// The cost of one serve step, the work every platform call does first, on the door's Linux
// machine headless: with the board idle (a local visit, no UART on the bus), and with an
// idle 16550A bound at COM1 and nothing on its line. Nanoseconds per step.
//
//   bench_serve_step [steps]     (20,000,000 by default)

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/linux_machine.h"
#include "platform/hw/uart.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace {

constexpr long kDefaultSteps = 20'000'000;
constexpr double kGoalNanoseconds = 50;

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double NanosecondsPerStep(long steps) {
  const double start = Now();
  for (long i = 0; i < steps; ++i) pc::Serve();
  return (Now() - start) * 1e9 / static_cast<double>(steps);
}

}  // namespace

int main(int argc, char** argv) {
  const long steps = argc > 1 ? std::atol(argv[1]) : kDefaultSteps;
  setenv("VORLEX_SCREEN", "none", 1);
  pc::StartLinuxMachine();
  NanosecondsPerStep(steps / 10);  // warm up
  const double idle = NanosecondsPerStep(steps);
  pc::TheMachine().GetBoard().InstallUart(0, hw::UartKind::k16550A, nullptr);
  const double withUart = NanosecondsPerStep(steps);
  std::printf("serve step, board idle:            %6.1f ns (goal: under %.0f ns)\n", idle, kGoalNanoseconds);
  std::printf("serve step, idle 16550A on COM1:   %6.1f ns\n", withUart);
  return 0;
}
