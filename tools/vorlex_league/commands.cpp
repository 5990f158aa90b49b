#include "tools/vorlex_league/commands.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/dos/textfile.h"
#include "platform/host/event_log.h"
#include "platform/host/settings.h"
#include "tools/vorlex_league/folder.h"
#include "tools/vorlex_league/league_config.h"
#include "tools/vorlex_league/outbound.h"
#include "tools/vorlex_league/score_file.h"
#include "tools/vorlex_league/state.h"
#include "tools/vorlex_league/table.h"
#include "vorlex_version.h"

namespace league {
namespace {

constexpr const char* kShownName = "vorlex-league";
constexpr const char* kLogVariable = "VORLEX_LOG";
constexpr const char* kLogName = "vorlex.log";
constexpr char kLockDrive = 'H';
constexpr const char* kScoresExtension = ".vls";
constexpr const char* kTableExtension = ".vlt";
constexpr const char* kOutgoingPrefix = "vl-";
// The platform waits kLockWaitMs for a lock each try: a minute in all.
constexpr int kLockTries = 12;
constexpr size_t kLeagueFileMax = 64 * 1024;
constexpr size_t kStateFileMax = 64 * 1024;
constexpr size_t kJournalMax = 64 * 1024 * 1024;
constexpr size_t kFloMax = 1024 * 1024;
constexpr int kAsideTries = 100;
constexpr mode_t kFlagMode = 0644;
constexpr uint32_t kFirstColour = 31;
constexpr uint32_t kColourCount = 7;

const char* kUsage =
    "usage: vorlex-league [--home DIR] check | export | import [--peer ADDRESS] FILE...\n";
const char* kHelp =
    "The Vorlex league between BBSes, over FidoNet-style mail (binkd and the like).\n"
    "  check          read the home's league file and say what goes where\n"
    "  export         a member: the home's new finishes to a score file for the hub, and\n"
    "                 its line in the hub's .flo in the outbound; the hub: its own finishes\n"
    "                 into the league's table, and the table to every member the same way\n"
    "  import FILE... merge score files (at the hub) or the hub's table (at a member); a\n"
    "                 FOLDER takes its *.vls and *.vlt; a file that does not belong is\n"
    "                 refused whole and moved to bad/ beside it\n"
    "  --peer ADDRESS the address the mailer's session was with (binkd's *A0): every file\n"
    "                 must come from it\n"
    "  --home DIR     the door's home, with league.cfg (default: .)\n"
    "Errors go to standard error and to the log, HOME/vorlex.log unless VORLEX_LOG says\n"
    "otherwise (off, stderr or a file).\n";

std::string Failed(const std::string& path, const char* what) { return path + ": " + what + ": " + std::strerror(errno); }

// Every line on standard error (errors) or the log alone (what was done), and both in the
// home's log.
class Log {
 public:
  std::string file;
  bool inHome = true;  // the home's vorlex.log, once the home is open
  bool noteOnStderr = false;
  int failures = 0;

  void Error(const std::string& text) {
    ++failures;
    std::fprintf(stderr, "%s: %s\n", kShownName, text.c_str());
    Append(text);
  }
  void HomeOpened(const std::string& path) {
    homeOpen = true;
    if (inHome) file = path;
  }
  void Note(const std::string& text) {
    if (noteOnStderr) std::fprintf(stderr, "%s: %s\n", kShownName, text.c_str());
    Append(text);
  }

 private:
  bool homeOpen = false;

