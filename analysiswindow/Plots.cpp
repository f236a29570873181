#include "analysiswindow/Plots.h"
#include "analysiswindow/Looks.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

QCustomPlot *MakeTrendPlot(QWidget *parent, const QString &valueLabel)
{
    auto *plot = new QCustomPlot(parent);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->axisRect()->setRangeDrag(Qt::Horizontal);
    plot->axisRect()->setRangeZoom(Qt::Horizontal);
    plot->xAxis->setLabel(QString::fromUtf8("経過時間 (s)"));
    plot->yAxis->setLabel(valueLabel);
    plot->yAxis->ticker()->setTickCount(5);
    // Numbers always with "." and no digit grouping.
    plot->setLocale(QLocale::c());
    plot->setNoAntialiasingOnDrag(true);
    plot->setMinimumHeight(120);
    return plot;
}

void FitValues(QCPAxis *axis, double low, double high)
{
    if (!(low <= high))
        return;
    const double margin = high > low ? (high - low) * 0.05 : std::max(1e-3, std::fabs(high) * 1e-6);
    axis->setRange(low - margin, high + margin);
    // Plain digits, as many decimals as the tick steps need.
    const double step = (high - low + 2 * margin) / 5;
    axis->setNumberFormat(QStringLiteral("f"));
    axis->setNumberPrecision(std::clamp(static_cast<int>(std::ceil(-std::log10(step))), 0, 6));
}

namespace {

// Ticks at the decades only, labelled 1e-12, 1e-11, ... (1, 10, 100 and
// 0.1 in plain digits); 2, 3, ... 9 of each decade as grid lines of their
// own. Over many decades, every second or fifth decade labelled and the
// others as those lines.
class TDecadeTicker : public QCPAxisTickerLog {
protected:
    QVector<double> createTickVector(double, const QCPRange &range) override
    {
        Step = 1;
        QVector<double> ticks;
        if (!(range.lower > 0) || !(range.upper > range.lower))
            return ticks;
        const int first = static_cast<int>(std::floor(std::log10(range.lower) + 1e-9));
        const int last = static_cast<int>(std::ceil(std::log10(range.upper) - 1e-9));
        for (int step : {1, 2, 5, 10, 20})
            if ((last - first) / step <= 7) {
                Step = step;
                break;
            }
        for (int e = first - first % Step - Step; e <= last + Step; e += Step)
            ticks.append(std::pow(10.0, e));
        return ticks;
    }
    QVector<double> createSubTickVector(int, const QVector<double> &ticks) override
    {
        QVector<double> subs;
        for (int i = 0; i + 1 < ticks.size(); ++i) {
            if (Step == 1) {
                for (int m = 2; m <= 9; ++m)
                    subs.append(ticks[i] * m);
            } else {
                for (int d = 1; d < Step; ++d)
                    subs.append(ticks[i] * std::pow(10.0, d));
            }
        }
        return subs;
    }
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override
    {
        const int exponent = static_cast<int>(std::lround(std::log10(tick)));
        if (exponent >= -1 && exponent <= 3)
            return QCPAxisTickerLog::getTickLabel(tick, locale, 'g', 4);
        (void)formatChar;
        (void)precision;
        return QStringLiteral("1e%1").arg(exponent);
    }

private:
    int Step = 1; // decades between ticks
};

// One deviation's curve with its error bars, shown when ticked; scaled: as
// a share of the mean, the bounds with the value, as they are proportional to it.
void FillCurve(QCPGraph *graph, QCPErrorBars *bars, const std::vector<TReadoutRow> &rows, bool ticked, bool scaled)
{
    QVector<QCPGraphData> points;
    QVector<double> below, above;
    if (ticked) {
        for (const TReadoutRow &r : rows) {
            // A log axis has no room for zero.
            if (!(r.Value > 0))
                continue;
            const double scale = scaled ? r.Fractional / r.Value : 1.0;
            const double value = r.Value * scale;
            points.append(QCPGraphData(r.Tau, value));
            const bool bounded = r.Bounded && std::isfinite(r.High);
            below.append(bounded ? value - std::max(r.Low * scale, value * 1e-3) : 0);
            above.append(bounded ? r.High * scale - value : 0);
        }
    }
    graph->data()->set(points, true);
    bars->setData(below, above);
    graph->setVisible(ticked);
}

} // namespace

