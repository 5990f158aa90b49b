#pragma once
// The visit as the node publishes it for the sysop's "who is on": the caller, the kind of
// drop file and the minutes left, at the start and at every question.

void ReportNode();
