#include "ui/take_controller.h"

#include "capture/files.h"
#include "capture/journal.h"
#include "capture/midi_file.h"
#include "devices/synth_sound.h"
#include "engine/instrument.h"
#include "ui/error_text.h"
#include "ui/notice.h"
#include "ui/take_save_dialog.h"
#include "capture/take_tap.h"

#include <QEventLoop>
#include <QPushButton>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDesktopServices>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <utility>

using capture::ExportFormat;
using capture::TakeTime;

namespace {

// The instrument's clock counts in ns.
TakeTime Micros(std::int64_t ns) { return (ns + 500) / 1000; }
// How often the elapsed time is looked at; the journal syncs every fourth look.
constexpr int kTickerMs = 250;
constexpr int kSyncEvery = 4;

QString Elapsed(qint64 ms)
{
    // Part seconds are cut off, not rounded: 3599999 ms gives s = 3599 and "59:59", 3725000 ms
    // gives "1:02:05".
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The sentence for the error being handled. Call only inside a catch block.
QString CurrentErrorText() { return ErrorText(CurrentError()); }

} // namespace

TakeController::TakeController(QWidget* client, Instrument& instrument, TakeTap& tap, ErrorDisplay showError)
    : client_(client)
    , instrument_(instrument)
    , tap_(tap)
    , showError_(std::move(showError))
    , ticker_(new QTimer(this))
    , notice_(new Notice(client, Notice::Place::Bottom))
    , export_(std::make_unique<TakeExport>(client))
{
    // Named for the report of what held the window's thread.
    ticker_->setObjectName(QStringLiteral("takeTicker"));
    ticker_->setInterval(kTickerMs);
    connect(ticker_, &QTimer::timeout, this, [this, n = 0]() mutable {
        if (!Recording())
            return;
        if (++n % kSyncEvery == 0 && journal_)
            journal_->Sync();
        if (journal_ && journal_->Failed() && !journalFailureShown_) {
            // A full disk or a file-size limit: the take goes on in memory.
            journalFailureShown_ = true;
            ShowNotice(
                QCoreApplication::translate("TakeController",
                                            "録音の控えを書けません。録音は続けますが、異常終了すると失われます: %1")
                    .arg(ErrorText(Error{ErrorCode::FileNotWritable, journal_->Path(), journal_->ErrorNumber(), {}})));
        }
        // Only the indicator's corner is painted again, and only when its text
        // changes. The text is settled here, not in the paint: the bars' own
        // repaints also run the paint, clipped away from the corner.
        const QString text = Elapsed(elapsed_.elapsed());
        if (text != lastIndicator_) {
            lastIndicator_ = text;
            client_->update(IndicatorRect());
        }
    });

    notice_->setObjectName(QStringLiteral("TakeNotice"));
    OpenFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    connect(export_.get(), &TakeExport::Finished, this, &TakeController::ExportFinished);
}

TakeController::~TakeController()
{
    tap_.SetListener({});
    instrument_.TempoChanged = {};
    // A render still running is cancelled and waited for.
    export_.reset();
}

std::string TakeController::FolderBytes() { return capture::TakesFolder(); }

// Folder names are bytes on disk. They pass through decodeName and encodeName, not a plain UTF-8
// conversion, so that both forms name the same folder.
QString TakeController::Folder() { return QFile::decodeName(QByteArray::fromStdString(FolderBytes())); }

TakeTime TakeController::Now() const { return Micros(instrument_.Clock.NowNs()); }

bool TakeController::Recording() const { return recorder_.Recording(); }
bool TakeController::HasTake() const { return hasTake_; }

void TakeController::RecoverJournals()
{
    std::vector<Error> errors;
    std::vector<std::string> skipped;
    auto made = capture::RecoverJournals(FolderBytes(), &errors, &skipped);
    // Takes a session's end could keep nowhere else (also where earlier
    // versions kept them).
    for (const QString& spareFolder : {SpareJournalFolder(), EarlierSpareJournalFolder()}) {
        if (!QFileInfo::exists(spareFolder))
            continue;
        const auto spare = capture::RecoverJournals(spareFolder.toStdString(), &errors, &skipped, FolderBytes());
        made.insert(made.end(), spare.begin(), spare.end());
    }
    // Somebody else's files (or a pipe, a folder, a link) under a journal's
    // name: left alone, and said where only a curious user looks.
    for (const std::string& line : skipped)
        std::fprintf(stderr, "aurelo: not recovered: %s\n", line.c_str());
    QStringList lines;
    if (!made.empty())
        lines << QCoreApplication::translate("TakeController", "終了しなかった録音を %1 件、ファイルに戻しました: %2")
                     .arg(made.size())
                     .arg(QStringLiteral("%1"));
    for (const Error& error : errors)
        lines << QCoreApplication::translate("TakeController",
                                             "戻せなかった録音があります (次の起動でもう一度試します): %1")
                     .arg(ErrorText(error));
    if (!lines.isEmpty())
        ShowNotice(lines.join(QLatin1Char(' ')), made.empty() ? QString() : Folder(),
                   made.empty() ? QString() : Folder());
}

void TakeController::Toggle()
{
    if (Recording())
        Stop();
    else
        Start();
}

void TakeController::Start()
{
    if (Recording())
        return;
    // The setup in force, as the port remembers it.
    std::array<capture::ChannelSetup, 2> setup{};
    if (const TMidiPort* port = instrument_.MidiPort.get()) {
        for (int c = 0; c < 2; ++c)
            setup[c] = capture::ChannelSetup{port->ChanProgram[c], port->ChanVolume[c] & 0x7F, port->ChanPan[c] & 0x7F};
    }
    const std::int64_t wallClock = std::time(nullptr);
    // Syncs come from the ticker, once a second, never inside a tick.
    journal_.reset();
    try {
        journal_ =
            std::make_unique<capture::TakeJournal>(FolderBytes(), wallClock, std::numeric_limits<TakeTime>::max());
    } catch (...) {
        // The take is still kept in memory and saved at the stop if the folder
        // allows by then; 名前を付けて保存 can put it elsewhere.
        ShowNotice(QCoreApplication::translate("TakeController",
                                               "録音の控えを書けません。録音は続けますが、異常終了すると失われます: %1")
                       .arg(CurrentErrorText()));
    }
    capture::TakeRecorder::Listener listener;
    if (journal_)
        listener = [j = journal_.get()](const capture::TakeEvent& e) { j->Append(e); };
    // The origin is the even tick at or before now: note-ons then fall on
    // sixteenths of the tempo (100 ms at 150 BPM).
    const tempo::TickClock& clock = instrument_.Clock;
    const bool odd = (instrument_.Field.field_prm.TickCount & 1u) != 0;
    const TakeTime origin = Micros(odd ? clock.PreviousNs() : clock.NowNs());
    journalFailureShown_ = false;
    ownName_.clear();
    unsaved_ = false;
    recorder_.Start(origin, wallClock, setup, std::move(listener));
    // The tempo the take was played at, and each change from the tick it began.
    recorder_.SetTempo(origin, odd ? clock.TempoBefore() : clock.TempoNow());
    if (odd && clock.TempoBefore() != clock.TempoNow())
        recorder_.SetTempo(Now(), clock.TempoNow());
    instrument_.TempoChanged = [this](std::int64_t ns, int bpm) { recorder_.SetTempo(Micros(ns), bpm); };
    tap_.SetListener([this](std::uint32_t word) { recorder_.Add(Now(), word); });
    hasTake_ = true;
    elapsed_.start();
    lastIndicator_ = Elapsed(0);
    ticker_->start();
    client_->update(IndicatorRect());
    emit StateChanged();
}

QString TakeController::Stop()
{
    if (!Recording())
        return {};
    tap_.SetListener({});
    instrument_.TempoChanged = {};
    recorder_.Stop(Now());
    ticker_->stop();
    client_->update(IndicatorRect());
    QString written;
    const QString folder = Folder();
    try {
        written = QFile::decodeName(QByteArray::fromStdString(capture::SaveTake(recorder_.Current(), FolderBytes())));
        ownName_ = QFileInfo(written).completeBaseName();
        unsaved_ = false;
        if (journal_)
            journal_->Remove();
        ShowNotice(QCoreApplication::translate("TakeController", "録音を保存しました: %1"), written, folder);
    } catch (...) {
        ShowError(QCoreApplication::translate("TakeController",
                                              "録音を「%1」に保存できませんでした。\n%2\n"
                                              "録音は消えていません。名前を付けて保存で別の場所に保存できます。")
                      .arg(ShownPath(folder), CurrentErrorText()));
    }
    if (written.isEmpty() && !recorder_.Current().events.empty()) {
        unsaved_ = true;
        unsavedHasJournal_ = journal_ && !journal_->Failed();
    }
    // Closing without Remove leaves the journal for the next start.
    journal_.reset();
    emit StateChanged();
    return written;
}

capture::ExportOptions TakeController::RenderOptions() const
{
    capture::ExportOptions options;
    if (FindSoundFont)
        options.soundFont = FindSoundFont(SoundFont ? SoundFont() : std::string());
    // The live synthesizer's sound (options.synth) is SynthSound's own defaults.
    return options;
}

void TakeController::SaveAs()
{
    if (!HasTake() || Exporting())
        return;
    const QString own =
        ownName_.isEmpty() ? QString::fromStdString(capture::TakeName(recorder_.Current().startedAt)) : ownName_;
    const std::optional<TakeSaveChoice> choice = AskTakeSave(
        client_, Folder(), own, [](const QString& path) { return IsTakeFile(path); },
        [this](const QString& text) { ShowError(text); });
    if (choice)
        ExportTo(choice->path, choice->format);
}

bool TakeController::IsTakeFile(const QString& path)
{
    static const QRegularExpression kTakeName(QStringLiteral("^Aurelo-\\d{8}-\\d{6}(-\\d+)?\\.mid$"));
    const QFileInfo info(path);
    // Both the name and the place must match, and the file must exist: a file of the same pattern
    // in another folder may be replaced.
    if (!info.exists() || !kTakeName.match(info.fileName()).hasMatch())
        return false;
    // Canonical paths are compared, so that a way into the folder through a symbolic link is
    // recognised too. They are empty for a folder that does not exist, which must not count as a
    // match.
    const QString folder = QFileInfo(Folder()).canonicalFilePath();
    return !folder.isEmpty() && info.canonicalPath() == folder;
}

void TakeController::ExportTo(QString path, ExportFormat chosen)
{
    if (!HasTake() || Exporting())
        return;
    std::string target = QFile::encodeName(path).toStdString();
    const ExportFormat format = capture::ResolveExport(target, chosen);
    path = QFile::decodeName(QByteArray::fromStdString(target));
    // The takes are the recordings themselves: nothing is saved over one.
    if (IsTakeFile(path)) {
        ShowError(TakeFileKeptText(path));
        return;
    }
    // The take in progress up to now, or the last one.
    capture::Take take = Recording() ? recorder_.Snapshot(Now()) : recorder_.Current();

    if (format == ExportFormat::Midi) {
        try {
            capture::WriteMidiFile(take, target);
            if (!Recording())
                unsaved_ = false;
            ShowNotice(QCoreApplication::translate("TakeController", "保存しました: %1"), path,
                       QFileInfo(path).absolutePath());
        } catch (...) {
            ShowError(QCoreApplication::translate("TakeController", "「%1」を保存できませんでした。\n%2")
                          .arg(ShownPath(path), CurrentErrorText()));
        }
        return;
    }

    capture::ExportOptions options = RenderOptions();
    if (options.soundFont.empty()) {
        ShowError(QCoreApplication::translate("TakeController", "「%1」を保存できませんでした。\n%2")
                      .arg(ShownPath(path), ErrorText(Error{ErrorCode::NoSoundFont, target, 0, {}})));
        return;
    }
    export_->Start(std::move(take), target, format, std::move(options), !Recording());
    emit StateChanged();
}

void TakeController::WaitForExport() { export_->Wait(); }

void TakeController::ExportFinished(const TakeExport::Result& result)
{
    const QString path = ShownPath(result.path);
    // A notice shortens the path itself, to the width it has.
    const QString fullPath = QFile::decodeName(QByteArray::fromStdString(result.path));
    if (result.failed)
        ShowError(QCoreApplication::translate("TakeController", "「%1」を保存できませんでした。\n%2")
                      .arg(path, ErrorText(result.error)));
    else if (result.cancelled)
        ShowNotice(QCoreApplication::translate("TakeController", "書き出しを取り消しました: %1"), fullPath);
    else {
        if (result.wholeTake)
            unsaved_ = false;
        ShowNotice(QCoreApplication::translate("TakeController", "保存しました: %1"), fullPath,
                   QFileInfo(fullPath).absolutePath());
    }
    emit StateChanged();
}

QString TakeController::SpareJournalFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Aurelo/journals");
}

