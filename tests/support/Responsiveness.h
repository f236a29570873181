#pragma once
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

// Largest gap between two beats of a 5 ms timer: how long the window was
// unable to answer.
class TResponsiveness : public QObject {
public:
    TResponsiveness()
    {
        Beat.setInterval(5);
        connect(&Beat, &QTimer::timeout, this, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (Last != std::chrono::steady_clock::time_point())
                WorstMs = std::max(WorstMs, std::chrono::duration<double, std::milli>(now - Last).count());
            Last = now;
            ++Beats;
        });
        Beat.start();
    }
    double WorstMs = 0;
    int Beats = 0;

private:
    QTimer Beat;
    std::chrono::steady_clock::time_point Last;
};
