#include "ui/take_controller.h"

#include "capture/files.h"
#include "capture/journal.h"
#include "capture/midi_file.h"
#include "devices/builtin_synth.h"
#include "devices/synth_sound.h"
#include "engine/instrument.h"
#include "ui/error_text.h"
#include "ui/take_tap.h"

#include <QDir>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <exception>
#include <new>
#include <utility>

using capture::ExportFormat;
using capture::TakeTime;

namespace {

// The instrument ticks every 50 ms.
constexpr TakeTime kMicrosPerTick = 50000;
// How often the elapsed time is looked at; the journal syncs every fourth look.
constexpr int kTickerMs = 250;
constexpr int kSyncEvery = 4;
constexpr int kNoticeMs = 6000;
// Renders shorter than this show no progress dialog.
constexpr int kProgressAfterMs = 400;

QString Elapsed(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The sentence for the error being handled. Call only inside a catch block.
QString CurrentErrorText()
{
    try {
        throw;
    } catch (const ErrorException& e) {
        return ErrorText(e.error());
    } catch (const std::bad_alloc&) {
        return ErrorText(Error{ErrorCode::OutOfMemory, {}, 0, {}});
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return ErrorText(Error{ErrorCode::Other, {}, 0, {}});
    }
}

} // namespace

struct TakeController::ExportJob {
    capture::Take take;
    std::string path;
    ExportFormat format = ExportFormat::Wav;
    capture::ExportOptions options;
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0.0};
    std::atomic<bool> done{false};
    // Written by the thread before `done`.
    bool cancelled = false;
    bool failed = false;
    Error error; // made a sentence on the window's thread
    std::thread thread;

    void Run()
    {
        // Behind the live synthesizer and the window for the processor: the
        // instrument plays on while the render takes what is left.
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        try {
            cancelled = capture::ExportTake(take, path, format, options) == capture::ExportResult::Cancelled;
        } catch (const ErrorException& e) {
            failed = true;
            error = e.error();
        } catch (const std::bad_alloc&) {
            failed = true;
            error = Error{ErrorCode::OutOfMemory, path, 0, {}};
        } catch (const std::exception& e) {
            failed = true;
            error = Error{ErrorCode::Other, path, 0, e.what()};
        } catch (...) {
            failed = true;
            error = Error{ErrorCode::Other, path, 0, {}};
        }
        done.store(true, std::memory_order_release);
    }
};

TakeController::TakeController(QWidget* client, Instrument& instrument, TakeTap& tap, ErrorDisplay showError)
    : client_(client)
    , instrument_(instrument)
    , tap_(tap)
    , showError_(std::move(showError))
    , ticker_(new QTimer(this))
    , notice_(new QLabel(client))
    , noticeTimer_(new QTimer(this))
    , poll_(new QTimer(this))
{
    ticker_->setInterval(kTickerMs);
    connect(ticker_, &QTimer::timeout, this, [this, n = 0]() mutable {
        if (!Recording())
            return;
        if (++n % kSyncEvery == 0 && journal_)
            journal_->Sync();
        // Only the indicator's corner is painted again, and only when its text
        // changes. The text is settled here, not in the paint: the bars' own
        // repaints also run the paint, clipped away from the corner.
        const QString text = Elapsed(elapsed_.elapsed());
        if (text != lastIndicator_) {
            lastIndicator_ = text;
            client_->update(IndicatorRect());
        }
    });

    // Over the bars, but the pointer goes through it to them.
    notice_->setObjectName(QStringLiteral("TakeNotice"));
    notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice_->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(0, 0, 0, 170); color: white; padding: 4px 8px; border-radius: 4px; }"));
    notice_->hide();
    noticeTimer_->setSingleShot(true);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);

    poll_->setInterval(50);
    connect(poll_, &QTimer::timeout, this, [this] { PollExport(); });
}

TakeController::~TakeController()
{
    tap_.SetListener({});
    if (job_) {
        job_->cancel.store(true);
        if (job_->thread.joinable())
            job_->thread.join();
    }
    delete progress_.data();
}

