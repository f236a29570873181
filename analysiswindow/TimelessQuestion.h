#pragma once
#include "recordings/PlainContent.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The question for a plain file without times: what its column holds and
// the tau0 it was measured at (0.1 s, 1 s, or typed in). A typed tau0 that
// is no positive number of seconds is refused in the question itself.
class TTimelessQuestion : public QDialog {
    Q_OBJECT
public:
    // gate: the tau0 chosen beforehand (the chooser's), 0 for none.
    TTimelessQuestion(const QString &fileName, double gate, QWidget *parent = nullptr);

    TPlainContent Content() const;
    // The tau0 chosen; 0 while a typed one is not a number of seconds.
    double Tau0() const;

    void accept() override;

    QLabel *Question;
    QRadioButton *HertzButton;
    QRadioButton *FractionalButton;
    QRadioButton *PhaseButton;
    QRadioButton *ShortGate; // 0.1 s
    QRadioButton *LongGate;  // 1 s
    QRadioButton *TypedGate;
    QLineEdit *TypedTau0;
    QLabel *Problem; // why a typed tau0 was refused
    QPushButton *OpenButton;
};
