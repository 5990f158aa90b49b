// The tool's commands, with the question file opened through the platform's DOS handles so
// that the door's share modes hold against the tool: a door holding the file keeps a build
// from replacing it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"
#include "tools/vorlex_questions/question_source.h"
#include "vorlex_version.h"

namespace questions {
namespace {

constexpr char kProgram[] = "vorlex-questions";
constexpr char kUsage[] = "usage: vorlex-questions build SOURCE -o FILE | list FILE | check FILE\n";
constexpr char kHelp[] =
    "  build SOURCE -o FILE  builds the question file FILE from the UTF-8 text SOURCE\n"
    "  list FILE             prints a question file as source text\n"
    "  check FILE            reports what the door would trip over in a question file\n"
    "  --help, --version     this text; the tool's version\n"
    "Exit codes: 0 done, 1 faults found or a file not read or written, 2 a command line not\n"
    "understood.\n";
// The round walks the file in order and starts over at its end; a player reaches the top ten
// only with this many answers.
constexpr size_t kAnswersForTopTen = 20;
// Whole records per read or write, within the 16-bit count of a DOS call.
constexpr int kRecordsPerTransfer = 256;
constexpr uint16_t kTransferSize = kRecordsPerTransfer * kRecordSize;

std::string DosErrorText(uint16_t error) {
  switch (error) {
    case pc::kDosFileNotFound:
      return "no such file";
    case pc::kDosPathNotFound:
      return "no such folder, or the name is too long";
    case pc::kDosTooManyOpenFiles:
      return "too many open files";
    case pc::kDosAccessDenied:
      return "access denied (a read-only file or a folder?)";
    case pc::kDosSharingViolation:
      return "in use by a running door";
    case pc::kDosWriteProtect:
      return "the disk is write-protected";
    case pc::kDosDiskFull:
      return "the disk is full";
    default:
      return "DOS error " + std::to_string(error);
  }
}

// The file's folder made the current one while the tool works in it, so that the DOS name
// is the file's own name, within the length DOS allows whatever the folder's path.
class FolderScope {
 public:
  explicit FolderScope(const std::string& path) {
    const size_t slash = path.rfind('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty()) {
      error_ = "not a file name";
      return;
    }
    if (slash == std::string::npos) return;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    previous_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || chdir(folder.c_str()) != 0) error_ = std::strerror(errno);
  }
  ~FolderScope() {
    if (previous_ < 0) return;
    if (fchdir(previous_) != 0) std::perror("vorlex-questions: back to the first folder");
    close(previous_);
  }
  FolderScope(const FolderScope&) = delete;
  FolderScope& operator=(const FolderScope&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const char* Name() const { return name_.c_str(); }

 private:
  std::string name_;
  std::string error_;
  int previous_ = -1;
};

bool ReadSource(const std::string& path, std::string& text, std::ostream& err) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    err << path << ": cannot read: " << std::strerror(errno) << '\n';
    return false;
  }
  char buffer[BUFSIZ];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) err << path << ": cannot read: " << std::strerror(error) << '\n';
  return !failed;
}

bool ReadQuestionFile(const std::string& path, std::string& bytes, std::ostream& err) {
  FolderScope scope(path);
  if (!scope.Ok()) {
    err << path << ": " << scope.Error() << '\n';
    return false;
  }
  uint16_t handle = 0;
  if (uint16_t error = pc::DosOpen(scope.Name(), pc::kAccessRead | pc::kShareDenyNone, handle)) {
    err << path << ": cannot open: " << DosErrorText(error) << '\n';
    return false;
  }
  char buffer[kTransferSize];
  uint16_t error = pc::kDosOk;
  for (;;) {
    uint16_t done = 0;
    error = pc::DosRead(handle, buffer, kTransferSize, done);
    if (error != pc::kDosOk || done == 0) break;
    bytes.append(buffer, done);
  }
  pc::DosClose(handle);
  if (error != pc::kDosOk) err << path << ": cannot read: " << DosErrorText(error) << '\n';
  return error == pc::kDosOk;
}

