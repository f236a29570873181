#pragma once
// Works the modal dialogs a press opens, the way Qt's own tests do: a short
// repeating timer hands the active modal widget to a step.
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <functional>

// Presses button and, while the modal widgets it opens are up, calls step
// with the active one every 10 ms until step says it is done with them.
inline void WorkTheModals(QWidget *button, const std::function<bool(QWidget *)> &step)
{
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && step(modal))
            look.stop();
    });
    look.start();
    QTest::mouseClick(button, Qt::LeftButton);
}

// The same for the one file chooser the press opens.
inline void WorkTheChooser(QWidget *button, const std::function<bool(QFileDialog *)> &step)
{
    WorkTheModals(button, [&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        return dialog && step(dialog);
    });
}
