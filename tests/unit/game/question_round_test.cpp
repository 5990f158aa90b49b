#include "game/question_round.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "door/timing.h"
#include "tests/unit/door/node_folder.h"

namespace {

using doortest::NodeTest;

constexpr const char* kTitle = ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<";
constexpr const char* kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]?";
const std::string kRule(50, '-');

struct Question {
  std::string line1;
  std::string line2;
  std::string answers[4];
  char correct;
};

// Offsets of the length bytes: line 1, line 2, answers 1 to 4; the correct answer last.
constexpr int kLengthAt[] = {0, 61, 122, 153, 184, 215};
constexpr int kCorrectAt = 246;

std::string Record(const Question& q) {
  std::string bytes(kQuestionRecordSize, '\0');
  const std::string* texts[] = {&q.line1, &q.line2, &q.answers[0], &q.answers[1], &q.answers[2], &q.answers[3]};
  for (int field = 0; field < 6; ++field) {
    bytes[kLengthAt[field]] = static_cast<char>(texts[field]->size());
    bytes.replace(kLengthAt[field] + 1, texts[field]->size(), *texts[field]);
  }
  bytes[kCorrectAt] = q.correct;
  return bytes;
}

Question Numbered(int n, char correct = '2') {
  const std::string tag = std::to_string(n);
  return {"Question " + tag, "second line " + tag, {"one " + tag, "two " + tag, "three " + tag, "four " + tag}, correct};
}

class RoundTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    machine.SetTime(12, 0, 0);
    FreshSession(10);
    machine.onIdle = [this](test::ScriptedMachine& m) { OnIdle(m); };
  }

  // A local caller starting now with the minutes given, answers timing out at once, and no
  // prompts seen yet; each case of a table starts here.
  void FreshSession(int16_t minutes) {
    ResetDoorSession();
    DoorSession.titleLine = kTitle;
    DoorSession.localMode = true;
    DoorSession.minutesAllowed = minutes;
    DoorSession.answerSeconds = 0;
    DoorSession.startSeconds = SecondsSinceMidnight();
    screens.clear();
    promptTimes.clear();
  }

  void OpenQuestions(const std::string& bytes) {
    WriteFile("SFVORLEX.DAT", bytes);
    pc::AssignRecords(DoorSession.questionFile, "SFVORLEX.DAT", kQuestionRecordSize);
    pc::ResetRecords(DoorSession.questionFile);
    ASSERT_EQ(pc::IOResult(), 0);
    DoorSession.lastRecord = static_cast<int16_t>(pc::RecordCount(DoorSession.questionFile) - 1);
    ASSERT_EQ(pc::IOResult(), 0);
  }

  void OpenQuestions(const std::vector<Question>& questions) {
    std::string bytes;
    for (const Question& q : questions) bytes += Record(q);
    OpenQuestions(bytes);
  }

  // Plays the round; at the n-th prompt the n-th character of script is typed, "." lets the
  // answer time out. Past the script's end every answer times out.
  void Play(const std::string& answers) {
    script = answers;
    PlayRound();
  }

  // While an answer prompt waits with nothing typed, each look at the keyboard moves the
  // clock one second.
  void OnIdle(test::ScriptedMachine& m) {
    const bool atPrompt = CursorRowText().rfind(kPrompt, 0) == 0;
    if (!atPrompt) {
      inPrompt = false;
      return;
    }
    if (!inPrompt) {
      inPrompt = true;
      promptTimes.push_back(ElapsedSeconds(DoorSession.startSeconds));
      screens.push_back(ScreenRows());
      const size_t n = promptTimes.size() - 1;
      if (beforeAnswer) beforeAnswer(n);
      answered = n < script.size() && script[n] != '.';
      if (answered) m.Type(std::string(1, script[n]));
      return;
    }
    if (!answered) m.AdvanceSeconds(1);
  }

  // The question's first line as the screen showed it at each prompt.
  std::vector<std::string> QuestionsAsked() const {
    std::vector<std::string> asked;
    for (const auto& rows : screens) {
      auto it = std::find(rows.rbegin(), rows.rend(), "QUESTION:");
      asked.push_back(it == rows.rend() || it == rows.rbegin() ? "" : *(it - 1));
    }
    return asked;
  }

  std::string script;
  bool inPrompt = false;
  bool answered = false;
  std::function<void(size_t)> beforeAnswer;
  std::vector<int32_t> promptTimes;
  std::vector<std::vector<std::string>> screens;
};

