#pragma once
// Watches for modal message boxes the way Qt's own tests do: a short
// repeating timer looks at the active modal widget, notes what it shows and
// presses its button after an optional delay.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

struct TSeenBox {
    QString Text;
    QString Caption;
    QMessageBox::Icon Icon;
    int OpenAtOnce; // message boxes visible when this one was seen
};

class TBoxWatcher : public QObject {
public:
    explicit TBoxWatcher(int closeAfterMs = 0) : CloseAfterMs(closeAfterMs)
    {
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, this, [this] { Look(); });
        Timer.start();
    }

    QList<TSeenBox> Seen;
    int MostOpenAtOnce = 0;

private:
    void Look()
    {
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                ++open;
        MostOpenAtOnce = std::max(MostOpenAtOnce, open);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box != Current) {
            Current = box;
            Seen.append({box->text(), box->windowTitle(), box->icon(), open});
            Since.start();
        }
        if (Since.elapsed() >= CloseAfterMs) {
            Current = nullptr;
            box->button(QMessageBox::Ok)->click();
        }
    }

    QTimer Timer;
    int CloseAfterMs;
    QMessageBox *Current = nullptr;
    QElapsedTimer Since;
};
