#pragma once
// Works the modal dialogs a press opens, the way Qt's own tests do: a short
// repeating timer hands the active modal widget to a step.
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <functional>

// Calls open and, while the modal widgets it brings up are there, calls step
// with the active one every 10 ms until step says it is done with them.
inline void WorkTheModalsOpenedBy(const std::function<void()> &open, const std::function<bool(QWidget *)> &step)
{
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && step(modal))
            look.stop();
    });
    look.start();
    open();
}

// The same for the modal widgets behind a button.
inline void WorkTheModals(QWidget *button, const std::function<bool(QWidget *)> &step)
{
    WorkTheModalsOpenedBy([button] { QTest::mouseClick(button, Qt::LeftButton); }, step);
}

// The same for the one file chooser that open brings up.
inline void WorkTheChooserOpenedBy(const std::function<void()> &open, const std::function<bool(QFileDialog *)> &step)
{
    WorkTheModalsOpenedBy(open, [&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        return dialog && step(dialog);
    });
}

// The same for the file chooser behind a button.
inline void WorkTheChooser(QWidget *button, const std::function<bool(QFileDialog *)> &step)
{
    WorkTheChooserOpenedBy([button] { QTest::mouseClick(button, Qt::LeftButton); }, step);
}
