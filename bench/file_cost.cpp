// What the door's files cost on Linux, on the door's Linux machine headless.
//
// Names: the DOS calls of a door's start (the drop-file search, the question file, the drop
// file, the time-limit file, the top-ten bulletin) in a node folder of a few files and in
// one of 20,000 more: with the door's files in capitals as the door and vorlex-door write
// them, in lower case, in mixed case, without the optional time-limit file, and without the
// drop file (a local start), each round a start of its own (the folder listings it keeps
// dropped at its end); then single opens in the large folder, each a lookup after the start.
// Milliseconds per start, microseconds per open.
//
// Reads: a file whose first line is 10 MB, read through the text layer with the shared-file
// driver (read-write deny-none) alone and as the door reads a bulletin (under its shared name
// lock), through the text layer on a handle opened read deny-write, and by a plain loop of
// 64 KiB read() calls, alone and with a search for the line's end. Milliseconds, best of a
// few rounds.
//
//   bench_file_cost [files] [megabytes]     (20,000 and 10 by default)

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/dropfile.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/dos/recfile.h"
#include "platform/dos/textfile.h"
#include "platform/host/linux_machine.h"
#include "state/door_session.h"
#include "sharedfile/sharedfile.h"

namespace {

constexpr long kDefaultFiles = 20'000;
constexpr long kDefaultMegabytes = 10;
constexpr int kStartRounds = 20;
constexpr int kOpenRounds = 200;
constexpr int kReadRounds = 5;
constexpr uint16_t kQuestionRecordSize = 247;
constexpr int kQuestionRecords = 400;
constexpr int kRecordsReadAtStart = 3;
constexpr int kTopTenLines = 12;
constexpr size_t kPlainBlock = 64 * 1024;
constexpr long kMegabyte = 1024 * 1024;

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void WriteBytes(const char* path, const char* bytes, size_t count) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path);
  for (size_t done = 0; done < count;) {
    const ssize_t put = write(fd, bytes + done, count - done);
    if (put <= 0) Fail(path);
    done += static_cast<size_t>(put);
  }
  close(fd);
}

void WriteText(const char* path, const char* text) { WriteBytes(path, text, std::strlen(text)); }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

