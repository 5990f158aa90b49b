#include "platform/bios/key_queue.h"
#include "platform/host/key_decode.h"

#include <curses.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "platform/bios/keyboard.h"
#include "platform/host/terminal_input.h"

namespace {

constexpr uint16_t Extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t Key(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}

constexpr uint16_t kDropped = 0;
constexpr uint16_t kEnter = Key(0x1C, 13);
constexpr uint16_t kBackspace = Key(0x0E, 8);

struct KeyCase {
  const char* name;
  bool isKeyCode;
  uint32_t value;
  uint16_t expected;
};

const KeyCase kKeyCases[] = {
    {"F1", true, KEY_F(1), Extended(pc::kScanF1)},
    {"F5", true, KEY_F(5), Extended(0x3F)},
    {"F10", true, KEY_F(10), Extended(pc::kScanF10)},
    {"F11 (no such BIOS key)", true, KEY_F(11), kDropped},
    {"F12 (no such BIOS key)", true, KEY_F(12), kDropped},
    {"Shift-F1", true, KEY_F(13), Extended(pc::kScanShiftF1)},
    {"Shift-F2", true, KEY_F(14), Extended(0x55)},
    {"Shift-F9", true, KEY_F(21), Extended(pc::kScanShiftF9)},
    {"Shift-F10", true, KEY_F(22), Extended(pc::kScanShiftF10)},
    {"Shift-F11", true, KEY_F(23), kDropped},
    {"Ctrl-F1", true, KEY_F(25), kDropped},
    {"Up", true, KEY_UP, Extended(pc::kScanUp)},
    {"Down", true, KEY_DOWN, Extended(pc::kScanDown)},
    {"Left", true, KEY_LEFT, Extended(pc::kScanLeft)},
    {"Right", true, KEY_RIGHT, Extended(pc::kScanRight)},
    {"Home", true, KEY_HOME, Extended(pc::kScanHome)},
    {"End", true, KEY_END, Extended(pc::kScanEnd)},
    {"PgUp", true, KEY_PPAGE, Extended(pc::kScanPgUp)},
    {"PgDn", true, KEY_NPAGE, Extended(pc::kScanPgDn)},
    {"Ins", true, KEY_IC, Extended(pc::kScanIns)},
    {"Del", true, KEY_DC, Extended(pc::kScanDel)},
    {"keypad Home", true, KEY_A1, Extended(pc::kScanHome)},
    {"keypad PgDn", true, KEY_C3, Extended(pc::kScanPgDn)},
    {"keypad centre", true, KEY_B2, kDropped},
    {"Backspace key", true, KEY_BACKSPACE, kBackspace},
    {"keypad Enter", true, KEY_ENTER, kEnter},
    {"mouse", true, KEY_MOUSE, kDropped},
    {"a", false, 'a', Key(0, 'a')},
    {"Q", false, 'Q', Key(0, 'Q')},
    {"5", false, '5', Key(0, '5')},
    {"space", false, ' ', Key(0, ' ')},
    {"Enter", false, 13, kEnter},
    {"Esc", false, 27, Key(0x01, 27)},
    {"Backspace as ^H", false, 8, kBackspace},
    {"Backspace as DEL", false, 0x7F, kBackspace},
    {"Tab", false, 9, Key(0x0F, 9)},
    {"Ctrl-C", false, 3, Key(0, 3)},
    {"Ctrl-K", false, 11, Key(0, 11)},
    {"Ctrl-@", false, 0, Extended(0x03)},
    {"e acute", false, 0xE9, Key(0, 0x82)},
    {"light shade", false, 0x2591, Key(0, 0xB0)},
    {"box corner", false, 0x250C, Key(0, 0xDA)},
    {"alpha", false, 0x03B1, Key(0, 0xE0)},
    {"smiley glyph", false, 0x263A, Key(0, 0x01)},
    {"euro (not in CP437)", false, 0x20AC, kDropped},
    {"CJK (not in CP437)", false, 0x4E2D, kDropped},
    {"C1 control", false, 0x85, kDropped},
};

TEST(BiosKeyFor, MapsTerminalKeysToBiosKeys) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::BiosKeyFor(c.isKeyCode, c.value), c.expected);
  }
}

