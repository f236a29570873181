#pragma once
// Connecting the real window in the benchmarks, without the machine's ports.
#include "Unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>

// Presses 接続 and runs the event loop until the search has ended.
inline bool ConnectAndWait(TForm1 &form, int timeoutMs = 30000)
{
    form.BitBtn1Click();
    QElapsedTimer since;
    since.start();
    while (form.Searching() && since.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return Connected == 1;
}

// Port users are looked for in files of the run's own: an empty console
// list and a lock folder of its own, never the machine's.
inline void UseOwnPortUseSources()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/zelvixora-bench-ports-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        return std::string(pattern);
    }();
    UsePortUseFolder(dir);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
}
