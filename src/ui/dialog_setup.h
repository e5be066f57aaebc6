#pragma once
// What the program's dialogs share: a fixed frame with a title and a close
// button, the size of their window file, the windows' default font, and
// names for screen readers.
#include <QDialog>
#include <QFont>

#include "ui/translation.h"
#include "ui/x11_frame.h"

enum class DialogLayer { Normal, StaysOnTop };

inline void SetUpFixedDialog(QDialog& dialog, DialogLayer layer)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
        Qt::MSWindowsFixedSizeDialogHint;
    // The settings dialogs stay above the main window while it plays on.
    if (layer == DialogLayer::StaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    dialog.setWindowFlags(flags);
    dialog.setFixedSize(dialog.size());
    // The default font of the program's windows: the proportional Japanese
    // gothic at 12 pixels, the face the controls' places were laid out for.
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    dialog.setFont(font);
    NameControls(dialog);
    KeepDialogFrameFixed(dialog);
}