  void Append(const std::string& text) {
    if (file.empty() || (inHome && !homeOpen)) return;
    if (const char* why = pc::AppendLogLine(file.c_str(), 0, std::string(kShownName) + ": " + text))
      std::fprintf(stderr, "%s: %s: cannot write the log: %s\n", kShownName, file.c_str(), why);
  }
};

std::string Finishes(size_t count) { return std::to_string(count) + (count == 1 ? " finish" : " finishes"); }

uint32_t DrawColour() {
  static std::minstd_rand random(static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid()));
  return kFirstColour + static_cast<uint32_t>(random() % kColourCount);
}

// The name of a file of league.out: its sender, number and kind; false for another name.
bool ParseOutgoingName(const std::string& name, long& sequence, bool& table) {
  if (name.rfind(kOutgoingPrefix, 0) != 0 || name.size() < 8) return false;
  const std::string extension = name.substr(name.size() - 4);
  if (extension != kScoresExtension && extension != kTableExtension) return false;
  table = extension == kTableExtension;
  const size_t dash = name.rfind('-', name.size() - 5);
  return dash != std::string::npos && ParseCount(name.substr(dash + 1, name.size() - 4 - dash - 1), kSequenceMax, sequence);
}

bool ParseSlug(const std::string& slug, FtnAddress& address) {
  unsigned zone = 0;
  unsigned net = 0;
  unsigned node = 0;
  unsigned point = 0;
  int used = 0;
  if (std::sscanf(slug.c_str(), "%u-%u-%u-%u%n", &zone, &net, &node, &point, &used) != 4 ||
      used != static_cast<int>(slug.size()))
    return false;
  address = {static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
             static_cast<uint16_t>(point)};
  return AddressSlug(address) == slug;
}

uint32_t TableChecksum(const LeagueTable& table) {
  std::string text;
  for (const Finish& finish : table.Entries()) text += FinishLine(finish) + "\n";
  return Checksum(text);
}

// One run of a command in a home: the league file read, the home's lock held for the work.
class Run {
 public:
  Log log;

  bool Start(const Options& options) {
    char real[PATH_MAX];
    struct stat info {};
    if (realpath(options.home.c_str(), real) == nullptr || stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
      log.Error(options.home + ": the home is not a folder");
      return false;
    }
    std::string why;
    if (!home_.Open(real, why)) {
      log.Error(why);
      return false;
    }
    log.HomeOpened(home_.PathOf(kLogName));
    std::string text;
    const Folder::ReadResult read = home_.Read(kLeagueFile, kLeagueFileMax, text, why, true);
    if (read == Folder::ReadResult::kAbsent) {
      log.Error(home_.PathOf(kLeagueFile) + ": no league file: this home takes part in no league");
      return false;
    }
    if (read == Folder::ReadResult::kFailed) {
      log.Error(why);
      return false;
    }
    if (!ParseLeagueConfig(text, config_, why)) {
      log.Error(home_.PathOf(home_.Find(kLeagueFile)) + ": " + why);
      return false;
    }
    return true;
  }

  int Check() {
    std::printf("league %s: hub %s, %zu members\n", config_.id.c_str(), AddressText(config_.hub).c_str(),
                config_.members.size());
    const Member* self = config_.FindMember(config_.self);
    std::printf("this BBS: %s%s%s\n", AddressText(config_.self).c_str(), self ? (" " + self->tag).c_str() : "",
                config_.SelfIsHub() ? (self ? ", the hub and a member" : ", the hub") : ", a member");
    if (config_.outbound.empty()) {
      log.Error(home_.PathOf(kLeagueFile) + ": no outbound line (outbound PATH ZONE): export has nowhere to send");
      return 1;
    }
    std::printf("outbound: %s, zone %u\n", config_.outbound.c_str(), config_.outboundZone);
    for (const FtnAddress& to : Receivers()) {
      const NodeFiles files = NodeFilesFor(config_.outbound, config_.outboundZone, to);
      const Member* member = config_.FindMember(to);
      const std::string receiver = config_.SelfIsHub() ? "tables for " + AddressText(to) + (member ? " " + member->tag : "")
                                                       : "score files for the hub " + AddressText(to);
      std::printf("%s: %s/%s.flo\n", receiver.c_str(), files.Folder().c_str(), files.base.c_str());
    }
    return log.failures == 0 ? 0 : 1;
  }

