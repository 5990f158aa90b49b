// The hub's import of a league's score files, as its mailer's hook runs it: files from 100
// members merged by `vorlex-league import` on the inbound, its wall time, its user CPU and its
// peak resident memory (the child's ru_maxrss), every file merged and removed. The rounds grow
// the finishes at the same 100 members: one file of 250 finishes from each, one of 1,000 (the
// most a file holds), four of 1,000; each round runs three times, the median is printed. The
// files are made beforehand and are no part of the figures. One line a round:
//
//   league import: 100 members x 1 file x 1000 finishes: 306.6 ms, user CPU 80.1 ms (0.80 us a finish), 4.1 MiB peak
//
// The wall time is mostly the hub's writes to the disk (the table, the bulletins, a table file
// and a .flo for each member, each synced), the same for any count of finishes; the user CPU is
// the reading and the merge.
//
//     bench_league_import BIN_DIR

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/vorlex_league/commands.h"
#include "tools/vorlex_league/score_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMembers = 100;

FtnAddress Member(int number) { return {21, 1, static_cast<uint16_t>(number), 0}; }

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The hub's home and outbound, a league of kMembers members; and the inbound with `files`
// score files of `finishes` finishes from each.
void Prepare(const fs::path& root, int files, int finishes, std::mt19937& random) {
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "outbound");
  fs::create_directories(root / "inbound");
  std::string league = "league BENCH\nself 21:1/1000\nhub 21:1/1000\noutbound " + (root / "outbound").string() + " 21\n";
  for (int m = 1; m <= kMembers; ++m) league += "member 21:1/" + std::to_string(m) + " M" + std::to_string(m) + "\n";
  WriteText(root / "home/league.cfg", league);
  std::uniform_int_distribution<int> answers(20, 60);
  for (int m = 1; m <= kMembers; ++m) {
    for (int sequence = 1; sequence <= files; ++sequence) {
      league::ScoreFile file;
      file.league = "BENCH";
      file.from = Member(m);
      file.sequence = sequence;
      for (int n = 1; n <= finishes; ++n) {
        const int i = (sequence - 1) * finishes + n;
        league::Finish f;
        f.id = "20261222" + std::to_string(100000 + i) + "-" + std::to_string(i);
        f.bbs = Member(m);
        f.tag = "M" + std::to_string(m);
        f.name = "Caller " + std::to_string(i);
        const int total = answers(random);
        f.right = std::uniform_int_distribution<int>(0, total)(random);
        f.wrong = total - f.right;
        f.percent = f.right * 100 / total;
        f.date = "2026-12-22";
        file.finishes.push_back(f);
      }
      WriteText(root / "inbound" / league::OutgoingName(Member(m), sequence, false), league::EncodeScoreFile(file));
    }
  }
}

struct Figures {
  double ms = 0;
  double userMs = 0;
  double peakMiB = 0;
  int code = -1;
};

Figures Import(const std::string& program, const fs::path& root) {
  const std::string home = (root / "home").string();
  const std::string inbound = (root / "inbound").string();
  std::vector<std::string> args = {program, "--home", home, "import", inbound};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  setenv("VORLEX_LOG", "off", 1);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Figures figures;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return figures;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  figures.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.userMs = static_cast<double>(usage.ru_utime.tv_sec) * 1000.0 + static_cast<double>(usage.ru_utime.tv_usec) / 1000.0;
  figures.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_league_import BIN_DIR\n");
    return 2;
  }
  const std::string program = std::string(argv[1]) + "/vorlex-league";
  struct Round {
    int files;
    int finishes;
  };
  const Round rounds[] = {{1, 250}, {1, 1000}, {4, 1000}};
  constexpr int kRuns = 3;
  char pattern[] = "/tmp/vorlex-bench-league-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  std::mt19937 random(7);
  int failures = 0;
  for (const Round& round : rounds) {
    std::vector<Figures> runs;
    bool whole = true;
    for (int run = 0; run < kRuns; ++run) {
      Prepare(root, round.files, round.finishes, random);
      runs.push_back(Import(program, root));
      whole = whole && runs.back().code == 0 && fs::is_empty(root / "inbound");
    }
    if (!whole) ++failures;
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.ms < b.ms; });
    const Figures& median = runs[kRuns / 2];
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.userMs < b.userMs; });
    const double userMs = runs[kRuns / 2].userMs;
    const double total = static_cast<double>(kMembers) * round.files * round.finishes;
    std::printf("league import: %d members x %d file%s x %d finishes: %.1f ms, user CPU %.1f ms (%.2f us a finish), "
                "%.1f MiB peak%s\n",
                kMembers, round.files, round.files == 1 ? "" : "s", round.finishes, median.ms, userMs,
                userMs * 1000.0 / total, median.peakMiB, whole ? "" : " (NOT every file merged)");
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
