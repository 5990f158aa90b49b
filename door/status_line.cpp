#include "door/status_line.h"

#include "platform/bios/console.h"
#include "platform/dos/pstring.h"
#include "state/door_session.h"

namespace {

constexpr int kStatusRow = pc::kScreenRows;
constexpr int kLastTextRow = pc::kScreenRows - 1;

constexpr int kUserColumn = 1;
constexpr int kNameColumn = 7;
constexpr int kSecurityColumn = 40;
constexpr int kLevelColumn = 50;
constexpr int kBaudColumn = 60;
constexpr int kRateColumn = 66;

// The status window is one row high, so every text stands on its row 1.
void WriteAt(int column, const PString& text) {
  pc::GotoXY(column, 1);
  pc::CrtWrite(text.View());
}

}  // namespace

bool HasColourDisplay() {
  int driver = 0;
  int mode = 0;
  pc::DetectGraph(driver, mode);
  return driver != pc::kGraphNotDetected && mode != pc::kGraphNotDetected;
}

void DrawStatusLine() {
  pc::TextBackground(pc::kBlue);
  if (DoorSession.firstNumber >= 0) {
    const int column = pc::WhereX();
    const int row = pc::WhereY();
    pc::Window(1, kStatusRow, pc::kScreenColumns, kStatusRow);
    pc::TextColor(pc::kWhite);
    pc::ClrScr();
    WriteAt(kUserColumn, "User:");
    WriteAt(kSecurityColumn, "Security:");
    WriteAt(kBaudColumn, "Baud:");
    pc::TextColor(HasColourDisplay() ? pc::kYellow : pc::kLightGrey);
    WriteAt(kNameColumn, DoorSession.callerName);
    WriteAt(kLevelColumn, PString::FromInt(DoorSession.securityLevel));
    WriteAt(kRateColumn, DoorSession.localMode ? PString("N/A") : PString::FromInt(DoorSession.baudRate));
    pc::Window(1, 1, pc::kScreenColumns, kLastTextRow);
    // A row of 0 lies outside the window: the move is refused and the cursor stays home.
    pc::GotoXY(column, row - 1);
  }
  if (!DoorSession.ansiEnabled) pc::TextColor(pc::kLightGrey);
  pc::TextBackground(pc::kBlack);
}