  int Export() {
    if (config_.outbound.empty()) {
      log.Error(home_.PathOf(kLeagueFile) + ": no outbound line (outbound PATH ZONE): export has nowhere to send");
      return 1;
    }
    if (!Lock()) return 1;
    SentMark mark = LoadMark();
    std::string text;
    std::string why;
    const Folder::ReadResult journalRead = home_.Read(kJournalFile, kJournalMax, text, why);
    if (journalRead == Folder::ReadResult::kFailed || journalRead == Folder::ReadResult::kLink) {
      log.Error(why + ": nothing exported");
      return Done(1);
    }
    const Journal journal = ReadJournal(text);
    for (const std::string& problem : journal.problems)
      log.Error(home_.PathOf(kJournalFile) + ": " + problem + ": left out");
    const std::vector<league::Finish> fresh = FinishesAfter(journal, config_.id, config_.self, mark.last);

    if (config_.SelfIsHub()) {
      LeagueTable table;
      if (!LoadTable(table)) return Done(1);
      bool changed = false;
      for (const league::Finish& finish : fresh) changed = table.Merge(finish) || changed;
      if (changed && !SaveTable(table)) return Done(1);
      if (!table.Entries().empty() && !UpdateBulletins(table)) return Done(1);
      if (!fresh.empty()) {
        mark.last = fresh.back().id;
        if (!SaveMark(mark)) return Done(1);
        log.Note("export: " + Finishes(fresh.size()) + " of this BBS into the league's table");
      }
      if (!QueueTables(table, mark)) return Done(1);
    } else if (!fresh.empty()) {
      long sequence = mark.sequence;
      for (size_t at = 0; at < fresh.size(); at += kFinishesPerFile) {
        ScoreFile file;
        file.kind = FileKind::kScores;
        file.league = config_.id;
        file.from = config_.self;
        file.sequence = sequence;
        const size_t end = std::min(fresh.size(), at + kFinishesPerFile);
        file.finishes.assign(fresh.begin() + static_cast<long>(at), fresh.begin() + static_cast<long>(end));
        const std::string name = OutgoingName(config_.self, sequence, false);
        if (!Queue(config_.hub, name, EncodeScoreFile(file))) return Done(1);
        log.Note("export: " + Finishes(end - at) + " in " + kOutFolder + "/" + AddressSlug(config_.hub) +
                 "/" + name + " for the hub " + AddressText(config_.hub));
        ++sequence;
      }
      mark.last = fresh.back().id;
      mark.sequence = sequence;
      if (!SaveMark(mark)) return Done(1);
    }
    // What is sent is kept by the mark: the journal keeps its last line, from which the
    // door counts on.
    if (journal.lines > 1 && !home_.Replace(JournalName(), journal.lastLine + "\r\n", why)) log.Error(why);
    Sweep(mark);
    return Done(log.failures == 0 ? 0 : 1);
  }

