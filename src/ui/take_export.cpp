/*
 * Renders a take to a file on a worker thread while the window stays live. Start packs all the
 * render needs into a Job and launches the thread; from then until done, the two threads share
 * only its atomics. A timer on the window's thread copies the progress into a dialog and notices
 * the end. Poll and Wait both end in Finish, which joins the thread, drops the job and emits
 * Finished; the destructor cancels and joins without emitting.
 */
#include "ui/take_export.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// Renders shorter than this show no progress dialog.
constexpr int kProgressAfterMs = 400;

} // namespace

struct TakeExport::Job {
    capture::Take take;
    capture::ExportFormat format = capture::ExportFormat::Wav;
    capture::ExportOptions options;
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0.0};
    std::atomic<bool> done{false};
    // Written by the thread before `done`.
    Result result;
    std::thread thread;

    void Run()
    {
        // Behind the live synthesizer and the window for the processor: the
        // instrument plays on while the render takes what is left.
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        // An exception leaving a thread's function would terminate the program, so a failure
        // travels in the result instead.
        try {
            result.cancelled =
                capture::ExportTake(take, result.path, format, options) == capture::ExportResult::Cancelled;
        } catch (...) {
            result.failed = true;
            result.error = CurrentError(result.path);
        }
        // The release pairs with the acquire loads in Poll and WaitDone: whoever sees true also
        // sees the finished result.
        done.store(true, std::memory_order_release);
    }
};

TakeExport::TakeExport(QWidget* parent)
    : parent_(parent)
    , poll_(new QTimer(this))
{
    // Named for the report of what held the window's thread.
    poll_->setObjectName(QStringLiteral("takePoll"));
    poll_->setInterval(50);
    connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
}

TakeExport::~TakeExport()
{
    // The thread works inside the Job, and destroying a joinable std::thread terminates the
    // program, so join before job_ goes.
    if (job_) {
        job_->cancel.store(true);
        if (job_->thread.joinable())
            job_->thread.join();
    }
    delete progress_.data();
}

void TakeExport::Start(capture::Take take, std::string path, capture::ExportFormat format,
                       capture::ExportOptions options, bool wholeTake)
{
    // One export at a time: a second request is dropped, without a Finished of its own.
    if (job_)
        return;
    auto job = std::make_unique<Job>();
    job->result.wholeTake = wholeTake;
    job->result.path = std::move(path);
    job->take = std::move(take);
    job->format = format;
    job->options = std::move(options);
    Job* raw = job.get();
    job->options.progress = [raw](double share) { raw->progress.store(share, std::memory_order_relaxed); };
    job->options.cancel = &job->cancel;
    // Only the pointer moves, the Job stays at its address, so raw and options.cancel remain
    // valid.
    job_ = std::move(job);
    job_->thread = std::thread([raw] { raw->Run(); });

    const QString fileName = QFileInfo(QFile::decodeName(QByteArray::fromStdString(raw->result.path))).fileName();
    auto* progress =
        new QProgressDialog(QCoreApplication::translate("TakeController", "「%1」を書き出しています...").arg(fileName),
                            QCoreApplication::translate("TakeController", "キャンセル"), 0, 1000, parent_->window());
    progress->setObjectName(QStringLiteral("TakeExportProgress"));
    progress->setWindowTitle(QStringLiteral("Aurelo"));
    progress->setWindowModality(Qt::NonModal);
    // The dialog must not close or reset itself at 1000, as the thread may still be busy then;
    // Finish deletes it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(kProgressAfterMs);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [this] { Cancel(); });
    progress_ = progress;
    poll_->start();
}

// Only raises the flag. The job still ends through Finish, and counts as cancelled only if
// ExportTake says so.
void TakeExport::Cancel()
{
    if (job_)
        job_->cancel.store(true);
}

// Sleeps in 10 ms steps without running events. Even on true the job stays until Poll or Wait
// finishes it.
bool TakeExport::WaitDone(int ms)
{
    if (!job_)
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!job_->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return job_->done.load(std::memory_order_acquire);
}

// Finished is emitted before this returns, so directly connected slots have already run for the
// caller.
void TakeExport::Wait()
{
    if (!job_)
        return;
    if (job_->thread.joinable())
        job_->thread.join();
    Finish();
}

void TakeExport::Poll()
{
    if (!job_) {
        poll_->stop();
        return;
    }
    // A share of 0.25 shows as 250 of 1000. After a cancel the dialog has hidden itself, and a new
    // value could show it again.
    if (progress_ && !job_->cancel.load())
        progress_->setValue(static_cast<int>(job_->progress.load(std::memory_order_relaxed) * 1000));
    if (job_->done.load(std::memory_order_acquire))
        Finish();
}

void TakeExport::Finish()
{
    poll_->stop();
    if (job_->thread.joinable())
        job_->thread.join();
    // Emptied before the signal, so a slot may call Start again; the local keeps the result alive
    // while slots read it.
    const std::unique_ptr<Job> job = std::move(job_);
    delete progress_.data();
    emit Finished(job->result);
}
