#pragma once
// The stability family of the selected series: the choices (deviation,
// spacing, drift, confidence, the deviations drawn), a table a deviation
// with its bounds and noise types, and the plot of every series shown.
#include "analysiswindow/Plots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <vector>

class QCustomPlot;
class TStabilityTable;

class TStabilityPanel : public QWidget {
public:
    // figures: where the tables' figures are found by their accessible names.
    TStabilityPanel(std::map<QString, QLineEdit *> &figures, QWidget *parent = nullptr);

    TDeviationKind ChosenKind() const;
    TTauSpacing Spacing() const;
    double Confidence() const;
    bool RemoveDrift() const { return DriftBox->isChecked(); }
    TGapRule GapRule() const { return GapChoice->currentIndex() == 1 ? TGapRule::Join : TGapRule::Exact; }
    std::array<bool, 6> Ticked() const;
    // The plot's deviations as a fraction of the mean, or in hertz.
    bool Fractional() const { return !HertzBox->isChecked(); }
    static QString UnitLabel(bool fractional);

    // A channel's deviations: in volts, without the fraction of the mean
    // and without the kinds that mean nothing for a voltage (their tables,
    // ticks and figures gone while it is shown).
    void SetChannel(bool channel);
    bool ChannelShown() const { return Channel; }

    // The table whose figures carry this name ("adev", "oadev", "nadev", ...), or none.
    QWidget *Table(const QString &name) const;
    // Another series' taus: the rows are made afresh.
    void ClearTables();
    // The tables from the selected series' readout: the one on screen, and
    // of the others one in turn (all with everyTable). figured: false while
    // a file's deviations are still being worked out.
    // note: the tables' header line (gaps, an estimate), empty for none.
    void ShowTables(const TStabilityReadout &readout, const QString &note, bool figured, bool everyTable);

    // One series' curves in the plot.
    struct TCurves {
        TStabilityLines *Lines;
        const TStabilityReadout *Readout;
        bool Shown;
    };
    void Draw(const std::vector<TCurves> &curves);

    // The spacing, the drift removal or the confidence changed.
    std::function<void()> OptionsChanged;
    // Another deviation chosen or ticked: the tables and the plot again.
    std::function<void()> ChoiceChanged;

    QComboBox *DeviationChoice;  // the table's deviation, in AllDeviationKinds order
    QComboBox *SpacingChoice;    // octave, decade
    QCheckBox *DriftBox;
    QComboBox *ConfidenceChoice; // 0.683, 0.95
    QComboBox *GapChoice;        // exact, joined
    std::array<QCheckBox *, 6> PlotBoxes; // the deviations drawn
    QCheckBox *HertzBox;         // the plot in hertz, else a fraction of the mean
    QCustomPlot *StabilityPlot;
    QLabel *TableNote;
    TStabilityLines StabilityLines; // the live series'

private:
    QWidget *CreateOptions();
    QWidget *CreateTables(std::map<QString, QLineEdit *> &figures);
    void CreatePlot();
    void Caption(const TStabilityReadout &readout, bool figured);
    void Options();

    std::vector<TStabilityTable *> Tables;
    std::size_t NextHidden = 0;
    bool Channel = false;
    TTauSpacing SpacingShown = TTauSpacing::Octave;
};