  int Import(const Options& options) {
    std::vector<Wanted> files;
    for (const std::string& argument : options.files) Expand(argument, files);
    if (!Lock()) return 1;
    LeagueTable table;
    if (!LoadTable(table)) return Done(1);
    struct Merged {
      Folder folder;
      std::string name;
      std::string text;
    };
    std::vector<Merged> merged;
    bool changed = false;
    bool tableMerged = false;
    for (const Wanted& wanted : files) {
      const std::string& name = wanted.name;
      Folder folder;
      std::string why;
      if (!folder.Open(wanted.folder, why)) {
        log.Error(why);
        continue;
      }
      const std::string shown = folder.PathOf(name);
      std::string bytes;
      const Folder::ReadResult read = folder.Read(name, kScoreFileMax, bytes, why);
      if (read == Folder::ReadResult::kAbsent) {
        // Another import, run for the file beside it, took it while this one waited its turn.
        if (wanted.named && !wanted.existed) log.Error(shown + ": no such file");
        else if (wanted.named) log.Note(shown + ": merged or refused by another import meanwhile");
        continue;
      }
      ScoreFile file;
      if (read == Folder::ReadResult::kFailed || read == Folder::ReadResult::kLink) {
        if (why.rfind(shown + ": ", 0) == 0) why.erase(0, shown.size() + 2);
      } else if (DecodeScoreFile(bytes, file, why)) {
        Belongs(file, options.peer, why);
      }
      if (!why.empty()) {
        Refuse(folder, name, why);
        continue;
      }
      size_t taken = 0;
      for (const league::Finish& finish : file.finishes)
        if (table.Merge(finish)) ++taken;
      changed = changed || taken > 0;
      tableMerged = tableMerged || file.kind == FileKind::kTable;
      const std::string what = file.kind == FileKind::kTable ? "the hub's table" : "score file";
      merged.push_back({std::move(folder), name,
                        shown + ": merged " + what + " " + std::to_string(file.sequence) + " from " +
                            AddressText(file.from) + ", " + Finishes(file.finishes.size()) + ", " +
                            std::to_string(taken) + " new in the league's table"});
    }
    if (changed && !SaveTable(table)) return Done(1);
    if ((tableMerged || !table.Entries().empty()) && !UpdateBulletins(table)) return Done(1);
    if (config_.SelfIsHub() && config_.outbound.empty() && changed) {
      log.Error(home_.PathOf(kLeagueFile) + ": no outbound line (outbound PATH ZONE): the table goes to no member");
    } else if (config_.SelfIsHub() && !config_.outbound.empty()) {
      SentMark mark = LoadMark();
      if (!QueueTables(table, mark)) return Done(1);
      Sweep(mark);
    }
    // Only now that the table holds them: a run that ends before this point leaves the files
    // where they were, and merging them again changes nothing.
    for (const Merged& done : merged) {
      if (!done.folder.Remove(done.name)) log.Error(Failed(done.folder.PathOf(done.name), "cannot remove"));
      log.Note("import: " + done.text);
    }
    return Done(log.failures == 0 ? 0 : 1);
  }

 private:
  Folder home_;
  LeagueConfig config_;
  bool locked_ = false;
  uint16_t lock_ = 0;

  int Done(int code) {
    if (locked_) pc::DosUnlockFile(lock_);
    locked_ = false;
    return code;
  }

  std::string JournalName() const {
    const std::string found = home_.Find(kJournalFile);
    return found.empty() ? kJournalFile : found;
  }

  // The receivers of what export sends: the hub for a member, every member but itself for the
  // hub.
  std::vector<FtnAddress> Receivers() const {
    std::vector<FtnAddress> to;
    if (!config_.SelfIsHub()) {
      to.push_back(config_.hub);
      return to;
    }
    for (const Member& member : config_.members)
      if (!(member.address == config_.self)) to.push_back(member.address);
    return to;
  }

  // The home's exclusive lock, the one the door takes to place an entry and journal a finish:
  // on the top-ten bulletin, made empty when the home has none yet, as the door makes it.
  bool Lock() {
    pc::SetDriveFolder(kLockDrive, home_.DriveFolder().c_str());
    const std::string name = std::string(1, kLockDrive) + ":\\" + kLockedBulletin;
    bool made = false;
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
      uint16_t result = pc::DosLockFile(name.c_str(), pc::LockKind::kExclusive, lock_);
      if (result == pc::kDosOk) {
        locked_ = true;
        return true;
      }
      if (result == pc::kDosFileNotFound && !made) {
        made = true;
        uint16_t handle = 0;
        result = pc::DosCreateNew(name.c_str(), 0, handle);
        if (result == pc::kDosOk) pc::DosClose(handle);
        if (result == pc::kDosOk || result == pc::kDosFileExists) {
          --attempt;
          continue;
        }
      }
      if (result != pc::kDosLockViolation) {
        std::string text = home_.PathOf(kLockedBulletin) + ": cannot lock the home: DOS error " + std::to_string(result);
        if (const char* errorText = pc::ErrorText(result)) text += std::string(" (") + errorText + ")";
        log.Error(text);
        return false;
      }
    }
    log.Error(home_.PathOf(kLockedBulletin) + ": another program holds the home's lock: nothing done, try again");
    return false;
  }

