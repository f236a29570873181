#pragma once
#include <QObject>

#include <functional>

// SIGTERM, SIGHUP and SIGINT reach the event loop: the handler only writes
// the signal to a pipe, and quit runs there, once.
void WatchQuitSignals(QObject *context, std::function<void()> quit);
