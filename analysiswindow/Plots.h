#pragma once
// The window's plots: how each kind is made, and the lines a series draws
// in the stability plot and the histogram.
#include "series/Envelope.h"
#include "series/LongTermReadout.h"
#include "series/Readout.h"
#include "stability/Histogram.h"

#include <QColor>
#include <QString>

#include <array>
#include <vector>

class QCPAxis;
class QCPBars;
class QCPErrorBars;
class QCPGraph;
class QCPItemStraightLine;
class QCustomPlot;
class QWidget;

// Elapsed time across, the value up: dragged and zoomed along the time only.
QCustomPlot *MakeTrendPlot(QWidget *parent, const QString &valueLabel);
// Logarithmic both ways, tau across (the stability plot).
QCustomPlot *MakeLogPlot(QWidget *parent);
// A log axis widened to whole decades around what it shows, so that it has
// a labelled decade at either end.
void FitDecades(QCPAxis *axis);
// The axis over low..high with a margin, in plain digits.
void FitValues(QCPAxis *axis, double low, double high);
// A graph's points from an envelope's line.
void SetLine(QCPGraph *graph, const std::vector<TEnvelopePoint> &line);

// The stability plot's lines of one series: a graph and its error bars a
// deviation, each in its own colour.
struct TStabilityLines {
    std::array<QCPGraph *, 6> Graphs{};
    std::array<QCPErrorBars *, 6> Bars{};

    void Create(QCustomPlot *plot, const QString &series);
    // The ticked deviations from the readout, as a fraction of the mean or
    // in hertz (TDEV in seconds either way); the rest hidden.
    void Fill(const TStabilityReadout &readout, const std::array<bool, 6> &ticked, bool fractional);
    void Remove(QCustomPlot *plot);
};

// The long-term family's lines of one series, made when one is first
// ticked (until then the plot holds the six's lines alone): TTOTDEV, MTIE
// and TIE rms on the seconds axis with TDEV; no error bars for MTIE and
// TIE rms, which have no bounds.
struct TLongTermLines {
    std::array<QCPGraph *, 7> Graphs{};
    std::array<QCPErrorBars *, 7> Bars{};

    bool Made() const { return Graphs[0] != nullptr; }
    // dashed: a recording's, in its colour.
    void Create(QCustomPlot *plot, const QString &series, const QColor *colour);
    void Fill(const TLongTermReadout &readout, const std::array<bool, 7> &ticked, bool fractional);
    void Remove(QCustomPlot *plot);
};

// The histogram of one series' frequencies, its mean and the mean +/- 1 sigma.
struct THistogramLines {
    QCPBars *Bars = nullptr;
    std::array<QCPItemStraightLine *, 3> Marks{}; // mean, -1 sigma, +1 sigma

    void Create(QCustomPlot *plot);
    // width 0: Freedman-Diaconis. Returns the bars drawn.
    THistogramBars Fill(const TValueHistogram &histogram, const TStatistics &statistics, double width);
};