  SentMark LoadMark() {
    SentMark mark;
    std::string text;
    std::string why;
    const Folder::ReadResult read = home_.Read(kSentFile, kStateFileMax, text, why);
    if (read == Folder::ReadResult::kRead && !DecodeSentMark(text, mark, why))
      why = home_.PathOf(kSentFile) + ": " + why;
    // A mark that is lost costs finishes sent once more, which the hub takes once.
    if (read == Folder::ReadResult::kLink) log.Note(why + ": counting afresh, and the link is replaced");
    else if (!why.empty()) log.Error(why + ": counting afresh (the hub takes what it has already once)");
    if (!why.empty() || read != Folder::ReadResult::kRead || mark.league != config_.id) {
      if (read == Folder::ReadResult::kRead && why.empty())
        log.Note("league " + config_.id + " replaces " + mark.league + ": counting afresh");
      mark = SentMark();
      mark.league = config_.id;
    }
    return mark;
  }

  bool SaveMark(const SentMark& mark) {
    std::string why;
    if (home_.Replace(kSentFile, EncodeSentMark(mark), why)) return true;
    log.Error(why);
    return false;
  }

  bool LoadTable(LeagueTable& table) {
    std::string text;
    std::string why;
    const Folder::ReadResult read = home_.Read(kTableFile, kScoreFileMax, text, why);
    if (read == Folder::ReadResult::kAbsent) return true;
    ScoreFile file;
    if (read == Folder::ReadResult::kRead && DecodeScoreFile(text, file, why)) {
      if (file.kind != FileKind::kTable) why = "not a table";
      else if (file.league != config_.id) why = "the table of league " + file.league + ", not " + config_.id;
      if (why.empty()) {
        for (const league::Finish& finish : file.finishes) table.Merge(finish);
        return true;
      }
    }
    if (read == Folder::ReadResult::kRead) why = home_.PathOf(kTableFile) + ": " + why;
    log.Error(why + ": nothing done (remove the file to start the table afresh)");
    return false;
  }

  bool SaveTable(const LeagueTable& table) {
    ScoreFile file;
    file.kind = FileKind::kTable;
    file.league = config_.id;
    file.from = config_.self;
    file.finishes = table.Entries();
    std::string why;
    if (home_.Replace(kTableFile, EncodeScoreFile(file), why)) return true;
    log.Error(why);
    return false;
  }

  // The bulletins, when the plain one does not show the table: the colour one first, so that
  // a run that ends between the two writes both again.
  bool UpdateBulletins(const LeagueTable& table) {
    const std::vector<std::string> lines = BulletinLines(config_.id, table);
    const std::string plain = PlainBulletin(lines);
    std::string now;
    std::string why;
    if (home_.Read(kPlainBulletin, kStateFileMax, now, why) == Folder::ReadResult::kRead && now == plain) return true;
    why.clear();
    if (home_.Replace(kColourBulletin, ColourBulletin(lines, DrawColour), why) &&
        home_.Replace(kPlainBulletin, plain, why))
      return true;
    log.Error(why);
    return false;
  }

  // The file in league.out/RECEIVER/, where it waits until the mailer has sent it.
  bool Queue(const FtnAddress& to, const std::string& name, const std::string& bytes) {
    std::string why;
    Folder out;
    Folder folder;
    if (out.OpenChild(home_, kOutFolder, true, why) && folder.OpenChild(out, AddressSlug(to), true, why) &&
        folder.Replace(name, bytes, why))
      return true;
    log.Error(why);
    return false;
  }

