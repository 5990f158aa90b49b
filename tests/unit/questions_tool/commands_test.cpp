#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dosfile.h"
#include "tests/support/files.h"
#include "tools/vorlex_questions/question_source.h"
#include "vorlex_version.h"

namespace {

const char kSource[] =
    "Q: Which suit is red?\n"
    "Q: \\ (a hidden second line)\n"
    "1: Spades \u2660\n"
    "2: Hearts \u2665\n"
    "3: Clubs \u2663\n"
    "4: None\n"
    "A: 2\n"
    "\n"
    "Q: ;\n"
    "1: a\n"
    "2: b\n"
    "3: c\n"
    "4: d\n"
    "A: 4\n";

using test::ReadFile;
using test::WriteFile;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Built(const std::string& source) {
  std::string bytes;
  for (const questions::Record& r : questions::ParseSource(source).records)
    bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  return bytes;
}

// A fresh folder per test, removed with all it holds.
class QuestionToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-questions-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    source_ = folder_ + "/questions.txt";
    target_ = folder_ + "/SFVORLEX.DAT";
    WriteFile(source_, kSource);
  }
  void TearDown() override {
    nftw(
        folder_.c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  int Build(const std::string& source, const std::string& target) {
    out_.str("");
    err_.str("");
    return questions::RunBuild(source, target, out_, err_);
  }

  std::string folder_;
  std::string source_;
  std::string target_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Another process holding the file open through the DOS calls, as a running door does.
class Holder {
 public:
  Holder(const std::string& folder, const char* name, uint8_t openMode) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(release_[1]);
      uint16_t handle = 0;
      const char held =
          chdir(folder.c_str()) == 0 && pc::DosOpen(name, openMode, handle) == pc::kDosOk ? 'y'
                                                                                          : 'n';
      char ignored = 0;
      if (write(ready_[1], &held, 1) == 1) {
        while (read(release_[0], &ignored, 1) > 0) {
        }
      }
      _exit(0);
    }
    close(ready_[1]);
    close(release_[0]);
    char held = 0;
    held_ = pid_ > 0 && read(ready_[0], &held, 1) == 1 && held == 'y';
    close(ready_[0]);
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(QuestionToolTest, BuildWritesOneRecordPerQuestionAndNothingElse) {
  ASSERT_EQ(Build(source_, target_), questions::kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), target_ + ": 2 questions\n");
  EXPECT_EQ(ReadFile(target_), Built(kSource));
  EXPECT_EQ(ReadFile(target_).size(), 2u * questions::kRecordSize);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"SFVORLEX.DAT", "questions.txt"}));
}

// The round starts over at the file's end, and a player needs 20 answers for the top ten:
// a smaller set is built, with a word for the sysop.
TEST_F(QuestionToolTest, BuildWarnsOfASetTooSmallForAGameOfTheTopTen) {
  struct Case {
    int questions;
    std::string says;
  };
  const Case cases[] = {
      {1, ": only 1 question; a caller needs 20 answers to enter the top ten, so callers will "
          "see questions again\n"},
      {19, ": only 19 questions; a caller needs 20 answers to enter the top ten, so callers will "
           "see questions again\n"},
      {20, ""},
      {21, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.questions);
    std::string source;
    for (int i = 0; i < c.questions; ++i) source += "Q: Question " + std::to_string(i) +
                                                    "\n1: a\n2: b\n3: c\n4: d\nA: 1\n\n";
    WriteFile(source_, source);
    ASSERT_EQ(Build(source_, target_), questions::kExitOk);
    EXPECT_EQ(out_.str(), target_ + ": " + std::to_string(c.questions) +
                              (c.questions == 1 ? " question\n" : " questions\n"));
    EXPECT_EQ(err_.str(), c.says.empty() ? "" : target_ + c.says);
    EXPECT_EQ(ReadFile(target_), Built(source));
  }
}

TEST_F(QuestionToolTest, BuildReplacesAnOlderFileFoundInAnyCase) {
  const std::string lower = folder_ + "/sfvorlex.dat";
  WriteFile(lower, "old");
  ASSERT_EQ(Build(source_, target_), questions::kExitOk) << err_.str();
  EXPECT_EQ(ReadFile(lower), Built(kSource));
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"questions.txt", "sfvorlex.dat"}));
}