class ScratchFolder {
 public:
  explicit ScratchFolder(const char* label) {
    std::snprintf(path_, sizeof path_, "/tmp/vorlex-bench-%s-XXXXXX", label);
    if (mkdtemp(path_) == nullptr) Fail("mkdtemp");
  }
  ~ScratchFolder() { nftw(path_, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const char* Path() const { return path_; }
  void Enter() const {
    if (chdir(path_) != 0) Fail("chdir");
  }

 private:
  char path_[PATH_MAX];
};

enum class Spelling { kCapitals, kLowerCase, kMixedCase };

struct NodeFiles {
  Spelling spelling;
  bool timeLimits;
  bool dropFile;
};

// The door's file name as the node folder spells it: SFVORLEX.DAT, sfvorlex.dat, Sfvorlex.Dat.
const char* Spelled(const char* capitals, Spelling spelling) {
  static char name[16];
  std::snprintf(name, sizeof name, "%s", capitals);
  for (int i = 0; spelling != Spelling::kCapitals && name[i] != '\0'; ++i) {
    const bool starts = i == 0 || name[i - 1] == '.';
    if (spelling == Spelling::kMixedCase && starts) continue;
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  }
  return name;
}

// A node folder: the door's files under the given names, and filler files beside them.
void FillNodeFolder(const ScratchFolder& folder, long fillers, const NodeFiles& files) {
  folder.Enter();
  const Spelling spelling = files.spelling;
  char name[64];
  for (long i = 0; i < fillers; ++i) {
    std::snprintf(name, sizeof name, "msg%05ld.txt", i);
    WriteText(name, "filler\r\n");
  }
  static char records[kQuestionRecords * kQuestionRecordSize];
  WriteBytes(Spelled("SFVORLEX.DAT", spelling), records, sizeof records);
  if (files.dropFile)
    WriteText(Spelled("SFDOORS.DAT", spelling),
              "1\r\nJOHN\r\nDOE\r\n\r\n2400\r\n1\r\n60\r\n10\r\nC:\\SF\r\nN\r\nY\r\nY\r\n");
  if (files.timeLimits) WriteText(Spelled("SFVORLEX.LMT", spelling), "10,30\r\n20,45\r\n");
  char bulletin[kTopTenLines * 64] = {};
  for (int i = 0; i < kTopTenLines; ++i)
    std::strcat(bulletin, "  0% .................YOUR NAME COULD BE HERE\r\n");
  WriteText(Spelled("SFVORLEX.TOP", spelling), bulletin);
}

void ReadAllLines(pc::TextRec& file) {
  PString line;
  while (!pc::Eof(file)) {
    pc::ReadString(file, line);
    pc::ReadLine(file);
  }
  pc::IOResult();
}

// The DOS calls of the door's start, in its order and with its open modes; a start of its
// own each time, with the folder listings the door's machine keeps until its first wait.
void StartUpOpens() {
  pc::KeepFolderListings();
  ChooseDropFileName();

  pc::RecFile questions;
  SetFileMode(ReadDenyWrite);
  pc::AssignRecords(questions, "SFVORLEX.DAT", kQuestionRecordSize);
  pc::ResetRecords(questions);
  const int32_t count = pc::RecordCount(questions);
  SetFileMode(ReadWriteCompat);
  uint8_t record[kQuestionRecordSize];
  for (int i = 0; i < kRecordsReadAtStart && count > 0; ++i) {
    pc::SeekRecord(questions, (i * 97) % count);
    pc::ReadRecord(questions, record);
  }
  pc::IOResult();

  char name[pc::kTextNameSize];
  DoorSession.dropFileName.CopyTo(name, sizeof name);
  pc::TextRec drop;
  AssignShared(drop, name);
  pc::Reset(drop);
  if (pc::IOResult() == 0) {
    ReadAllLines(drop);
    pc::Close(drop);
  }
  pc::IOResult();

  pc::TextRec limits;
  AssignShared(limits, "SFVORLEX.LMT");
  pc::Reset(limits);
  if (pc::IOResult() == 0) {
    ReadAllLines(limits);
    pc::Close(limits);
  }
  pc::IOResult();

  pc::TextRec topTen;
  AssignShared(topTen, "SFVORLEX.TOP");
  pc::Reset(topTen);
  if (pc::IOResult() == 0) {
    ReadAllLines(topTen);
    pc::Close(topTen);
  }
  pc::IOResult();

  pc::CloseRecords(questions);
  pc::IOResult();
  pc::DropFolderListings();
}

double MillisecondsPerStart() {
  StartUpOpens();
  const double start = Now();
  for (int i = 0; i < kStartRounds; ++i) StartUpOpens();
  return (Now() - start) * 1e3 / kStartRounds;
}

double MicrosecondsPerOpen(const char* name) {
  const double start = Now();
  for (int i = 0; i < kOpenRounds; ++i) {
    uint16_t handle = 0;
    if (pc::DosOpen(name, pc::kAccessRead | pc::kShareDenyNone, handle) == pc::kDosOk) pc::DosClose(handle);
  }
  return (Now() - start) * 1e6 / kOpenRounds;
}

void NameFigures(long fillers) {
  char previous[PATH_MAX];
  if (getcwd(previous, sizeof previous) == nullptr) Fail("getcwd");

  struct Scenario {
    const char* label;
    long fillers;
    NodeFiles files;
  };
  const Scenario scenarios[] = {
      {"the door's files alone, in capitals", 0, {Spelling::kCapitals, true, true}},
      {"+ fillers, the door's files in capitals", fillers, {Spelling::kCapitals, true, true}},
      {"+ fillers, the door's files in lower case", fillers, {Spelling::kLowerCase, true, true}},
      {"+ fillers, the door's files in mixed case", fillers, {Spelling::kMixedCase, true, true}},
      {"+ fillers, no time-limit file (1 name missing)", fillers, {Spelling::kCapitals, false, true}},
      {"+ fillers, local start: no drop file either", fillers, {Spelling::kCapitals, false, false}},
  };
  std::printf("start-up opens, fillers = %ld files                        ms per start\n", fillers);
  for (const Scenario& scenario : scenarios) {
    ScratchFolder folder("names");
    FillNodeFolder(folder, scenario.fillers, scenario.files);
    const double milliseconds = MillisecondsPerStart();
    if (chdir(previous) != 0) Fail("chdir");
    std::printf("  %-55s %8.3f\n", scenario.label, milliseconds);
  }

  struct OpenCase {
    const char* label;
    const char* name;
  };
  const OpenCase opens[] = {
      {"SFVORLEX.DAT, stored so", "SFVORLEX.DAT"},
      {"MSG00001.TXT for msg00001.txt", "MSG00001.TXT"},
      {"Msg00001.Txt for msg00001.txt", "Msg00001.Txt"},
      {"Sfvorlex.Dat for SFVORLEX.DAT", "Sfvorlex.Dat"},
      {"SFVORLEX.LMT, missing", "SFVORLEX.LMT"},
  };
  ScratchFolder folder("opens");
  FillNodeFolder(folder, fillers, {Spelling::kCapitals, false, true});
  std::printf("one open among %ld files                                  us per open\n", fillers);
  for (const OpenCase& open : opens) std::printf("  %-55s %8.1f\n", open.label, MicrosecondsPerOpen(open.name));
  if (chdir(previous) != 0) Fail("chdir");
}

int OpenReadDenyWrite(pc::TextRec& file) {
  file.closeFunc = SharedClose;
  file.flushFunc = SharedFlush;
  file.inOutFunc = SharedFill;
  file.handle = ShareOpen(file.name, pc::kAccessRead | pc::kShareDenyWrite);
  file.bufPos = 0;
  file.bufEnd = 0;
  return file.handle < 0 ? lastShareError : 0;
}

// The first line's length as the text layer saw it, and the second line, to check the work.
enum class TextRead { kDenyNone, kDenyNoneLocked, kDenyWrite };

double MillisecondsThroughTextLayer(const char* name, TextRead how, int& secondLength) {
  pc::TextRec file;
  AssignShared(file, name);
  if (how == TextRead::kDenyWrite) file.openFunc = OpenReadDenyWrite;
  const double start = Now();
  uint16_t lock = 0;
  if (how == TextRead::kDenyNoneLocked && pc::DosLockFile(name, pc::LockKind::kShared, lock) != pc::kDosOk)
    Fail("lock");
  pc::Reset(file);
  if (pc::IOResult() != 0) Fail("text open");
  PString first;
  PString second;
  pc::ReadString(file, first);
  pc::ReadLine(file);
  pc::ReadString(file, second);
  pc::Close(file);
  if (how == TextRead::kDenyNoneLocked) pc::DosUnlockFile(lock);
  const double elapsed = Now() - start;
  if (pc::IOResult() != 0) Fail("text read");
  secondLength = second.Length();
  return elapsed * 1e3;
}

double MillisecondsPlainLoop(const char* name, bool findLineEnd, long& found) {
  static char block[kPlainBlock];
  const double start = Now();
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(name);
  found = -1;
  long offset = 0;
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got <= 0) break;
    if (findLineEnd && found < 0) {
      const void* end = std::memchr(block, '\r', static_cast<size_t>(got));
      if (end != nullptr) found = offset + (static_cast<const char*>(end) - block);
    }
    offset += got;
  }
  close(fd);
  return (Now() - start) * 1e3;
}

