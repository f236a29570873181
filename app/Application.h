#pragma once
#include <QApplication>

// Handlers catch their own errors; this is the last guard, so that no
// exception ever unwinds through Qt's event loop: what reaches it goes to
// the error box, and the loop goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;
};