  // The table to every member that has not had it as it stands; the mark counts the files.
  bool QueueTables(const LeagueTable& table, SentMark& mark) {
    if (table.Entries().empty()) return true;
    const uint32_t sum = TableChecksum(table);
    ScoreFile file;
    file.kind = FileKind::kTable;
    file.league = config_.id;
    file.from = config_.self;
    file.sequence = mark.tableSequence;
    file.finishes = table.Entries();
    const std::string bytes = EncodeScoreFile(file);
    const std::string name = OutgoingName(config_.self, mark.tableSequence, true);
    bool queued = false;
    for (const FtnAddress& to : Receivers()) {
      const std::string key = AddressText(to);
      const auto sent = mark.tables.find(key);
      if (sent != mark.tables.end() && sent->second == sum) continue;
      if (!Queue(to, name, bytes)) return false;
      mark.tables[key] = sum;
      queued = true;
      log.Note("queued the league's table in " + std::string(kOutFolder) + "/" + AddressSlug(to) + "/" + name + " for " + key);
    }
    if (!queued) return true;
    ++mark.tableSequence;
    return SaveMark(mark);
  }

  // Each file of league.out that the mark counts goes into its receiver's .flo (once); one that
  // it does not count is what a run ended before its mark left, and goes.
  void Sweep(const SentMark& mark) {
    std::string why;
    if (home_.Find(kOutFolder).empty()) return;
    Folder out;
    if (!out.OpenChild(home_, kOutFolder, false, why)) {
      log.Error(why);
      return;
    }
    for (const std::string& slug : out.Entries()) {
      FtnAddress to;
      if (!ParseSlug(slug, to) || !out.IsFolder(slug)) continue;
      Folder folder;
      if (!folder.OpenChild(out, slug, false, why)) {
        log.Error(why);
        continue;
      }
      std::vector<std::string> paths;
      for (const std::string& name : folder.Entries()) {
        long sequence = 0;
        bool table = false;
        if (!ParseOutgoingName(name, sequence, table)) continue;
        if (sequence >= (table ? mark.tableSequence : mark.sequence))
          folder.Remove(name);
        else
          paths.push_back(folder.PathOf(name));
      }
      if (!paths.empty()) ListInFlo(to, paths);
    }
  }

  bool OpenNodeFolder(const NodeFiles& files, Folder& folder, std::string& why) {
    Folder zone;
    if (files.zoneFolder == config_.outbound) {
      if (!zone.Open(files.zoneFolder, why)) return false;
    } else {
      const size_t slash = config_.outbound.rfind('/');
      Folder parent;
      if (!parent.Open(slash == 0 ? "/" : config_.outbound.substr(0, slash), why) ||
          !zone.OpenChild(parent, files.zoneFolder.substr(slash + 1), true, why))
        return false;
    }
    if (files.pointFolder.empty()) {
      folder = std::move(zone);
      return true;
    }
    return folder.OpenChild(zone, files.pointFolder, true, why);
  }

  // The files into the receiver's .flo, under its busy flag as mailers take turns at a node's
  // files: a node the mailer is busy with keeps them here for the next run.
  void ListInFlo(const FtnAddress& to, const std::vector<std::string>& paths) {
    const NodeFiles files = NodeFilesFor(config_.outbound, config_.outboundZone, to);
    Folder folder;
    std::string why;
    if (!OpenNodeFolder(files, folder, why)) {
      log.Error(why);
      return;
    }
    const std::string flag = files.base + ".bsy";
    const int fd = openat(folder.Descriptor(), flag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFlagMode);
    if (fd < 0) {
      if (errno == EEXIST)
        log.Note(folder.PathOf(flag) + ": the mailer is busy with " + AddressText(to) + ": the files wait for the next run");
      else
        log.Error(Failed(folder.PathOf(flag), "cannot make the busy flag"));
      return;
    }
    close(fd);
    std::string flo;
    const std::string floName = files.base + ".flo";
    const Folder::ReadResult read = folder.Read(floName, kFloMax, flo, why);
    // A link in the .flo's place is replaced by a .flo of this program's lines, never read.
    if (read == Folder::ReadResult::kLink) log.Note(why + ": replaced");
    if (read == Folder::ReadResult::kFailed) {
      log.Error(why);
    } else {
      bool changed = false;
      for (const std::string& path : paths) {
        std::string next;
        if (FloWithFile(flo, path, next)) changed = true;
        flo = next;
      }
      if (changed && !folder.Replace(floName, flo, why)) log.Error(why);
    }
    unlinkat(folder.Descriptor(), flag.c_str(), 0);
  }