template <typename Measure>
double Best(Measure measure) {
  double best = measure();
  for (int i = 1; i < kReadRounds; ++i) {
    const double t = measure();
    if (t < best) best = t;
  }
  return best;
}

void ReadFigures(long megabytes) {
  char previous[PATH_MAX];
  if (getcwd(previous, sizeof previous) == nullptr) Fail("getcwd");
  ScratchFolder folder("read");
  folder.Enter();
  const size_t lineLength = static_cast<size_t>(megabytes * kMegabyte);
  const char tail[] = "\r\nsecond line\r\n";
  char* bytes = static_cast<char*>(std::malloc(lineLength + sizeof tail));
  if (bytes == nullptr) Fail("malloc");
  std::memset(bytes, 'x', lineLength);
  std::memcpy(bytes + lineLength, tail, sizeof tail - 1);
  WriteBytes("BIGLINE.TXT", bytes, lineLength + sizeof tail - 1);
  std::free(bytes);

  int secondShared = 0;
  int secondLocked = 0;
  int secondDenyWrite = 0;
  long plainFound = 0;
  const double shared =
      Best([&] { return MillisecondsThroughTextLayer("BIGLINE.TXT", TextRead::kDenyNone, secondShared); });
  const double locked =
      Best([&] { return MillisecondsThroughTextLayer("BIGLINE.TXT", TextRead::kDenyNoneLocked, secondLocked); });
  const double denyWrite =
      Best([&] { return MillisecondsThroughTextLayer("BIGLINE.TXT", TextRead::kDenyWrite, secondDenyWrite); });
  const double plain = Best([&] { return MillisecondsPlainLoop("BIGLINE.TXT", false, plainFound); });
  const double plainSearch = Best([&] { return MillisecondsPlainLoop("BIGLINE.TXT", true, plainFound); });
  if (secondShared != 11 || secondLocked != 11 || secondDenyWrite != 11 || plainFound != static_cast<long>(lineLength))
    std::fprintf(stderr, "bench_file_cost: a read went wrong\n");

  if (chdir(previous) != 0) Fail("chdir");
  std::printf("%ld MB first line, text layer, shared-file driver (deny none): %8.2f ms\n", megabytes, shared);
  std::printf("%ld MB first line, as the door reads a bulletin (shared lock):  %8.2f ms\n", megabytes, locked);
  std::printf("%ld MB first line, text layer, handle opened deny write:       %8.2f ms\n", megabytes, denyWrite);
  std::printf("%ld MB file, plain loop of 64 KiB reads:                       %8.2f ms\n", megabytes, plain);
  std::printf("%ld MB file, plain loop of 64 KiB reads, line end searched:    %8.2f ms\n", megabytes, plainSearch);
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : kDefaultFiles;
  const long megabytes = argc > 2 ? std::atol(argv[2]) : kDefaultMegabytes;
  setenv("VORLEX_SCREEN", "none", 1);
  pc::StartLinuxMachine();
  NameFigures(files);
  ReadFigures(megabytes);
  return 0;
}