TEST_F(QuestionToolTest, WorksInAFolderWhosePathIsLongerThanADosName) {
  std::string deep = folder_;
  for (int i = 0; i < 4; ++i) {
    deep += "/a-folder-with-a-rather-long-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const std::string target = deep + "/SFVORLEX.DAT";
  ASSERT_GT(target.size(), static_cast<size_t>(pc::kMaxDosName));
  ASSERT_EQ(Build(source_, target), questions::kExitOk) << err_.str();
  EXPECT_EQ(ReadFile(target), Built(kSource));

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(questions::RunList(target, out, err), questions::kExitOk) << err.str();
  EXPECT_EQ(out.str(), kSource);
  std::ostringstream checked;
  EXPECT_EQ(questions::RunCheck(target, checked, err), questions::kExitOk);
  EXPECT_EQ(checked.str(), target + ": 2 records\n");
}

TEST_F(QuestionToolTest, AFaultyBuildReportsEveryFaultAndLeavesTheFileAsItWas) {
  WriteFile(target_, "the file a door reads");
  WriteFile(source_, std::string(kSource) + "\nQ: Price in \u20AC?\n1: 1\n2: 2\n3: 3\nA: 5\n");
  EXPECT_EQ(Build(source_, target_), questions::kExitFaults);
  EXPECT_EQ(err_.str(), source_ + ":16: character U+20AC is not in the PC character set\n" +
                            source_ + ":16: question with 3 answers; it needs four, 1: to 4:\n" +
                            source_ + ":20: correct answer \"5\" is not 1, 2, 3 or 4\n" + source_ +
                            ": 3 faults; " + target_ + " not written\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(ReadFile(target_), "the file a door reads");
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"SFVORLEX.DAT", "questions.txt"}));
}

TEST_F(QuestionToolTest, BuildRefusesAFileARunningDoorHolds) {
  WriteFile(target_, "the file a door reads");
  Holder door(folder_, "SFVORLEX.DAT", pc::kAccessRead | pc::kShareDenyWrite);
  ASSERT_TRUE(door.Held());
  EXPECT_EQ(Build(source_, target_), questions::kExitFaults);
  EXPECT_EQ(err_.str(), target_ + " is in use by a running door\n");
  EXPECT_EQ(ReadFile(target_), "the file a door reads");
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"SFVORLEX.DAT", "questions.txt"}));

  door.Release();
  EXPECT_EQ(Build(source_, target_), questions::kExitOk) << err_.str();
  EXPECT_EQ(ReadFile(target_), Built(kSource));
}

TEST_F(QuestionToolTest, ListAndCheckReadWhileADoorHoldsTheFile) {
  ASSERT_EQ(Build(source_, target_), questions::kExitOk);
  Holder door(folder_, "SFVORLEX.DAT", pc::kAccessRead | pc::kShareDenyWrite);
  ASSERT_TRUE(door.Held());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(questions::RunList(target_, out, err), questions::kExitOk) << err.str();
  EXPECT_EQ(out.str(), kSource);
  out.str("");
  EXPECT_EQ(questions::RunCheck(target_, out, err), questions::kExitOk) << err.str();
  EXPECT_EQ(out.str(), target_ + ": 2 records\n");
}

TEST_F(QuestionToolTest, BuildRefusesAReadOnlyFile) {
  WriteFile(target_, "kept");
  ASSERT_EQ(chmod(target_.c_str(), 0444), 0);
  EXPECT_EQ(Build(source_, target_), questions::kExitFaults);
  EXPECT_EQ(err_.str(),
            target_ + ": cannot replace: access denied (a read-only file or a folder?)\n");
  EXPECT_EQ(ReadFile(target_), "kept");
}

TEST_F(QuestionToolTest, BuildNamesWhatItCannotReachOrRead) {
  struct Case {
    std::string source;
    std::string target;
    std::string says;
  };
  const Case cases[] = {
      {folder_ + "/missing.txt", target_,
       folder_ + "/missing.txt: cannot read: No such file or directory\n"},
      {folder_, target_, folder_ + ": cannot read: Is a directory\n"},
      {source_, folder_ + "/no/such/SFVORLEX.DAT",
       folder_ + "/no/such/SFVORLEX.DAT: No such file or directory\n"},
      {source_, folder_ + "/", folder_ + "/: not a file name\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(c.source, c.target), questions::kExitFaults) << c.says;
    EXPECT_EQ(err_.str(), c.says);
  }
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"questions.txt"}));
}