QCustomPlot *MakeLogPlot(QWidget *parent)
{
    auto *plot = new QCustomPlot(parent);
    plot->setLocale(QLocale::c());
    plot->setMinimumHeight(100);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->yAxis2}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        auto ticker = QSharedPointer<TDecadeTicker>(new TDecadeTicker);
        axis->setTicker(ticker);
        axis->grid()->setSubGridVisible(true);
        axis->grid()->setSubGridPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine));
    }
    return plot;
}

void FitDecades(QCPAxis *axis)
{
    const QCPRange r = axis->range();
    if (!(r.lower > 0) || !(r.upper >= r.lower))
        return;
    double low = std::pow(10.0, std::floor(std::log10(r.lower) + 1e-9));
    double high = std::pow(10.0, std::ceil(std::log10(r.upper) - 1e-9));
    if (!(high > low))
        high = low * 10;
    axis->setRange(low, high);
}

void SetLine(QCPGraph *graph, const std::vector<TEnvelopePoint> &line)
{
    QVector<QCPGraphData> points;
    points.reserve(static_cast<qsizetype>(line.size()));
    for (const TEnvelopePoint &p : line)
        points.append(QCPGraphData(p.Seconds, p.Value));
    graph->data()->set(points, true);
}

void TStabilityLines::Create(QCustomPlot *plot, const QString &series)
{
    for (TDeviationKind kind : AllDeviationKinds) {
        const TKindLook &look = Looks[Index(kind)];
        QCPAxis *values = kind == TDeviationKind::Tdev ? plot->yAxis2 : plot->yAxis;
        QCPGraph *graph = plot->addGraph(plot->xAxis, values);
        graph->setName(series.isEmpty() ? QString::fromLatin1(look.Label) : series + QLatin1Char(' ') + look.Label);
        graph->setPen(QPen(look.Colour, 1.5));
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, look.Colour, 5));
        auto *bars = new QCPErrorBars(plot->xAxis, values);
        bars->setDataPlottable(graph);
        bars->setPen(QPen(look.Colour));
        bars->setWhiskerWidth(6);
        bars->removeFromLegend();
        Graphs[Index(kind)] = graph;
        Bars[Index(kind)] = bars;
    }
}

void TStabilityLines::Fill(const TStabilityReadout &readout, const std::array<bool, 6> &ticked, bool fractional)
{
    for (TDeviationKind kind : AllDeviationKinds) {
        const std::size_t k = Index(kind);
        FillCurve(Graphs[k], Bars[k], readout.Rows(kind), ticked[k], fractional && kind != TDeviationKind::Tdev);
        Bars[k]->setVisible(ticked[k]);
        if (ticked[k])
            Graphs[k]->addToLegend();
        else
            Graphs[k]->removeFromLegend();
    }
}

void THistogramLines::Create(QCustomPlot *plot)
{
    // Lying on their side: the frequency upright, as beside it in the trend.
    Bars = new QCPBars(plot->yAxis, plot->xAxis);
    Bars->setPen(QPen(QColor(20, 70, 160)));
    Bars->setBrush(QColor(20, 70, 160, 90));
    Bars->setWidthType(QCPBars::wtPlotCoords);
    for (std::size_t i = 0; i < Marks.size(); ++i) {
        Marks[i] = new QCPItemStraightLine(plot);
        Marks[i]->setPen(QPen(QColor(200, 40, 40), i == 0 ? 1.5 : 1, i == 0 ? Qt::SolidLine : Qt::DashLine));
        Marks[i]->setVisible(false);
    }
}

