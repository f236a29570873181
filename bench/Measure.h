#pragma once
// Measurements shared by the benchmark and the soak run.
#include <cstdio>
#include <unistd.h>

inline long RssKiB()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#include "Unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    TPortUseSources &sources = SystemPortUse();
    sources.ConsoleActive = dir + "/console-active";
    sources.Consoles = dir + "/consoles";
    sources.LockDir = dir + "/lock";
    std::ofstream(sources.ConsoleActive).flush();
    std::ofstream(sources.Consoles).flush();
    std::filesystem::create_directories(sources.LockDir);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
}
