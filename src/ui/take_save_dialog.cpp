/*
 * Runs the Save As dialog of a take in a loop until it has a path and format to hand back, or the
 * user cancels. The type filter drives the rest: its row picks the format, the format the
 * extension, and the extension shapes the proposed name. An accepted name first gets its final
 * extension, then is tested against the take files, then against the files that exist; a refusal
 * at either test runs the same dialog again.
 */
#include "ui/take_save_dialog.h"

#include "capture/files.h"
#include "ui/error_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>
#include <array>
#include <string>

using capture::ExportFormat;

QString TakeFileKeptText(const QString& path)
{
    // A free function has no tr() of its own, so the context is spelled out; a translation is
    // found only under that same context.
    return QCoreApplication::translate("TakeController",
                                       "「%1」は録音のファイルです。置き換えずに残します。別の名前で保存してください。")
        .arg(ShownPath(path));
}

std::optional<TakeSaveChoice> AskTakeSave(QWidget* parent, const QString& folder, const QString& own,
                                          const std::function<bool(const QString&)>& isTakeFile,
                                          const std::function<void(const QString&)>& showError)
{
    // Same order as formats below: a filter's row serves as the index there.
    const QStringList filters{QStringLiteral("MIDI (*.mid)"), QStringLiteral("WAV (*.wav)"),
                              QStringLiteral("FLAC (*.flac)"), QStringLiteral("Ogg Vorbis (*.ogg)")};
    constexpr std::array<ExportFormat, 4> formats{ExportFormat::Midi, ExportFormat::Wav, ExportFormat::Flac,
                                                  ExportFormat::Ogg};
    // The + 1 steps over the dot that ExtensionOf's text begins with; proposal puts it back. Row
    // -1, a filter not in the list, counts as the first.
    auto suffixOf = [&](qsizetype index) {
        return QString::fromLatin1(
            capture::ExtensionOf(formats[static_cast<std::size_t>(std::max<qsizetype>(index, 0))]) + 1);
    };
    QDir().mkpath(folder);
    // The take's own name with the chosen type's extension, or the first of
    // its "-2", "-3" ... names that is free: Enter alone never replaces a file.
    auto proposal = [&](const QString& suffix) {
        const std::string base = own.toStdString();
        const std::string extension = (QLatin1Char('.') + suffix).toStdString();
        QString name = QString::fromStdString(capture::NumberedName(base, 1, extension));
        // With the plain name and "-2" taken, "-3" is proposed. The search ends at "-9999", free
        // or not; the question before replacing still follows.
        for (int n = 2; QFileInfo::exists(folder + QLatin1Char('/') + name) && n < 10000; ++n)
            name = QString::fromStdString(capture::NumberedName(base, n, extension));
        return name;
    };

    QFileDialog dialog(parent->window(), QCoreApplication::translate("TakeController", "名前を付けて保存"));
    dialog.setObjectName(QStringLiteral("TakeSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDirectory(folder);
    // The question whether to replace a file is asked here, once the name
    // has its final extension: the dialog would ask about the name typed.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(proposal(suffixOf(0)));
    // The handler refers to this function's locals; dialog is declared after them and so is
    // destroyed first.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        const QString suffix = suffixOf(filters.indexOf(filter));
        // The proposed name follows the type; a name the user typed keeps its
        // stem and takes the new type's extension.
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QString typed = edit->text();
            // A typed "song.wav" switched to FLAC loses its last three letters and becomes
            // "song.flac". A typed name without a known export extension stays as it is.
            const QFileInfo info(typed);
            if (typed.isEmpty() || typed == proposal(info.suffix()) || typed.startsWith(own))
                edit->setText(proposal(suffix));
            else if (capture::FormatOfPath(typed.toStdString()))
                edit->setText(typed.left(typed.size() - info.suffix().size()) + suffix);
        }
    });
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        const auto index = filters.indexOf(dialog.selectedNameFilter());
        const ExportFormat chosen = formats[static_cast<std::size_t>(index >= 0 ? index : 0)];
        // capture takes the path as bytes in the file system's encoding; it is decoded again so
        // that both tests below see the name with its final extension.
        std::string target = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
        capture::ResolveExport(target, chosen);
        const QString path = QFile::decodeName(QByteArray::fromStdString(target));
        if (isTakeFile(path)) {
            showError(TakeFileKeptText(path));
            continue;
        }
        if (QFileInfo::exists(path) &&
            QMessageBox::question(parent->window(), QStringLiteral("Aurelo"),
                                  QCoreApplication::translate("TakeController", "「%1」は既にあります。置き換えますか?")
                                      .arg(ShownPath(path)),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            continue;
        return TakeSaveChoice{path, chosen};
    }
}
