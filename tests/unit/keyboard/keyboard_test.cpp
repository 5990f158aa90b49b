// The BIOS keyboard as the door reads it: characters, extended keys as 0 then the scan code,
// and the machine served before every look.

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bios/keyboard.h"
#include "tests/support/scripted_machine.h"

namespace {

// Scan code in the high byte, character in the low byte, as the BIOS queue holds them.
constexpr uint16_t Key(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}

// A machine whose keyboard queue takes whole BIOS keys and which logs what it is asked. A
// wait that never ends is stopped with an exception instead of hanging the test.
class KeyMachine : public test::ScriptedMachine {
 public:
  KeyMachine() {
    pc::ResetKeyboard();
    onServe = [this](test::ScriptedMachine&) { events.push_back("serve"); };
  }
  void Idle() override {
    events.push_back("idle");
    ScriptedMachine::Idle();
  }
  bool KeyWaiting() override {
    if (++looks > kMaxLooks) throw std::runtime_error("the keyboard was polled without end");
    events.push_back("waiting");
    return !keys.empty();
  }
  uint16_t TakeKey() override {
    events.push_back("take");
    uint16_t key = keys.front();
    keys.pop_front();
    return key;
  }

  std::deque<uint16_t> keys;
  std::vector<std::string> events;

 private:
  static constexpr int kMaxLooks = 1000;
  int looks = 0;
};

struct KeyCase {
  const char* name;
  std::vector<uint16_t> keys;
  std::vector<uint8_t> reads;
};

const KeyCase kKeyCases[] = {
    {"Letter", {Key(0x1E, 'a')}, {'a'}},
    {"CtrlC", {Key(0x2E, 3)}, {3}},
    {"Enter", {Key(0x1C, 13)}, {13}},
    {"F1", {Key(pc::kScanF1, 0)}, {0, pc::kScanF1}},
    {"ShiftF1", {Key(pc::kScanShiftF1, 0)}, {0, pc::kScanShiftF1}},
    {"ShiftF9", {Key(pc::kScanShiftF9, 0)}, {0, pc::kScanShiftF9}},
    {"EnhancedArrow", {Key(pc::kScanUp, 0xE0)}, {0, pc::kScanUp}},
    {"EnhancedDelete", {Key(pc::kScanDel, 0xE0)}, {0, pc::kScanDel}},
    {"GlyphE0WithoutScanCode", {Key(0, 0xE0)}, {0xE0}},
    {"GlyphTypedOnKeypad", {Key(0, 0x82)}, {0x82}},
    {"ZeroKey", {Key(0, 0)}, {0, 0}},
    {"Mixed",
     {Key(pc::kScanF1, 0), Key(0x1E, 'a'), Key(pc::kScanShiftF9, 0), Key(0x39, ' ')},
     {0, pc::kScanF1, 'a', 0, pc::kScanShiftF9, ' '}},
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {
 protected:
  KeyMachine machine;
};

TEST_P(KeyTable, ReadsAndPendingScanCodes) {
  const KeyCase& c = GetParam();
  machine.keys.assign(c.keys.begin(), c.keys.end());
  for (size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    ASSERT_TRUE(pc::KeyPressed());  // else ReadKey would wait for ever
    EXPECT_EQ(static_cast<uint8_t>(pc::ReadKey()), c.reads[i]);
  }
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_TRUE(machine.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

class KeyboardTest : public ::testing::Test {
 protected:
  KeyMachine machine;
};

TEST(ScriptedKeyboard, TypingReadsTheSame) {
  test::ScriptedMachine scripted;  // the plain scripted keyboard other tests type on
  pc::ResetKeyboard();
  scripted.Type("q");
  scripted.TypeScan(pc::kScanShiftF1);
  EXPECT_EQ(pc::ReadKey(), 'q');
  EXPECT_EQ(pc::ReadKey(), 0);
  ASSERT_TRUE(pc::KeyPressed());
  EXPECT_EQ(static_cast<uint8_t>(pc::ReadKey()), pc::kScanShiftF1);
  EXPECT_FALSE(pc::KeyPressed());
}

TEST_F(KeyboardTest, KeyPressedLooksWithoutTaking) {
  machine.keys = {Key(0x1E, 'a')};
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(machine.keys.size(), 1u);
  EXPECT_EQ(machine.events, (std::vector<std::string>{"serve", "waiting", "serve", "waiting"}));
}

TEST_F(KeyboardTest, KeyPressedFindingNothingServesThenIdles) {
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(machine.events, (std::vector<std::string>{"serve", "waiting", "idle"}));
}

TEST_F(KeyboardTest, PendingScanCodeNeedsNoMachineKey) {
  machine.keys = {Key(pc::kScanF10, 0), Key(0x1E, 'a')};
  EXPECT_EQ(pc::ReadKey(), 0);
  machine.events.clear();
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(static_cast<uint8_t>(pc::ReadKey()), pc::kScanF10);
  EXPECT_EQ(machine.events, (std::vector<std::string>{"serve", "serve"}));
  EXPECT_EQ(machine.keys.size(), 1u);
}

TEST_F(KeyboardTest, ReadKeyWaitsServingAndIdlingUntilAKeyComes) {
  machine.onIdle = [this](test::ScriptedMachine&) {
    if (machine.idleCalls == 3) machine.keys.push_back(Key(0x10, 'q'));
  };
  EXPECT_EQ(pc::ReadKey(), 'q');
  EXPECT_EQ(machine.idleCalls, 3);
  ASSERT_FALSE(machine.events.empty());
  EXPECT_EQ(machine.events.back(), "take");
  for (size_t i = 0; i < machine.events.size(); ++i) {
    if (machine.events[i] != "waiting") continue;
    SCOPED_TRACE("event " + std::to_string(i));
    ASSERT_GT(i, 0u);
    EXPECT_EQ(machine.events[i - 1], "serve");
  }
}

TEST_F(KeyboardTest, ResetForgetsAPendingScanCode) {
  machine.keys = {Key(pc::kScanF1, 0)};
  EXPECT_EQ(pc::ReadKey(), 0);
  pc::ResetKeyboard();
  EXPECT_FALSE(pc::KeyPressed());
}

}  // namespace
