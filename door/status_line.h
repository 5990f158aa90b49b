#pragma once
// The sysop's status line on screen row 25.

void DrawStatusLine();
bool HasColourDisplay();