uint16_t WriteRecords(uint16_t handle, const std::vector<Record>& records) {
  char buffer[kTransferSize];
  size_t next = 0;
  while (next < records.size()) {
    uint16_t count = 0;
    for (int i = 0; i < kRecordsPerTransfer && next < records.size(); ++i, ++next) {
      std::memcpy(buffer + count, records[next].data(), kRecordSize);
      count = static_cast<uint16_t>(count + kRecordSize);
    }
    uint16_t done = 0;
    if (uint16_t error = pc::DosWrite(handle, buffer, count, done)) return error;
    if (done != count) return pc::kDosDiskFull;
  }
  return pc::kDosOk;
}

void RemoveFile(const char* dosName) {
  char path[PATH_MAX];
  if (pc::ResolveDosName(dosName, path, sizeof path) == pc::kDosOk) unlink(path);
}

// Writes the records to a new file beside the target and renames it over the target, which
// stays open denying everyone else until the rename is done: an open by a door makes the
// build fail instead, and a failure leaves the target as it was.
int WriteQuestionFile(const std::string& target, const std::vector<Record>& records,
                      std::ostream& err) {
  FolderScope scope(target);
  if (!scope.Ok()) {
    err << target << ": " << scope.Error() << '\n';
    return kExitFaults;
  }
  uint16_t held = 0;
  const uint16_t holdError = pc::DosOpen(scope.Name(), pc::kAccessWrite | pc::kShareDenyAll, held);
  if (holdError == pc::kDosSharingViolation) {
    err << target << " is in use by a running door\n";
    return kExitFaults;
  }
  if (holdError != pc::kDosOk && holdError != pc::kDosFileNotFound) {
    err << target << ": cannot replace: " << DosErrorText(holdError) << '\n';
    return kExitFaults;
  }
  const bool holding = holdError == pc::kDosOk;

  const std::string temporary =
      std::string(scope.Name()) + ".new" + std::to_string(static_cast<long>(getpid()));
  uint16_t handle = 0;
  uint16_t error = pc::DosCreate(temporary.c_str(), 0, handle);
  if (error == pc::kDosOk) {
    error = WriteRecords(handle, records);
    const uint16_t closeError = pc::DosClose(handle);
    if (error == pc::kDosOk) error = closeError;
  }
  char from[PATH_MAX];
  char to[PATH_MAX];
  if (error == pc::kDosOk) error = pc::ResolveDosName(temporary.c_str(), from, sizeof from);
  if (error == pc::kDosOk) error = pc::ResolveDosName(scope.Name(), to, sizeof to);
  int renameError = 0;
  if (error == pc::kDosOk && std::rename(from, to) != 0) renameError = errno;
  if (holding) pc::DosClose(held);

  if (error != pc::kDosOk || renameError != 0) {
    RemoveFile(temporary.c_str());
    err << target << ": not written: "
        << (renameError != 0 ? std::string(std::strerror(renameError)) : DosErrorText(error))
        << '\n';
    return kExitFaults;
  }
  return kExitOk;
}

}  // namespace

int RunBuild(const std::string& source, const std::string& target, std::ostream& out,
             std::ostream& err) {
  std::string text;
  if (!ReadSource(source, text, err)) return kExitFaults;
  const ParsedSource parsed = ParseSource(text);
  if (!parsed.faults.empty()) {
    for (const SourceFault& fault : parsed.faults) {
      err << source << ':';
      if (fault.line > 0) err << fault.line << ':';
      err << ' ' << fault.text << '\n';
    }
    err << source << ": " << parsed.faults.size()
        << (parsed.faults.size() == 1 ? " fault" : " faults") << "; " << target << " not written\n";
    return kExitFaults;
  }
  if (int code = WriteQuestionFile(target, parsed.records, err)) return code;
  const size_t count = parsed.records.size();
  out << target << ": " << count << (count == 1 ? " question" : " questions") << '\n';
  if (count < kAnswersForTopTen)
    err << target << ": only " << count << (count == 1 ? " question" : " questions")
        << "; a caller needs " << kAnswersForTopTen
        << " answers to enter the top ten, so callers will see questions again\n";
  return kExitOk;
}