TEST_F(QuestionToolTest, ListAndCheckReportAFileThatIsNotAsBuilt) {
  std::string bytes = Built(kSource);
  bytes[questions::kRecordSize + questions::kCorrectOffset] = '7';
  bytes += "partial";
  WriteFile(target_, bytes);

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(questions::RunCheck(target_, out, err), questions::kExitFaults);
  EXPECT_EQ(out.str(),
            target_ + ": record 1: correct answer 0x37 (\"7\") is not 1, 2, 3 or 4\n" + target_ +
                ": record 2: partial record of 7 bytes at the end (a record is 247), never read\n" +
                target_ + ": 2 records\n");
  EXPECT_EQ(err.str(), "");

  out.str("");
  EXPECT_EQ(questions::RunList(target_, out, err), questions::kExitFaults);
  EXPECT_NE(out.str().find("Q: ;\n1: a\n2: b\n3: c\n4: d\nA: 7\n"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(),
            target_ + ": record 1: correct answer 0x37 (\"7\") is not 1, 2, 3 or 4\n" + target_ +
                ": record 2: partial record of 7 bytes at the end (a record is 247), never read\n" +
                target_ + ": the listing does not build back into the same file\n");
}

// A file another tool wrote, its texts padded with blanks to their fields' width: no fault,
// one note for the whole file, and a listing that builds.
TEST_F(QuestionToolTest, ListAndCheckTakeBlanksPastALengthAsNoFault) {
  auto padded = [](const std::string& text, size_t width) {
    return static_cast<char>(text.size()) + text + std::string(width - text.size(), ' ');
  };
  std::string record = padded("Which suit is red?", 60) + padded("", 60);
  for (const char* answer : {"Spades", "Hearts", "Clubs", "None"}) record += padded(answer, 30);
  record += '2';
  ASSERT_EQ(record.size(), static_cast<size_t>(questions::kRecordSize));
  const std::string note =
      ": 12 fields in 2 records hold bytes past their length, which the door never reads; a "
      "build of its listing writes zeros there\n";
  const std::string listed =
      "Q: Which suit is red?\n1: Spades\n2: Hearts\n3: Clubs\n4: None\nA: 2\n";
  WriteFile(target_, record + record);

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(questions::RunList(target_, out, err), questions::kExitOk);
  EXPECT_EQ(out.str(), listed + "\n" + listed);
  EXPECT_EQ(err.str(), target_ + note);

  out.str("");
  err.str("");
  EXPECT_EQ(questions::RunCheck(target_, out, err), questions::kExitOk);
  EXPECT_EQ(out.str(), target_ + note + target_ + ": 2 records\n");
  EXPECT_EQ(err.str(), "");

  // A real fault in such a file is still one.
  WriteFile(target_, record + record.substr(0, questions::kCorrectOffset) + "9");
  out.str("");
  err.str("");
  EXPECT_EQ(questions::RunList(target_, out, err), questions::kExitFaults);
  EXPECT_EQ(err.str(), target_ + ": record 1: correct answer 0x39 (\"9\") is not 1, 2, 3 or 4\n" +
                           target_ + note + target_ +
                           ": the listing does not build back into the same file\n");
  out.str("");
  EXPECT_EQ(questions::RunCheck(target_, out, err), questions::kExitFaults);
  EXPECT_EQ(out.str(), target_ + ": record 1: correct answer 0x39 (\"9\") is not 1, 2, 3 or 4\n" +
                           target_ + note + target_ + ": 2 records\n");
}

// A source text given where the question file belongs: one line that says so, not a finding
// for each of its "records".
TEST_F(QuestionToolTest, ListAndCheckSayATextIsNotAQuestionFile) {
  const std::string says = target_ +
                           ": not a question file: it is text, and no 247-byte record of it holds "
                           "lengths that fit its fields (a source text becomes a question file "
                           "with \"vorlex-questions build\")\n";
  std::string text;
  for (int i = 0; i < 20; ++i) text += kSource;
  for (const std::string& bytes : {std::string(kSource), text, std::string("Q: x\n")}) {
    SCOPED_TRACE(bytes.size());
    WriteFile(target_, bytes);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(questions::RunCheck(target_, out, err), questions::kExitFaults);
    EXPECT_EQ(out.str(), says);
    EXPECT_EQ(err.str(), "");
    out.str("");
    EXPECT_EQ(questions::RunList(target_, out, err), questions::kExitFaults);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), says);
  }
}

