#include "door/node_report.h"

#include "door/timing.h"
#include "platform/pc/sysop.h"
#include "state/door_session.h"

void ReportNode() {
  pc::NodeReport report;
  report.caller = DoorSession.callerName.View();
  report.drop = DoorSession.dropKind.View();
  report.minutesLeft = MinutesLeft();
  report.comPort = DoorSession.remote ? DoorSession.comPort : 0;
  pc::PublishNode(report);
}