QString TakeController::Folder()
{
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty())
        music = QDir::homePath() + QStringLiteral("/Music");
    return music + QStringLiteral("/Aurelo");
}

TakeTime TakeController::Now() const
{
    return static_cast<TakeTime>(instrument_.Field.field_prm.TickCount) * kMicrosPerTick;
}

bool TakeController::Recording() const { return recorder_.Recording(); }
bool TakeController::HasTake() const { return hasTake_; }

void TakeController::RecoverJournals()
{
    std::vector<Error> errors;
    const auto made = capture::RecoverJournals(Folder().toStdString(), &errors);
    QStringList lines;
    if (!made.empty())
        lines << QCoreApplication::translate("TakeController", "終了しなかった録音を %1 件、ファイルに戻しました: %2")
                     .arg(made.size())
                     .arg(ShownPath(Folder()));
    for (const Error& error : errors)
        lines << QCoreApplication::translate("TakeController",
                                             "戻せなかった録音があります (次の起動でもう一度試します): %1")
                     .arg(ErrorText(error));
    if (!lines.isEmpty())
        ShowNotice(lines.join(QLatin1Char('\n')));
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
        journal_ = std::make_unique<capture::TakeJournal>(Folder().toStdString(), wallClock,
                                                          std::numeric_limits<TakeTime>::max());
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
    // The origin is the even tick at or before now: note-ons then fall on 100 ms multiples.
    const TakeTime origin = static_cast<TakeTime>(instrument_.Field.field_prm.TickCount & ~1u) * kMicrosPerTick;
    recorder_.Start(origin, wallClock, setup, std::move(listener));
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
    recorder_.Stop(Now());
    ticker_->stop();
    client_->update(IndicatorRect());
    QString written;
    const QString folder = Folder();
    try {
        written = QString::fromStdString(capture::SaveTake(recorder_.Current(), folder.toStdString()));
        if (journal_)
            journal_->Remove();
        ShowNotice(QCoreApplication::translate("TakeController", "録音を保存しました: %1").arg(ShownPath(written)));
    } catch (...) {
        ShowError(QCoreApplication::translate("TakeController",
                                              "録音を「%1」に保存できませんでした。\n%2\n"
                                              "録音は消えていません。名前を付けて保存で別の場所に保存できます。")
                      .arg(ShownPath(folder), CurrentErrorText()));
    }
    // Closing without Remove leaves the journal for the next start.
    journal_.reset();
    emit StateChanged();
    return written;
}

capture::ExportOptions TakeController::RenderOptions() const
{
    capture::ExportOptions options;
    if (SoundFont)
        options.soundFont = BuiltinSynth::FindSoundFont({SoundFont()});
    if (options.soundFont.empty())
        options.soundFont = BuiltinSynth::FindSoundFont(BuiltinSynth::DefaultSoundFonts());
    // The live synthesizer's sound (options.synth) is SynthSound's own defaults.
    return options;
}