THistogramBars THistogramLines::Fill(const TValueHistogram &histogram, const TStatistics &s, double width)
{
    const THistogramBars bars = histogram.Bars(width);
    QVector<double> keys, counts;
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < bars.Counts.size(); ++i) {
        keys.append(bars.First + (static_cast<double>(i) + 0.5) * bars.Width);
        counts.append(static_cast<double>(bars.Counts[i]));
        most = std::max(most, bars.Counts[i]);
    }
    Bars->setWidth(bars.Width);
    Bars->setData(keys, counts, true);
    const double at[3] = {s.Mean, s.Mean - s.StdDev, s.Mean + s.StdDev};
    for (std::size_t i = 0; i < Marks.size(); ++i) {
        Marks[i]->point1->setCoords(0, at[i]);
        Marks[i]->point2->setCoords(1, at[i]);
        Marks[i]->setVisible(!bars.Counts.empty() && (i == 0 || s.Count > 1));
    }
    QCustomPlot *plot = Bars->parentPlot();
    if (!bars.Counts.empty()) {
        const double low = std::min(bars.First, at[1]);
        const double high = std::max(bars.First + bars.Width * static_cast<double>(bars.Counts.size()), at[2]);
        FitValues(plot->yAxis, low, high);
        plot->xAxis->setRange(0, std::max<double>(1, static_cast<double>(most)) * 1.1);
    }
    return bars;
}

void TLongTermLines::Create(QCustomPlot *plot, const QString &series, const QColor *colour)
{
    for (TLongTermKind kind : AllLongTermKinds) {
        const TKindLook &look = LongTermLooks[Index(kind)];
        QCPAxis *values = LongTermInSeconds(kind) ? plot->yAxis2 : plot->yAxis;
        QCPGraph *graph = plot->addGraph(plot->xAxis, values);
        const QString label = QString::fromUtf8(look.Label);
        graph->setName(series.isEmpty() ? label : series + QLatin1Char(' ') + label);
        const QColor pen = colour ? *colour : look.Colour;
        graph->setPen(QPen(pen, 1.5, colour ? Qt::DashLine : Qt::SolidLine));
        // Squares: the long-term family told from the six at a glance.
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, pen, 5));
        auto *bars = new QCPErrorBars(plot->xAxis, values);
        bars->setDataPlottable(graph);
        bars->setPen(QPen(pen));
        bars->setWhiskerWidth(6);
        bars->removeFromLegend();
        graph->setVisible(false);
        bars->setVisible(false);
        graph->removeFromLegend();
        Graphs[Index(kind)] = graph;
        Bars[Index(kind)] = bars;
    }
}

void TLongTermLines::Fill(const TLongTermReadout &readout, const std::array<bool, 7> &ticked, bool fractional)
{
    if (!Made())
        return;
    for (TLongTermKind kind : AllLongTermKinds) {
        const std::size_t k = Index(kind);
        FillCurve(Graphs[k], Bars[k], readout.Rows(kind), ticked[k], fractional && !LongTermInSeconds(kind));
        Bars[k]->setVisible(ticked[k] && HasBounds(kind));
        if (ticked[k])
            Graphs[k]->addToLegend();
        else
            Graphs[k]->removeFromLegend();
    }
}

void TLongTermLines::Remove(QCustomPlot *plot)
{
    if (!Made())
        return;
    for (std::size_t k = 0; k < Graphs.size(); ++k) {
        plot->removePlottable(Bars[k]);
        plot->removeGraph(Graphs[k]);
    }
    Graphs = {};
    Bars = {};
}

void TStabilityLines::Remove(QCustomPlot *plot)
{
    for (std::size_t k = 0; k < Graphs.size(); ++k) {
        plot->removePlottable(Bars[k]);
        plot->removeGraph(Graphs[k]);
    }
}
