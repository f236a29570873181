#pragma once
#include "RecordedSeries.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Opens recordings on a thread of its own, one series after another, and
// hands each finished series (or the reason it could not be opened) to the
// window through queued signals: the window never waits on a file.
class TRecordingOpener : public QObject {
    Q_OBJECT
public:
    explicit TRecordingOpener(QObject *parent = nullptr);
    ~TRecordingOpener() override; // cancels what is left and waits for the thread

    // Each group is one series (a file, or a daily set in date order). Gate:
    // tau0 for files without times; 0 to have NeedsGate ask for it.
    void Open(const std::vector<std::vector<std::string>> &groups, double gate);
    // Stops the series being read and drops those waiting; none of them is
    // handed over, nor any message about them.
    void Cancel();
    // Series asked for whose outcome has not been handed over yet.
    int Pending() const { return PendingCount; }

signals:
    // Bytes done of the series being read, now and then.
    void Progress(const QString &name, quint64 done, quint64 total);
    void Opened(std::shared_ptr<const TRecordedSeries> series);
    void Failed(const QString &message);
    // A file without times and no gate given: open it again with one.
    void NeedsGate(const QStringList &files);
    // Nothing left to read.
    void Idle();

private:
    struct TJob {
        std::vector<std::string> Files;
        double Gate = 0;
    };
    void Run();
    void Read(const TJob &job);
    void Settled();

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TJob> Jobs;
    bool Stopping = false;
    std::atomic<bool> CancelFlag{false};
    int PendingCount = 0; // on the window's thread only
    std::thread Worker;
};
