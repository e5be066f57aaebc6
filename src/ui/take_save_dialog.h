#pragma once
// The Save As dialog of a take: the takes folder, the take's own name (or its
// first free "-2", "-3" ... name) with the chosen type's extension, a take file
// refused, the question before a file is replaced.
#include "capture/audio_export.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct TakeSaveChoice {
    QString path; // with the extension of its format
    capture::ExportFormat format = capture::ExportFormat::Midi;
};

// Modal over parent's window. isTakeFile: a file that no export may replace
// (the dialog says so through showError and asks again). Nothing when the
// user cancels.
std::optional<TakeSaveChoice> AskTakeSave(QWidget* parent, const QString& folder, const QString& ownName,
                                          const std::function<bool(const QString&)>& isTakeFile,
                                          const std::function<void(const QString&)>& showError);

// What is said when a take file would be replaced.
QString TakeFileKeptText(const QString& path);
