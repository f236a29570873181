#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

// When the tick runs. While the port is quiet the tick timer rests and the
// port's own readiness wakes it: a tick with nothing waiting does nothing,
// and waking a hundred times a second would cost more than the readings do.
// The first tick after a quiet spell comes shortly before the record that
// began can be complete; later ticks keep the usual interval.
class TTickSchedule : public QObject {
public:
    // bytesWaiting tells how many received bytes wait on the port.
    TTickSchedule(QTimer *tick, std::function<int()> bytesWaiting, QObject *parent = nullptr);

    // Starts ticking on the port behind fd.
    void Start(int fd);
    // Stops ticking and watching.
    void Stop();
    // Called after each tick with what it left behind: input still waiting
    // or a line half read keep the interval, anything else rests.
    void AfterTick(bool lineInProgress);

    bool Resting() const { return Input && Input->isEnabled(); }
    int Wakes() const { return WakeCount; } // times the port woke a resting tick

private:
    QTimer *Tick;
    std::function<int()> BytesWaiting;
    QSocketNotifier *Input = nullptr;
    int WakeCount = 0;
};
