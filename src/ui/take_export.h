#pragma once
// One audio export of a take at a time: the render on a thread of its own,
// behind the live synthesizer, and its progress dialog (not modal: the
// instrument plays on). Window's thread only, but for the render itself.
#include "capture/audio_export.h"
#include "capture/take.h"
#include "engine/error.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class QProgressDialog;
class QTimer;
class QWidget;

class TakeExport : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::string path;
        bool wholeTake = false; // the last take whole (not the one in progress up to now)
        bool cancelled = false;
        bool failed = false;
        Error error; // when failed
    };

    // parent: where the progress dialog shows (over its window); it must
    // outlive this.
    explicit TakeExport(QWidget* parent);
    // A render still running is cancelled and waited for; Finished is not emitted.
    ~TakeExport() override;

    bool Running() const { return job_ != nullptr; }
    // Starts rendering take into path; Finished follows on the window's thread.
    // Nothing when one is running.
    void Start(capture::Take take, std::string path, capture::ExportFormat format, capture::ExportOptions options,
               bool wholeTake);
    // Asks the running render to stop; Finished says it was cancelled.
    void Cancel();
    // Up to ms for the running render to end by itself; true when it did.
    bool WaitDone(int ms);
    // Waits for the running render to end, then emits Finished.
    void Wait();

signals:
    // The render ended; Running() is false by now.
    void Finished(const TakeExport::Result& result);

private:
    struct Job;
    void Poll();
    void Finish();

    QWidget* parent_;
    std::unique_ptr<Job> job_;
    QPointer<QProgressDialog> progress_;
    QTimer* poll_;
};