void TakeController::SaveAs()
{
    if (!HasTake() || Exporting())
        return;
    const QStringList filters{QStringLiteral("MIDI (*.mid)"), QStringLiteral("WAV (*.wav)"),
                              QStringLiteral("FLAC (*.flac)"), QStringLiteral("Ogg Vorbis (*.ogg)")};
    constexpr std::array<ExportFormat, 4> formats{ExportFormat::Midi, ExportFormat::Wav, ExportFormat::Flac,
                                                  ExportFormat::Ogg};
    QFileDialog dialog(client_->window(), QCoreApplication::translate("TakeController", "名前を付けて保存"));
    dialog.setObjectName(QStringLiteral("TakeSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    QDir().mkpath(Folder());
    dialog.setDirectory(Folder());
    dialog.selectFile(QString::fromStdString(capture::TakeName(recorder_.Current().startedAt)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const auto index = filters.indexOf(dialog.selectedNameFilter());
    ExportTo(dialog.selectedFiles().constFirst(), formats[index >= 0 ? index : 0]);
}

void TakeController::ExportTo(QString path, ExportFormat chosen)
{
    if (!HasTake() || Exporting())
        return;
    std::string target = path.toStdString();
    const ExportFormat format = capture::ResolveExport(target, chosen);
    path = QString::fromStdString(target);
    // The take in progress up to now, or the last one.
    capture::Take take = Recording() ? recorder_.Snapshot(Now()) : recorder_.Current();

    if (format == ExportFormat::Midi) {
        try {
            capture::WriteMidiFile(take, target);
            ShowNotice(QCoreApplication::translate("TakeController", "保存しました: %1").arg(ShownPath(path)));
        } catch (...) {
            ShowError(QCoreApplication::translate("TakeController", "「%1」を保存できませんでした。\n%2")
                          .arg(ShownPath(path), CurrentErrorText()));
        }
        return;
    }

    auto job = std::make_unique<ExportJob>();
    job->take = std::move(take);
    job->path = target;
    job->format = format;
    job->options = RenderOptions();
    if (job->options.soundFont.empty()) {
        ShowError(QCoreApplication::translate("TakeController", "「%1」を保存できませんでした。\n%2")
                      .arg(ShownPath(path), ErrorText(Error{ErrorCode::NoSoundFont, target, 0, {}})));
        return;
    }
    ExportJob* raw = job.get();
    job->options.progress = [raw](double share) { raw->progress.store(share, std::memory_order_relaxed); };
    job->options.cancel = &job->cancel;
    job_ = std::move(job);
    job_->thread = std::thread([raw] { raw->Run(); });

    // Not modal: the instrument keeps playing while the render runs.
    auto* progress = new QProgressDialog(
        QCoreApplication::translate("TakeController", "「%1」を書き出しています...").arg(QFileInfo(path).fileName()),
        QCoreApplication::translate("TakeController", "キャンセル"), 0, 1000, client_->window());
    progress->setObjectName(QStringLiteral("TakeExportProgress"));
    progress->setWindowTitle(QStringLiteral("Aurelo"));
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(kProgressAfterMs);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [this] {
        if (job_)
            job_->cancel.store(true);
    });
    progress_ = progress;
    poll_->start();
    emit StateChanged();
}

void TakeController::PollExport()
{
    if (!job_) {
        poll_->stop();
        return;
    }
    if (progress_ && !job_->cancel.load())
        progress_->setValue(static_cast<int>(job_->progress.load(std::memory_order_relaxed) * 1000));
    if (job_->done.load(std::memory_order_acquire))
        FinishExport();
}

void TakeController::WaitForExport()
{
    if (!job_)
        return;
    if (job_->thread.joinable())
        job_->thread.join();
    FinishExport();
}

void TakeController::FinishExport()
{
    poll_->stop();
    if (job_->thread.joinable())
        job_->thread.join();
    std::unique_ptr<ExportJob> job = std::move(job_);
    delete progress_.data();
    const QString path = ShownPath(job->path);
    if (job->failed)
        ShowError(QCoreApplication::translate("TakeController", "「%1」を保存できませんでした。\n%2")
                      .arg(path, ErrorText(job->error)));
    else if (job->cancelled)
        ShowNotice(QCoreApplication::translate("TakeController", "書き出しを取り消しました: %1").arg(path));
    else
        ShowNotice(QCoreApplication::translate("TakeController", "保存しました: %1").arg(path));
    emit StateChanged();
}

QRect TakeController::IndicatorRect() { return QRect(6, 6, 84, 22); }

void TakeController::Paint(QPainter& canvas)
{
    if (!Recording())
        return;
    const QRect r = IndicatorRect();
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
    if (showError_)
        showError_(text);
}

void TakeController::ShowNotice(const QString& text)
{
    notice_->setText(text);
    notice_->setWordWrap(true);
    notice_->setMaximumWidth(std::max(120, client_->width() - 12));
    notice_->adjustSize();
    notice_->move(6, std::max(0, client_->height() - notice_->height() - 6));
    notice_->raise();
    notice_->show();
    noticeTimer_->start(kNoticeMs);
}

QString TakeController::NoticeText() const { return notice_->isVisibleTo(client_) ? notice_->text() : QString(); }