TEST(KeyQueue, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
  pc::KeyQueue queue;
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Pop(), 0);
  uint16_t next = 1;
  uint16_t expected = 1;
  // Three rounds of filling part-way and draining move the head past the end.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < pc::KeyQueue::kCapacity - 5; ++i) ASSERT_TRUE(queue.Push(next++));
    for (int i = 0; i < pc::KeyQueue::kCapacity - 5; ++i) ASSERT_EQ(queue.Pop(), expected++);
    EXPECT_TRUE(queue.Empty());
  }
  for (int i = 0; i < pc::KeyQueue::kCapacity; ++i) ASSERT_TRUE(queue.Push(next++));
  EXPECT_TRUE(queue.Full());
  EXPECT_FALSE(queue.Push(0xFFFF));
  for (int i = 0; i < pc::KeyQueue::kCapacity; ++i) ASSERT_EQ(queue.Pop(), expected++);
  EXPECT_TRUE(queue.Empty());
}

// The bytes terminals really send, through the terminal library set up as the machine sets
// it up, on a pseudo-terminal.
struct SequenceCase {
  const char* term;
  const char* name;
  const char* bytes;
  uint16_t expected;
};

const SequenceCase kSequenceCases[] = {
    {"tmux-256color", "Shift-F1", "\033[1;2P", Extended(pc::kScanShiftF1)},
    {"tmux-256color", "Shift-F9", "\033[20;2~", Extended(pc::kScanShiftF9)},
    {"tmux-256color", "F1", "\033OP", Extended(pc::kScanF1)},
    {"tmux-256color", "F10", "\033[21~", Extended(pc::kScanF10)},
    {"tmux-256color", "Up", "\033OA", Extended(pc::kScanUp)},
    {"tmux-256color", "Home", "\033[1~", Extended(pc::kScanHome)},
    {"tmux-256color", "PgDn", "\033[6~", Extended(pc::kScanPgDn)},
    {"tmux-256color", "Del", "\033[3~", Extended(pc::kScanDel)},
    {"tmux-256color", "Backspace", "\x7f", kBackspace},
    {"tmux-256color", "Enter", "\r", kEnter},
    {"tmux-256color", "Ctrl-C", "\x03", Key(0, 3)},
    {"tmux-256color", "e acute in UTF-8", "\xc3\xa9", Key(0, 0x82)},
    {"xterm-256color", "Shift-F1", "\033[1;2P", Extended(pc::kScanShiftF1)},
    {"xterm-256color", "Shift-F9", "\033[20;2~", Extended(pc::kScanShiftF9)},
    {"xterm-256color", "Shift-F10", "\033[21;2~", Extended(pc::kScanShiftF10)},
    {"xterm-256color", "F1", "\033OP", Extended(pc::kScanF1)},
    {"xterm-256color", "Up", "\033OA", Extended(pc::kScanUp)},
    {"xterm-256color", "Home", "\033OH", Extended(pc::kScanHome)},
    {"xterm-256color", "End", "\033OF", Extended(pc::kScanEnd)},
    {"xterm-256color", "Ins", "\033[2~", Extended(pc::kScanIns)},
    {"xterm-256color", "PgUp", "\033[5~", Extended(pc::kScanPgUp)},
    {"xterm-256color", "box glyph in UTF-8", "\xe2\x94\x8c", Key(0, 0xDA)},
};

TEST(TerminalKeys, SequencesOfRealTerminalsReadAsBiosKeys) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  for (const SequenceCase& c : kSequenceCases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.name);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    FILE* terminal = fdopen(slave, "r+");
    ASSERT_NE(terminal, nullptr);
    screen* started = pc::StartTerminal(terminal, c.term);
    ASSERT_NE(started, nullptr) << "terminfo entry missing";

    std::string bytes = c.bytes;
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    uint16_t key = 0;
    EXPECT_EQ(pc::NextTerminalKey(key), pc::TerminalRead::kKey);
    EXPECT_EQ(key, c.expected);
    uint16_t extra = 0;
    EXPECT_EQ(pc::NextTerminalKey(extra), pc::TerminalRead::kNothing) << "left over: " << extra;

    endwin();
    delscreen(started);
    std::fclose(terminal);
    close(master);
  }
}

}  // namespace