  // A file import is to merge: one the command line names (and whether it was there when the
  // command started), or one of the league's kinds found beside it.
  struct Wanted {
    std::string folder;
    std::string name;
    bool named = false;
    bool existed = false;
  };

  static void Want(std::vector<Wanted>& files, const Wanted& wanted) {
    for (Wanted& file : files) {
      if (file.folder == wanted.folder && file.name == wanted.name) {
        file.named = file.named || wanted.named;
        file.existed = file.existed || wanted.existed;
        return;
      }
    }
    files.push_back(wanted);
  }

  // A command-line argument: a folder's files of the league's kinds, or a file and those
  // beside it, so that a file an earlier import left (one that could not have the home's lock,
  // or was ended) is merged with the next one the mailer receives.
  void Expand(const std::string& argument, std::vector<Wanted>& files) {
    struct stat st {};
    const bool isFolder = stat(argument.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string folderPath = argument;
    if (!isFolder) {
      const size_t slash = argument.rfind('/');
      folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : argument.substr(0, slash);
      const std::string name = slash == std::string::npos ? argument : argument.substr(slash + 1);
      Want(files, {folderPath, name, true, lstat(argument.c_str(), &st) == 0});
    }
    Folder folder;
    std::string why;
    if (!folder.Open(folderPath, why)) {
      if (isFolder) log.Error(why);
      return;
    }
    for (const std::string& name : folder.Entries()) {
      if (name.size() < 5) continue;
      std::string extension = name.substr(name.size() - 4);
      for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if ((extension == kScoresExtension || extension == kTableExtension) && !folder.IsFolder(name))
        Want(files, {folderPath, name, false, true});
    }
  }

  // Whether a whole file belongs in this home's table; why says why not.
  void Belongs(const ScoreFile& file, const std::optional<FtnAddress>& peer, std::string& why) {
    const std::string from = AddressText(file.from);
    if (file.league != config_.id) {
      why = "of league " + file.league + ", not " + config_.id;
    } else if (peer && !(*peer == file.from)) {
      why = "from " + from + ", and the mailer's session was with " + AddressText(*peer);
    } else if (file.kind == FileKind::kTable) {
      if (config_.SelfIsHub())
        why = "a table, and this BBS is the league's hub";
      else if (!(file.from == config_.hub))
        why = "a table from " + from + ", not from the hub " + AddressText(config_.hub);
    } else if (!config_.SelfIsHub()) {
      why = "a score file, and this BBS is not the league's hub";
    } else if (const Member* member = config_.FindMember(file.from); member == nullptr) {
      why = "from " + from + ", which is not a member of the league";
    } else {
      for (const league::Finish& finish : file.finishes) {
        if (finish.tag != member->tag) {
          why = "a finish tagged " + finish.tag + ", and " + from + "'s tag is " + member->tag;
          break;
        }
      }
    }
  }

  // The file to bad/ beside it, under a name that is not there yet.
  void Refuse(const Folder& folder, const std::string& name, const std::string& why) {
    const std::string shown = folder.PathOf(name);
    std::string failure;
    Folder bad;
    if (bad.OpenChild(folder, kRefusedFolder, true, failure)) {
      for (int attempt = 0; attempt < kAsideTries; ++attempt) {
        const std::string target = attempt == 0 ? name : name + "." + std::to_string(attempt);
        if (renameat2(folder.Descriptor(), name.c_str(), bad.Descriptor(), target.c_str(), RENAME_NOREPLACE) == 0) {
          log.Error(shown + ": refused: " + why + "; moved to " + bad.PathOf(target));
          return;
        }
        if (errno != EEXIST) break;
      }
      failure = Failed(bad.Path(), "cannot move it there");
    }
    log.Error(shown + ": refused: " + why + "; " + failure);
  }
};

bool ChooseLog(Log& log, std::string& error) {
  const char* value = std::getenv(kLogVariable);
  if (value == nullptr || value[0] == '\0') return true;
  log.inHome = false;
  pc::LogSetting setting;
  const char* why = nullptr;
  if (!pc::ParseLogSetting(value, setting, why)) {
    error = std::string(kLogVariable) + "=\"" + value + "\": " + why;
    return false;
  }
  log.file = setting.target == pc::LogTarget::kFile ? setting.path : "";
  log.noteOnStderr = setting.target == pc::LogTarget::kStandardError;
  return true;
}

}  // namespace

