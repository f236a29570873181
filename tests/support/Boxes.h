#pragma once
// Watches for modal message boxes the way Qt's own tests do: a short
// repeating timer looks at the active modal widget, notes what it shows and
// presses its button after an optional delay.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>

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
            // A box of choices is left the way Escape leaves it.
            QAbstractButton *button = box->button(QMessageBox::Ok);
            if (!button)
                button = box->escapeButton();
            if (button)
                button->click();
        }
    }

    QTimer Timer;
    int CloseAfterMs;
    QMessageBox *Current = nullptr;
    QElapsedTimer Since;
};

// Answers the coming modal message boxes in turn by pressing the button with
// the given text, and notes what each showed. A box without that button, or
// one that comes after the last answer, is noted and dismissed with no
// button pressed, so that the test fails instead of hanging.
class TBoxAnswers : public QObject {
public:
    explicit TBoxAnswers(QStringList answers) : Answers(std::move(answers))
    {
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, this, [this] { Look(); });
        Timer.start();
    }
    QList<TSeenBox> Seen;
    QList<QStringList> Buttons; // the texts of each seen box's buttons
    bool AllAnswered() const { return Answers.isEmpty(); }
    // Runs before each answer, with the answer's number.
    std::function<void(int)> BeforeAnswer;

private:
    void Look()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == Last)
            return;
        Last = box;
        Seen.append({box->text(), box->windowTitle(), box->icon(), 1});
        QStringList texts;
        QAbstractButton *press = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            texts << b->text();
            if (!Answers.isEmpty() && b->text() == Answers.first())
                press = b;
        }
        Buttons.append(texts);
        QTimer::singleShot(0, this, [this] { Last = nullptr; });
        if (Answers.isEmpty() || !press) {
            box->done(-1);
            return;
        }
        Answers.removeFirst();
        if (BeforeAnswer)
            BeforeAnswer(int(Seen.size()) - 1);
        press->click();
    }

    QStringList Answers;
    QTimer Timer;
    QMessageBox *Last = nullptr;
};
