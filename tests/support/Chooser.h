#pragma once
// Works a file chooser the way a user would: whatever opens it, a short
// repeating timer waits for the modal QFileDialog and hands it to a step.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QtTest>

#include <functional>

// Calls open and, while the chooser it brings up is there, calls step every
// 10 ms until step says it is done with it.
inline void WorkTheChooserOpenedBy(const std::function<void()> &open, const std::function<bool(QFileDialog *)> &step)
{
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog && step(dialog))
            look.stop();
    });
    look.start();
    open();
}

// The same, for a chooser behind a button.
inline void WorkTheChooser(QWidget *button, const std::function<bool(QFileDialog *)> &step)
{
    WorkTheChooserOpenedBy([button] { QTest::mouseClick(button, Qt::LeftButton); }, step);
}
