#pragma once
// The fixed dialog frame on X11 window managers that decide the frame's
// buttons by the window's type alone.
class QWidget;

// Openbox offers minimise and maximise on every dialog whatever the program
// asks (it reads the Motif hints only for the border and title); it takes
// them away only from windows typed as toolbars. Under openbox the window is
// typed so at each showing, before it is mapped; everywhere else nothing changes.
void KeepDialogFrameFixed(QWidget& dialog);