TEST(QuestionRecord, IsDecodedFieldByField) {
  const Question q = {"What is the capital", "of France?", {"Berlin", "Paris", "Rome", "Madrid"}, '2'};
  std::string bytes = Record(q);
  bytes[1 + q.line1.size()] = 'Z';  // bytes past a length are not part of the text
  const QuestionRecord decoded = DecodeQuestionRecord(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(decoded.line1, "What is the capital");
  EXPECT_EQ(decoded.line2, "of France?");
  EXPECT_EQ(decoded.answers[0], "Berlin");
  EXPECT_EQ(decoded.answers[1], "Paris");
  EXPECT_EQ(decoded.answers[2], "Rome");
  EXPECT_EQ(decoded.answers[3], "Madrid");
  EXPECT_EQ(decoded.correct, '2');
  EXPECT_EQ(decoded.line1Marker, 'W');
  EXPECT_EQ(decoded.line2Marker, 'o');
}

TEST(QuestionRecord, LengthsBeyondTheirFieldTakeTheWholeFieldOnly) {
  struct Case {
    int field;
    uint8_t length;
    int kept;
  };
  const Case cases[] = {
      {0, 60, 60}, {0, 61, 60}, {0, 255, 60}, {1, 61, 60}, {1, 200, 60},
      {2, 30, 30}, {2, 31, 30}, {3, 255, 30}, {5, 31, 30}, {5, 255, 30},
  };
  const int sizes[] = {60, 60, 30, 30, 30, 30};
  for (const Case& c : cases) {
    std::string bytes(kQuestionRecordSize, '\0');
    for (int f = 0; f < 6; ++f) {
      bytes[kLengthAt[f]] = static_cast<char>(sizes[f]);
      for (int i = 0; i < sizes[f]; ++i) bytes[kLengthAt[f] + 1 + i] = static_cast<char>('a' + f);
    }
    bytes[kLengthAt[c.field]] = static_cast<char>(c.length);
    bytes[kCorrectAt] = '3';
    const QuestionRecord decoded = DecodeQuestionRecord(reinterpret_cast<const uint8_t*>(bytes.data()));
    const PString* texts[] = {&decoded.line1, &decoded.line2, &decoded.answers[0], &decoded.answers[1],
                              &decoded.answers[2], &decoded.answers[3]};
    EXPECT_EQ(texts[c.field]->View(), std::string(c.kept, static_cast<char>('a' + c.field)))
        << "field " << c.field << " length " << int(c.length);
    EXPECT_EQ(decoded.correct, '3');
  }
}

TEST(PadRight, PadsToOneMoreThanTheWidth) {
  struct Case {
    int length;
    int width;
    int padded;
  };
  const Case cases[] = {{0, 35, 36}, {8, 35, 36}, {34, 35, 36}, {35, 35, 36}, {36, 35, 36}, {40, 35, 40}, {3, 0, 3}, {0, 0, 1}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    const PString padded = PadRight(PString(text), c.width);
    EXPECT_EQ(padded.Length(), c.padded) << c.length << " in " << c.width;
    EXPECT_EQ(padded.View().substr(0, c.length), text);
    EXPECT_EQ(padded.View().find_first_not_of(' ', c.length), std::string_view::npos);
  }
}

TEST_F(RoundTest, TheFirstQuestionShowsTheScoreBlockAndTheQuestion) {
  const std::string thirty(30, 'T');
  OpenQuestions({{"How many legs", "has a spider?", {thirty, "Eight", "Six", "Ten"}, '2'}});
  Play("q");
  ASSERT_EQ(screens.size(), 1u);
  const std::vector<std::string> rows = ScreenRows();
  const std::vector<std::string> expected = {
      kTitle,
      "You have been playing 0 minutes with 10 remaining.",
      kRule,
      "RIGHT: 0" + std::string(28, ' ') + "WRONG: 0",
      kRule,
      "",
      "QUESTION:",
      "How many legs",
      "has a spider?",
      "",
      "<1> " + thirty + "  <2> Eight",
      "<3> Six" + std::string(29, ' ') + "<4> Ten",
      "",
      std::string(kPrompt) + " Q",
      "",
      "",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;
  EXPECT_TRUE(DoorSession.quitRequested);
  EXPECT_EQ(DoorSession.rightCount, 0);
  EXPECT_EQ(DoorSession.wrongCount, 0);
  EXPECT_EQ(DoorSession.timeoutCount, 0);
}

// The rows from the first answer's echo up to the next score block.
TEST_F(RoundTest, EachAnswerIsJudged) {
  struct Case {
    char correct;
    std::string answer;
    std::vector<std::string> verdict;
    int right, wrong, timeouts;
  };
  const std::vector<Case> cases = {
      {'2', "2", {"", "You are right!", ""}, 1, 0, 0},
      {'2', "1", {"", "Sorry, you are wrong!", "Correct answer: two 0", ""}, 0, 1, 0},
      {'4', "3", {"", "Sorry, you are wrong!", "Correct answer: four 0", ""}, 0, 1, 0},
      {'2', ".", {"", "Timed Out!", "Correct answer: two 0", ""}, 0, 1, 1},
      {'7', "1", {"", "Sorry, you are wrong!", ""}, 0, 1, 0},
      {'X', "1", {"", "Sorry, you are wrong!", ""}, 0, 1, 0},
      {'0', ".", {"", "Timed Out!", ""}, 0, 1, 1},
      {'\0', ".", {"", "Timed Out!", ""}, 0, 1, 1},
      {'Q', "1", {"", "Sorry, you are wrong!", ""}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    FreshSession(10);
    pc::ResetScreen();
    OpenQuestions({Numbered(0, c.correct)});
    int right = -1, wrong = -1, timeouts = -1;
    beforeAnswer = [&](size_t n) {
      if (n == 1) {
        right = DoorSession.rightCount;
        wrong = DoorSession.wrongCount;
        timeouts = DoorSession.timeoutCount;
      }
    };
    Play(c.answer + "Q");
    const std::string what = std::string("correct ") + c.correct + ", answer " + c.answer;
    ASSERT_EQ(screens.size(), 2u) << what;
    const std::vector<std::string>& rows = screens[1];
    auto echo = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind(kPrompt, 0) == 0; });
    auto next = std::find(echo, rows.end(), std::string(kTitle));
    ASSERT_NE(echo, rows.end()) << what;
    EXPECT_EQ(std::vector<std::string>(echo + 1, next), c.verdict) << what;
    EXPECT_EQ(right, c.right) << what;
    EXPECT_EQ(wrong, c.wrong) << what;
    EXPECT_EQ(timeouts, c.timeouts) << what;
    EXPECT_EQ(rows[std::distance(rows.begin(), next) + 3], "RIGHT: " + std::to_string(c.right) +
                                                                std::string(c.right < 10 ? 28 : 27, ' ') + "WRONG: " +
                                                                std::to_string(c.wrong))
        << what;
    pc::CloseRecords(DoorSession.questionFile);
  }
  beforeAnswer = nullptr;
}

TEST_F(RoundTest, ThirteenTimeoutsInARowEndTheRound) {
  OpenQuestions({Numbered(0)});
  Play("");
  EXPECT_EQ(screens.size(), 13u);
  EXPECT_EQ(DoorSession.timeoutCount, 13);
  EXPECT_EQ(DoorSession.wrongCount, 13);
  EXPECT_EQ(DoorSession.rightCount, 0);
  EXPECT_FALSE(DoorSession.quitRequested);
}

TEST_F(RoundTest, AnyKeyStartsTheTimeoutCountAgain) {
  struct Case {
    std::string answers;
    size_t asked;
    int right, wrong;
  };
  const Case cases[] = {
      {std::string(12, '.') + "1", 26, 0, 26},
      {std::string(12, '.') + "2", 26, 1, 25},
      {std::string(5, '.') + "1" + std::string(11, '.') + "2", 31, 1, 30},
  };
  for (const Case& c : cases) {
    FreshSession(100);
    OpenQuestions({Numbered(0)});
    Play(c.answers);
    EXPECT_EQ(screens.size(), c.asked) << c.answers;
    EXPECT_EQ(DoorSession.timeoutCount, 13) << c.answers;
    EXPECT_EQ(DoorSession.rightCount, c.right) << c.answers;
    EXPECT_EQ(DoorSession.wrongCount, c.wrong) << c.answers;
    pc::CloseRecords(DoorSession.questionFile);
  }
}

TEST_F(RoundTest, WithThreeMinutesQuestionsComeOnlyInTheFirstFiftyNineSeconds) {
  OpenQuestions({Numbered(0)});
  DoorSession.minutesAllowed = 3;
  // The first answer comes at 59 seconds, the second at 60: the third question is not asked,
  // but the answer given at 60 seconds is still judged.
  beforeAnswer = [this](size_t n) {
    machine.SetTime(12, 0, n == 0 ? 59 : 60);
  };
  Play("22");
  ASSERT_EQ(promptTimes.size(), 2u);
  EXPECT_EQ(promptTimes[0], 0);
  EXPECT_EQ(promptTimes[1], 59);
  EXPECT_EQ(DoorSession.rightCount, 2);
  EXPECT_EQ(MinutesLeft(), 2);
}

TEST_F(RoundTest, NoMinutesLeftAsksNothing) {
  const int16_t allowed[] = {-5, 0, 2};
  for (int16_t minutes : allowed) {
    pc::ResetScreen();
    OpenQuestions({Numbered(0)});
    DoorSession.minutesAllowed = minutes;
    Play("1");
    EXPECT_TRUE(screens.empty()) << minutes;
    EXPECT_EQ(ScreenRows()[0], "") << minutes;
    EXPECT_EQ(DoorSession.wrongCount + DoorSession.rightCount, 0) << minutes;
    pc::CloseRecords(DoorSession.questionFile);
  }
}

TEST_F(RoundTest, QuestionLineMarkers) {
  struct Case {
    std::string line1;
    uint8_t length1;
    std::string line2;
    uint8_t length2;
    std::vector<std::string> shown;  // rows between "QUESTION:" and the answers
  };
  const std::vector<Case> cases = {
      {"First line", 10, "Second line", 11, {"First line", "Second line", ""}},
      {"\\hidden", 7, "Shown", 5, {"Shown", ""}},
      {"Shown", 5, "\\hidden", 7, {"Shown", ""}},
      {";not shown", 10, "Shown", 5, {"", "Shown", ""}},
      {"\\", 0, ";", 0, {"", ""}},
      {"Xabc", 0, "Shown", 5, {"", "Shown", ""}},
      {"\\", 0, "\\", 0, {""}},
      {"Cut here", 3, "Shown", 5, {"Cut", "Shown", ""}},
  };
  for (const Case& c : cases) {
    pc::ResetScreen();
    screens.clear();
    promptTimes.clear();
    std::string bytes = Record(Numbered(0));
    for (int field = 0; field < 2; ++field) {
      const std::string& text = field == 0 ? c.line1 : c.line2;
      bytes.replace(kLengthAt[field] + 1, 60, std::string(60, '\0'));
      bytes.replace(kLengthAt[field] + 1, text.size(), text);
      bytes[kLengthAt[field]] = static_cast<char>(field == 0 ? c.length1 : c.length2);
    }
    OpenQuestions(bytes);
    DoorSession.quitRequested = false;
    Play("Q");
    const std::vector<std::string> rows = ScreenRows();
    auto heading = std::find(rows.begin(), rows.end(), "QUESTION:");
    auto answers = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("<1>", 0) == 0; });
    ASSERT_NE(heading, rows.end());
    EXPECT_EQ(std::vector<std::string>(heading + 1, answers), c.shown) << c.line1 << " / " << c.line2;
    pc::CloseRecords(DoorSession.questionFile);
  }
}