int RunList(const std::string& file, std::ostream& out, std::ostream& err) {
  std::string bytes;
  if (!ReadQuestionFile(file, bytes, err)) return kExitFaults;
  const Listing listing = ListQuestionFile(bytes);
  out << listing.text;
  for (const std::string& note : listing.notes) err << file << ": " << note << '\n';
  if (listing.readsTheSame) return kExitOk;
  if (NotAQuestionFile(bytes)) return kExitFaults;
  err << file << ": the listing does not build back into the same file\n";
  return kExitFaults;
}

int RunCheck(const std::string& file, std::ostream& out, std::ostream& err) {
  std::string bytes;
  if (!ReadQuestionFile(file, bytes, err)) return kExitFaults;
  const std::vector<std::string> notes = CheckQuestionFile(bytes);
  for (const std::string& note : notes) out << file << ": " << note << '\n';
  if (NotAQuestionFile(bytes)) return kExitFaults;
  // Information, not a finding: the door never reads those bytes.
  if (const std::string unread = UnreadBytesNote(bytes); !unread.empty())
    out << file << ": " << unread << '\n';
  const size_t records = bytes.size() / kRecordSize;
  out << file << ": " << records << (records == 1 ? " record" : " records") << '\n';
  return notes.empty() ? kExitOk : kExitFaults;
}

namespace {

// A command line the tool does not understand: what is wrong, naming the parameter, then the
// usage line.
int Refuse(std::ostream& err, const std::string& command, const std::string& what) {
  err << kProgram << (command.empty() ? "" : " ") << command << ": " << what << '\n' << kUsage;
  return kExitUsage;
}

std::string Quoted(const std::string& parameter) { return '"' + parameter + '"'; }

bool IsOption(const std::string& parameter) { return parameter.size() > 1 && parameter[0] == '-'; }

int Build(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::string command = argv[1];
  std::string source;
  std::string target;
  bool haveSource = false;
  bool haveTarget = false;
  for (int i = 2; i < argc; ++i) {
    const std::string parameter = argv[i];
    if (parameter == "-o") {
      if (haveTarget) return Refuse(err, command, "-o given twice");
      if (i + 1 == argc || std::string(argv[i + 1]) == "-o")
        return Refuse(err, command, "-o needs the FILE to write after it");
      target = argv[++i];
      haveTarget = true;
    } else if (IsOption(parameter)) {
      return Refuse(err, command, "unknown option " + Quoted(parameter));
    } else if (haveSource) {
      return Refuse(err, command, "one SOURCE only, and " + Quoted(parameter) + " is a second");
    } else {
      source = parameter;
      haveSource = true;
    }
  }
  if (!haveSource) return Refuse(err, command, "no SOURCE to build from");
  if (!haveTarget) return Refuse(err, command, "no -o FILE to write");
  return RunBuild(source, target, out, err);
}

}  // namespace

int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc < 2) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string command = argv[1];
  const bool help = command == "-h" || command == "--help";
  if ((help || command == "--version") && argc > 2)
    return Refuse(err, "", command + " takes nothing after it, not " + Quoted(argv[2]));
  if (help) {
    out << kUsage << kHelp;
    return kExitOk;
  }
  if (command == "--version") {
    out << kProgram << ' ' << kVorlexVersion << '\n';
    return kExitOk;
  }
  if (command == "build") return Build(argc, argv, out, err);
  if (command == "list" || command == "check") {
    if (argc < 3) return Refuse(err, command, "no FILE to " + command);
    if (argc > 3) return Refuse(err, command, "one FILE only, and " + Quoted(argv[3]) + " is a second");
    return command == "list" ? RunList(argv[2], out, err) : RunCheck(argv[2], out, err);
  }
  if (IsOption(command)) return Refuse(err, "", "unknown option " + Quoted(command));
  return Refuse(err, "", "unknown command " + Quoted(command));
}

}  // namespace questions
