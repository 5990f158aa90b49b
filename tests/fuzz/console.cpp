// The console as outside bytes reach it: caller and file bytes through DOS display output
// and its ANSI driver, mixed with the window calls the door makes. After every step the
// cursor is on the screen, the window calls keep to the window, and every row that changed
// is reported dirty to the renderer.

#include "platform/bios/console.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr int kMaxRun = 96;
// Coordinates a little past every edge, so that refused ones are tried too.
constexpr int kBeyond = 2;

struct Rect {
  int left = 1;
  int top = 1;
  int right = pc::kScreenColumns;
  int bottom = pc::kScreenRows;
};

struct Snapshot {
  pc::Cell cells[pc::kScreenRows][pc::kScreenColumns];
};

bool SameCell(const pc::Cell& a, const pc::Cell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

void Take(Snapshot& snapshot) {
  for (int row = 1; row <= pc::kScreenRows; ++row)
    for (int column = 1; column <= pc::kScreenColumns; ++column)
      snapshot.cells[row - 1][column - 1] = pc::ScreenCell(row, column);
}

bool Inside(const Rect& window, int row, int column) {
  return row >= window.top && row <= window.bottom && column >= window.left &&
         column <= window.right;
}

void CheckCursorOnScreen() {
  FUZZ_CHECK(pc::CursorScreenRow() >= 1 && pc::CursorScreenRow() <= pc::kScreenRows);
  FUZZ_CHECK(pc::CursorScreenColumn() >= 1 && pc::CursorScreenColumn() <= pc::kScreenColumns);
}

void CheckCursorInWindow(const Rect& window) {
  FUZZ_CHECK(Inside(window, pc::CursorScreenRow(), pc::CursorScreenColumn()));
  FUZZ_CHECK(pc::WhereX() == pc::CursorScreenColumn() - window.left + 1);
  FUZZ_CHECK(pc::WhereY() == pc::CursorScreenRow() - window.top + 1);
}

// The screen as the last step left it.
Snapshot shown;

// Every changed row is dirty; with windowOnly, nothing outside the window changed.
void CheckChanges(uint32_t dirty, const Rect* windowOnly) {
  Snapshot now;
  Take(now);
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    for (int column = 1; column <= pc::kScreenColumns; ++column) {
      if (SameCell(shown.cells[row - 1][column - 1], now.cells[row - 1][column - 1])) continue;
      FUZZ_CHECK((dirty & (1u << (row - 1))) != 0);
      if (windowOnly != nullptr) FUZZ_CHECK(Inside(*windowOnly, row, column));
    }
  }
  shown = now;
}

void CheckOutsideReadsBlank() {
  const pc::Cell blank;
  for (int row = -kBeyond; row <= pc::kScreenRows + kBeyond; ++row) {
    for (int column = -kBeyond; column <= pc::kScreenColumns + kBeyond; ++column) {
      if (row >= 1 && row <= pc::kScreenRows && column >= 1 && column <= pc::kScreenColumns)
        continue;
      FUZZ_CHECK(SameCell(pc::ScreenCell(row, column), blank));
    }
  }
}

std::string Text(FuzzedDataProvider& input) {
  const size_t length = input.ConsumeIntegralInRange<size_t>(0, kMaxRun);
  std::vector<char> bytes = input.ConsumeBytes<char>(length);
  return std::string(bytes.begin(), bytes.end());
}

enum Step : uint8_t {
  kDisplay,
  kWindow,
  kWrite,
  kLineEnd,
  kGoto,
  kClear,
  kAttribute,
  kColour,
  kBackground,
  kStepCount,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::ScriptedMachine machine;
  FuzzedDataProvider input(data, size);
  Rect window;
  Take(shown);

  while (input.remaining_bytes() > 0) {
    const auto step = static_cast<Step>(input.ConsumeIntegralInRange<int>(0, kStepCount - 1));
    pc::TakeDirtyRows();
    const int row = pc::CursorScreenRow();
    const int column = pc::CursorScreenColumn();

    switch (step) {
      case kDisplay: {
        for (char c : Text(input)) pc::DosDisplayChar(c);
        CheckChanges(pc::TakeDirtyRows(), nullptr);
        break;
      }
      case kWindow: {
        Rect asked;
        asked.left = input.ConsumeIntegralInRange<int>(-kBeyond, pc::kScreenColumns + kBeyond);
        asked.top = input.ConsumeIntegralInRange<int>(-kBeyond, pc::kScreenRows + kBeyond);
        asked.right = input.ConsumeIntegralInRange<int>(-kBeyond, pc::kScreenColumns + kBeyond);
        asked.bottom = input.ConsumeIntegralInRange<int>(-kBeyond, pc::kScreenRows + kBeyond);
        pc::Window(asked.left, asked.top, asked.right, asked.bottom);
        const bool accepted = asked.left >= 1 && asked.top >= 1 &&
                              asked.right <= pc::kScreenColumns &&
                              asked.bottom <= pc::kScreenRows && asked.left <= asked.right &&
                              asked.top <= asked.bottom;
        if (accepted) {
          window = asked;
          FUZZ_CHECK(pc::CursorScreenRow() == window.top &&
                     pc::CursorScreenColumn() == window.left);
        } else {
          FUZZ_CHECK(pc::CursorScreenRow() == row && pc::CursorScreenColumn() == column);
        }
        CheckChanges(0, &window);
        break;
      }
      case kWrite: {
        pc::CrtWrite(Text(input));
        CheckChanges(pc::TakeDirtyRows(), &window);
        CheckCursorInWindow(window);
        break;
      }
      case kLineEnd: {
        pc::CrtLineEnd();
        CheckChanges(pc::TakeDirtyRows(), &window);
        CheckCursorInWindow(window);
        FUZZ_CHECK(pc::WhereX() == 1);
        break;
      }
      case kGoto: {
        const int x = input.ConsumeIntegralInRange<int>(-kBeyond, pc::kScreenColumns + kBeyond);
        const int y = input.ConsumeIntegralInRange<int>(-kBeyond, pc::kScreenRows + kBeyond);
        pc::GotoXY(x, y);
        const bool inside = x >= 1 && y >= 1 && x <= window.right - window.left + 1 &&
                            y <= window.bottom - window.top + 1;
        if (inside) {
          FUZZ_CHECK(pc::WhereX() == x && pc::WhereY() == y);
        } else {
          FUZZ_CHECK(pc::CursorScreenRow() == row && pc::CursorScreenColumn() == column);
        }
        CheckChanges(0, &window);
        break;
      }
      case kClear: {
        pc::ClrScr();
        CheckChanges(pc::TakeDirtyRows(), &window);
        FUZZ_CHECK(pc::WhereX() == 1 && pc::WhereY() == 1);
        break;
      }
      case kAttribute:
        pc::SetTextAttr(input.ConsumeIntegral<uint8_t>());
        break;
      case kColour:
        pc::TextColor(input.ConsumeIntegral<uint8_t>());
        break;
      case kBackground:
        pc::TextBackground(input.ConsumeIntegral<uint8_t>());
        break;
      case kStepCount:
        break;
    }
    CheckCursorOnScreen();
  }
  CheckOutsideReadsBlank();
  return 0;
}