std::string AddressSlug(const FtnAddress& a) {
  return std::to_string(a.zone) + "-" + std::to_string(a.net) + "-" + std::to_string(a.node) + "-" +
         std::to_string(a.point);
}

std::string OutgoingName(const FtnAddress& sender, long sequence, bool table) {
  return kOutgoingPrefix + AddressSlug(sender) + "-" + std::to_string(sequence) +
         (table ? kTableExtension : kScoresExtension);
}

bool ParseLeagueCommandLine(const std::vector<std::string>& args, Options& options, std::string& error) {
  error.clear();
  options = Options();
  bool commanded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.ask = Options::Ask::kHelp;
      return true;
    }
    if (arg == "--version") {
      options.ask = Options::Ask::kVersion;
      return true;
    }
    std::string value;
    const bool home = arg == "--home" || arg.rfind("--home=", 0) == 0;
    const bool peer = arg == "--peer" || arg.rfind("--peer=", 0) == 0;
    if (home || peer) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos)
        value = arg.substr(equals + 1);
      else if (i + 1 < args.size())
        value = args[++i];
      if (value.empty()) {
        error = std::string(home ? "--home" : "--peer") + " needs a value";
        return false;
      }
      if (home) {
        options.home = value;
        continue;
      }
      FtnAddress address;
      if (value.size() > PString::kMax || !ParseFtnAddress(PString(value), address, true)) {
        error = "--peer " + value + ": not an address (ZONE:NET/NODE[.POINT][@DOMAIN])";
        return false;
      }
      options.peer = address;
      continue;
    }
    if (!arg.empty() && arg[0] == '-' && arg != "-") {
      error = "unknown option " + arg;
      return false;
    }
    if (!commanded) {
      commanded = true;
      if (arg == "check") options.ask = Options::Ask::kCheck;
      else if (arg == "export") options.ask = Options::Ask::kExport;
      else if (arg == "import") options.ask = Options::Ask::kImport;
      else {
        error = "unknown command " + arg + " (check, export, import)";
        return false;
      }
      continue;
    }
    if (options.ask != Options::Ask::kImport) {
      error = "unexpected " + arg;
      return false;
    }
    options.files.push_back(arg);
  }
  if (!commanded) {
    error = "no command given";
    return false;
  }
  if (options.peer && options.ask != Options::Ask::kImport) {
    error = "--peer goes with import";
    return false;
  }
  if (options.ask == Options::Ask::kImport && options.files.empty()) {
    error = "import needs the files to merge";
    return false;
  }
  return true;
}

int RunLeague(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  Run run;
  if (!ChooseLog(run.log, error)) {
    run.log.Error(error);
    return 1;
  }
  if (!ParseLeagueCommandLine(args, options, error)) {
    std::fprintf(stderr, "%s: %s\n", kShownName, error.c_str());
    std::fputs(kUsage, stderr);
    return 1;
  }
  switch (options.ask) {
    case Options::Ask::kHelp:
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    case Options::Ask::kVersion:
      std::printf("%s %s\n", kShownName, kVorlexVersion);
      return 0;
    default:
      break;
  }
  if (!run.Start(options)) return 1;
  switch (options.ask) {
    case Options::Ask::kCheck:
      return run.Check();
    case Options::Ask::kExport:
      return run.Export();
    default:
      return run.Import(options);
  }
}

}  // namespace league