TEST_F(QuestionToolTest, ListAndCheckNameAMissingFile) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(questions::RunList(target_, out, err), questions::kExitFaults);
  EXPECT_EQ(questions::RunCheck(target_, out, err), questions::kExitFaults);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            target_ + ": cannot open: no such file\n" + target_ + ": cannot open: no such file\n");
}

TEST_F(QuestionToolTest, CommandLines) {
  const std::string usage =
      "usage: vorlex-questions build SOURCE -o FILE | list FILE | check FILE\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // before the usage line, which follows every refusal
  };
  const Case cases[] = {
      {{}, questions::kExitUsage, ""},
      {{"bogus"}, questions::kExitUsage, "vorlex-questions: unknown command \"bogus\"\n"},
      {{"--bogus"}, questions::kExitUsage, "vorlex-questions: unknown option \"--bogus\"\n"},
      {{"--help", "list"}, questions::kExitUsage,
       "vorlex-questions: --help takes nothing after it, not \"list\"\n"},
      {{"--version", "-x"}, questions::kExitUsage,
       "vorlex-questions: --version takes nothing after it, not \"-x\"\n"},
      {{"build"}, questions::kExitUsage, "vorlex-questions build: no SOURCE to build from\n"},
      {{"build", source_}, questions::kExitUsage, "vorlex-questions build: no -o FILE to write\n"},
      {{"build", source_, target_}, questions::kExitUsage,
       "vorlex-questions build: one SOURCE only, and \"" + target_ + "\" is a second\n"},
      {{"build", source_, "-x", target_}, questions::kExitUsage,
       "vorlex-questions build: unknown option \"-x\"\n"},
      {{"build", "-o", "-o", target_}, questions::kExitUsage,
       "vorlex-questions build: -o needs the FILE to write after it\n"},
      {{"build", source_, "-o"}, questions::kExitUsage,
       "vorlex-questions build: -o needs the FILE to write after it\n"},
      {{"build", "-o", target_, source_, "-o", target_}, questions::kExitUsage,
       "vorlex-questions build: -o given twice\n"},
      {{"list"}, questions::kExitUsage, "vorlex-questions list: no FILE to list\n"},
      {{"check", target_, source_}, questions::kExitUsage,
       "vorlex-questions check: one FILE only, and \"" + source_ + "\" is a second\n"},
      {{"build", source_, "-o", target_}, questions::kExitOk, ""},
      {{"build", "-o", target_, source_}, questions::kExitOk, ""},
      {{"list", target_}, questions::kExitOk, ""},
      {{"check", target_}, questions::kExitOk, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vorlex-questions"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    const int code = questions::RunTool(static_cast<int>(argv.size()), argv.data(), out, err);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " (" + std::to_string(c.args.size()) + ")");
    EXPECT_EQ(code, c.code) << err.str();
    if (c.code == questions::kExitUsage) {
      EXPECT_EQ(err.str(), c.err + usage);
      EXPECT_EQ(out.str(), "");
    }
  }
}

// The two that answer on standard output and exit 0.
TEST_F(QuestionToolTest, HelpAndVersion) {
  struct Case {
    const char* arg;
    std::string out;
  };
  const Case cases[] = {
      {"--version", std::string("vorlex-questions ") + kVorlexVersion + "\n"},
      {"--help", "usage: vorlex-questions build SOURCE -o FILE | list FILE | check FILE\n"},
      {"-h", "usage: vorlex-questions build SOURCE -o FILE | list FILE | check FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const char* argv[] = {"vorlex-questions", c.arg};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(questions::RunTool(2, argv, out, err), questions::kExitOk);
    EXPECT_EQ(out.str().substr(0, c.out.size()), c.out);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
