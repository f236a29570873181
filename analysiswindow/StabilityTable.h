#pragma once
#include "series/Readout.h"

#include <QString>
#include <QWidget>

#include <map>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;

// One deviation's rows: tau, value, fraction of the mean, bounds, alpha,
// terms. Each figure is a read-only field with an accessible name, kept
// current also while the table is not the one on screen.
class TStabilityTable : public QWidget {
public:
    TStabilityTable(TDeviationKind kind, QString name, std::map<QString, QLineEdit *> &figures, QWidget *parent);

    const TDeviationKind Kind;
    const QString Name;

    void SetConfidence(double confidence);
    // A channel's rows: in volts, divided by nothing, so no fraction of the mean.
    void SetVolts(bool volts);
    void Show(const std::vector<TReadoutRow> &rows, const QString &note);
    void Clear() { DropFrom(0); }

private:
    struct TLine {
        std::uint64_t Factor;
        QLabel *Tau;
        QLineEdit *Value;
        QLineEdit *Fraction; // none for TDEV
        QLineEdit *Low;
        QLineEdit *High;
        QLineEdit *Alpha;
        QLabel *Terms;
        QLabel *Note;
        std::vector<QWidget *> All;
    };

    void AddLine(const TReadoutRow &r);
    void DropFrom(std::size_t first);

    std::map<QString, QLineEdit *> &Figures;
    const bool Time; // TDEV: seconds, and no fraction of the mean
    QGridLayout *Grid;
    bool Volts = false;
    QLabel *ValueHead;
    QLabel *FractionHead; // none for TDEV
    QLabel *LowHead;
    QLabel *HighHead;
    std::vector<TLine> Lines;
};