QString TakeController::EarlierSpareJournalFolder()
{
    // The organisation's folder and the program's in it, both "Aurelo".
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/Aurelo/Aurelo/journals");
}

bool TakeController::ReadyToClose()
{
    if (settled_)
        return true;
    if (Recording())
        Stop();
    const QString title = QStringLiteral("Aurelo");
    if (Exporting()) {
        QMessageBox box(QMessageBox::Question, title,
                        QCoreApplication::translate("TakeController", "書き出しがまだ終わっていません。"),
                        QMessageBox::NoButton, client_->window());
        box.setObjectName(QStringLiteral("TakeCloseExportQuestion"));
        QPushButton* wait =
            box.addButton(QCoreApplication::translate("TakeController", "終わるのを待つ"), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QCoreApplication::translate("TakeController", "取り消して閉じる"),
                                            QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(wait);
        box.exec();
        if (settled_)
            return true; // a signal came meanwhile and ended the session
        if (box.clickedButton() == cancel) {
            export_->Cancel();
            WaitForExport();
        } else if (box.clickedButton() == wait) {
            // The instrument and the progress stay live; its Cancel still works.
            QEventLoop loop;
            connect(this, &TakeController::StateChanged, &loop, [this, &loop] {
                if (!Exporting())
                    loop.quit();
            });
            if (Exporting())
                loop.exec();
            if (settled_)
                return true; // a signal ended the wait and the session
        } else {
            return false;
        }
    }
    if (unsaved_) {
        const auto answer = QMessageBox::question(
            client_->window(), title,
            QCoreApplication::translate("TakeController",
                                        "保存できなかった録音があります。閉じる前に名前を付けて保存しますか?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (settled_)
            return true;
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Save) {
            SaveAs();
            if (Exporting())
                WaitForExport();
            if (unsaved_ && !settled_)
                return false; // not saved after all: the window stays
        }
    }
    return true;
}

void TakeController::SettleForSignal(int exportGrace)
{
    settled_ = true;
    if (Exporting()) {
        export_->WaitDone(exportGrace);
        export_->Cancel();
        WaitForExport();
    }
    if (Recording())
        Stop();
    if (!unsaved_ || unsavedHasJournal_)
        return;
    // The take is in memory only: a journal of it, where one can be written.
    const capture::Take& take = recorder_.Current();
    for (const QString& folder : {Folder(), SpareJournalFolder()}) {
        try {
            capture::TakeJournal journal(QFile::encodeName(folder).toStdString(), take.startedAt);
            for (std::size_t i = 0; i < take.events.size(); ++i) {
                journal.Append(take.events[i]);
                if (i % 4096 == 4095)
                    journal.Flush(); // the ring holds a few thousand
            }
            journal.Flush();
            if (!journal.Failed()) {
                unsavedHasJournal_ = true;
                std::fprintf(stderr, "aurelo: the take not saved is kept in %s for the next start\n",
                             journal.Path().c_str());
                return;
            }
            journal.Remove();
        } catch (const std::exception&) {
            // The next place.
        }
    }
}

// Fixed in the client's coordinates. Repaints are asked for this rectangle alone, so all that
// Paint draws has to stay inside it.
QRect TakeController::IndicatorRect() { return QRect(6, 6, 84, 22); }

void TakeController::Paint(QPainter& canvas, const QRegion& dirty)
{
    // The bars' repaints, each tick, mostly lie elsewhere: the text is not
    // laid out for them.
    const QRect r = IndicatorRect();
    if (!Recording() || !dirty.intersects(r))
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor(0, 0, 0, 150));
    canvas.drawRoundedRect(r, 5, 5);
    canvas.setBrush(QColor(230, 0, 0));
    const int d = 10;
    canvas.drawEllipse(QRect(r.left() + 7, r.center().y() - d / 2 + 1, d, d));
    canvas.setPen(Qt::white);
    canvas.drawText(r.adjusted(23, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, lastIndicator_);
    canvas.restore();
}

void TakeController::ShowError(const QString& text)
{
    // Without a display function the text is dropped.
    if (showError_)
        showError_(text);
}

void TakeController::ShowNotice(const QString& text, const QString& path, const QString& folder)
{
    // A notice of something saved opens its folder when clicked.
    std::function<void()> open;
    // An empty folder leaves the action empty, and the notice then lets clicks through to what
    // lies below.
    if (!folder.isEmpty())
        open = [this, folder] {
            if (OpenFolder)
                OpenFolder(folder);
        };
    notice_->Show(text, path, std::move(open));
}

QString TakeController::NoticeText() const { return notice_->FullText(); }
