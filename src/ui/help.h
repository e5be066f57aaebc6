#pragma once
// The program's help window (Japanese pages built in as resources).
class QWidget;

void ShowHelpContents();
// 1 main window, 2 settings menu, 3 sound dialog, 4 design dialog, 6 about box,
// 7 SoundFont dialog, 8 recording, 9 saving a take under a name.
void ShowHelpContext(int context);