TEST_F(RoundTest, TheFileIsWalkedInOrderAndWrapsAtItsEnd) {
  OpenQuestions({Numbered(0), Numbered(1), Numbered(2)});
  Play("1111111Q");
  const std::vector<std::string> asked = QuestionsAsked();
  ASSERT_EQ(asked.size(), 8u);
  const int first = asked[0].back() - '0';
  for (size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(asked[i], "Question " + std::to_string((first + i) % 3)) << "question " << i;
}

TEST_F(RoundTest, AFileOfOneRecordAsksItEveryTime) {
  OpenQuestions({Numbered(5)});
  Play("12.Q");
  const std::vector<std::string> asked = QuestionsAsked();
  EXPECT_EQ(asked, std::vector<std::string>(4, "Question 5"));
  EXPECT_EQ(DoorSession.rightCount, 1);
  EXPECT_EQ(DoorSession.wrongCount, 2);
}

TEST_F(RoundTest, UnreadableRecordsArePassedOver) {
  OpenQuestions({Numbered(0), Numbered(1), Numbered(2)});
  // Another program shortens the file while the door has it open: record 2 is cut.
  std::filesystem::resize_file("SFVORLEX.DAT", 2 * kQuestionRecordSize + 100);
  Play("111111Q");
  const std::vector<std::string> asked = QuestionsAsked();
  ASSERT_EQ(asked.size(), 7u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_NE(asked[i], "Question 2") << "question " << i;
    if (i > 0) {
      EXPECT_NE(asked[i], asked[i - 1]) << "records 0 and 1 take turns";
    }
  }
}

TEST_F(RoundTest, APassThatReadsNoRecordEndsTheRound) {
  OpenQuestions({Numbered(0), Numbered(1), Numbered(2)});
  std::filesystem::resize_file("SFVORLEX.DAT", 0);
  Play("1");
  EXPECT_TRUE(screens.empty());
  EXPECT_EQ(ScreenRows()[0], "");
  EXPECT_EQ(DoorSession.rightCount + DoorSession.wrongCount, 0);
}

TEST_F(RoundTest, AStopKeyHoldsOutputOnlyUntilThePrompt) {
  OpenQuestions({Numbered(0)});
  stopOutput = true;
  Play("Q");
  const std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[0].rfind(kPrompt, 0), 0u) << "the question was held back, the prompt shows: " << rows[0];
  EXPECT_EQ(rows[0], std::string(kPrompt) + " Q");
}

}  // namespace
