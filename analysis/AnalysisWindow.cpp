/*
 * Runs a window that plots live frequency and four voltage channels against elapsed time, shows
 * statistics and overlapping Allan deviation rows for one selected series, and saves the live
 * series to files. New samples and user actions only set Dirty and arm a one-shot timer paced to
 * the screen refresh, and Refresh then redraws figures, trends and the Allan table in one pass.
 * Series index 0 is the live series and index n ≥ 1 is Opened[n-1]; selection, showing, closing
 * and the series table all share this numbering. Trends are drawn as per-pixel envelopes, so
 * redraw cost follows plot width rather than sample count.
 */
#include "AnalysisWindow.h"
#include "Logger.h"
#include "OpenPanel.h"
#include "OpenTexts.h"
#include "Texts.h"
#include "Timestamped.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QToolTip>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Width in seconds of the followed window; it is also the first x range of both plots.
constexpr double FollowSeconds = 60;
const char *const GeometryKey = "AnalysisWindow/geometry";

// Opens the per-user native settings store under the application's name; here it holds only the
// window geometry.
QSettings Settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zelvixora"),
                     QStringLiteral("Zelvixora"));
}

QString Text(const std::string &s) { return QString::fromStdString(s); }

// Skips setText when the text is unchanged, so a field is not reset on every frame while the
// operator reads or selects in it.
void SetText(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// Default for ReportError, set in the constructor: a blocking, application-modal error box.
void ReportInBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Zelvixora"), message, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// Makes a trend plot that drags and zooms only along time and prints numbers in the C locale; the
// caller adds the graphs.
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

// Column by column minimum and maximum of the points between from and to:
// with more points than pixels, an envelope looks the same as every point
// and costs a fixed number of segments to draw.
struct TEnvelope {
    // Index 0 is frequency and 1 to 4 are the channels; Low and High track every value appended
    // and stay infinite when a line is empty.
    QVector<QCPGraphData> Lines[5]; // hertz, then the four channels
    double Low[5];
    double High[5];
};

// Fills e with the samples of s in [from, to], plus one neighbour on each side so lines reach the
// edges. Up to two points per column are drawn as they are; beyond that, each column gets its
// minimum and maximum at its centre time. Example: 1000 samples on 500 columns keeps all 1000,
// while 10000 samples gives at most 1000 envelope points plus two edge points. An empty series, or
// from not below to, leaves every line empty; callers pass (0, 0) or an empty range to hide a
// series.
template <class TAnySeries>
void BuildEnvelope(const TAnySeries &s, double from, double to, int columns, TEnvelope &e)
{
    for (int k = 0; k < 5; ++k) {
        e.Lines[k].clear();
        e.Low[k] = std::numeric_limits<double>::infinity();
        e.High[k] = -std::numeric_limits<double>::infinity();
    }
    // The negated test also rejects NaN bounds.
    if (s.Count() == 0 || !(to > from))
        return;
    std::size_t first = s.IndexAtOrAfter(from);
    if (first > 0)
        --first; // the line runs in from the left edge
    // Also takes the first sample at or past to, so the line runs out through the right edge.
    std::size_t last = std::min(s.Count(), s.IndexAtOrAfter(to) + 1);
    // k 0 reads the frequency; k 1 to 4 read channel k-1.
    auto value = [&s](std::size_t i, int k) { return k == 0 ? s.Hertz(i) : s.Volts(i, k - 1); };
    auto note = [&e](int k, double v) {
        e.Low[k] = std::min(e.Low[k], v);
        e.High[k] = std::max(e.High[k], v);
    };
    // With this few points, drawing them all costs no more than an envelope would.
    if (last - first <= static_cast<std::size_t>(2 * columns)) {
        for (std::size_t i = first; i < last; ++i) {
            const double t = s.Seconds(i);
            for (int k = 0; k < 5; ++k) {
                const double v = value(i, k);
                e.Lines[k].append(QCPGraphData(t, v));
                note(k, v);
            }
        }
        return;
    }
    // Example: 0 to 60 s on 600 columns gives 0.1 s per column.
    const double width = (to - from) / columns;
    for (int k = 0; k < 5; ++k)
        e.Lines[k].reserve(2 * columns + 4);
    auto point = [&](std::size_t i) {
        for (int k = 0; k < 5; ++k) {
            e.Lines[k].append(QCPGraphData(s.Seconds(i), value(i, k)));
            note(k, value(i, k));
        }
    };
    // The sample just left of from is drawn as it is, like the first-point step in the short path.
    std::size_t a = s.IndexAtOrAfter(from);
    if (a > 0)
        point(a - 1);
    for (int c = 0; c < columns; ++c) {
        // The last column ends exactly at to, so rounding in from + columns·width cannot drop the
        // final samples.
        const std::size_t b = c + 1 == columns ? s.IndexAtOrAfter(to) : s.IndexAtOrAfter(from + (c + 1) * width);
        // A column with no samples adds nothing, and the line runs straight across it.
        if (b > a) {
            const TExtremes x = s.Extremes(a, b);
            // Both extremes at the column centre draw one vertical stroke that covers the column's
            // spread; Extremes supplies them for indices [a, b).
            const double t = from + (c + 0.5) * width;
            for (int k = 0; k < 5; ++k) {
                e.Lines[k].append(QCPGraphData(t, x.Low[k]));
                e.Lines[k].append(QCPGraphData(t, x.High[k]));
                note(k, x.Low[k]);
                note(k, x.High[k]);
            }
        }
        a = b;
    }
    // a is now the first sample at or after to, drawn as the right edge point.
    if (a < s.Count())
        point(a);
}

// Sets the axis to [low, high] with a 5% margin and enough fixed decimals for steps of a fifth of
// the span. Example: 9.99 to 10.01 gives a margin of 0.001 and a step of 0.0044, so three
// decimals. A flat 10 MHz gets a margin of 10 and no decimals. With low above high, as when every
// line is empty and the bounds stay infinite, the axis is left as it was.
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

} // namespace

// Builds the widgets and makes the frame timer one-shot, so each ScheduleFrame yields at most one
// Refresh. Restores the saved geometry; when none restores, it uses a default size to the right of
// parent.
TAnalysisWindow::TAnalysisWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QString::fromUtf8("Zelvix 解析"));
    ReportError = ReportInBox;
    CreateControls();
    FrameTimer.setSingleShot(true);
    FrameTimer.setTimerType(Qt::PreciseTimer);
    connect(&FrameTimer, &QTimer::timeout, this, [this] { Refresh(); });

    QSettings settings = Settings();
    if (!restoreGeometry(settings.value(GeometryKey).toByteArray())) {
        resize(760, 600);
        if (parent)
            move(parent->geometry().right() + 12, parent->geometry().top());
    }
}

// A hidden window already saved its geometry in hideEvent, so saving here is only needed while
// visible.
TAnalysisWindow::~TAnalysisWindow()
{
    if (isVisible())
        SaveGeometry();
}

// Makes a read-only, right-aligned field and registers it in Figures under name, which is also its
// accessible and object name, so Figure(name) finds it. A second field with the same name replaces
// the first in the map.
QLineEdit *TAnalysisWindow::MakeFigure(const QString &name)
{
    auto *figure = new QLineEdit(this);
    figure->setReadOnly(true);
    figure->setAccessibleName(name);
    figure->setObjectName(name);
    figure->setAlignment(Qt::AlignRight);
    figure->setMinimumWidth(110);
    Figures[name] = figure;
    return figure;
}

void TAnalysisWindow::CreateControls()
{
    ResetButton = new QPushButton(QString::fromUtf8("リセット"), this);
    FollowButton = new QPushButton(QString::fromUtf8("追従"), this);
    FollowButton->setCheckable(true);
    FollowButton->setChecked(true);
    FollowButton->setToolTip(QString::fromUtf8("最新の 1 分を表示し続けます"));
    SeriesSaveButton = new QPushButton(QString::fromUtf8("CSV 保存"), this);
    AllanSaveButton = new QPushButton(QString::fromUtf8("ADEV 保存"), this);
    Opening = new TOpenPanel(this);
    connect(Opening, &TOpenPanel::Opened, this, &TAnalysisWindow::AddRecording);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {Opening->OpenButton, ResetButton, FollowButton, SeriesSaveButton, AllanSaveButton})
        buttons->addWidget(b);
    buttons->addStretch(1);

    FrequencyPlot = MakeTrendPlot(this, QString::fromUtf8("周波数 (Hz)"));
    // Graph 0 of the frequency plot is the live series; AddRecording appends one graph for each
    // opened series after it.
    FrequencyPlot->addGraph()->setPen(QPen(SeriesColour(0)));
    FrequencyPlot->graph(0)->setName(QString::fromUtf8("ライブ"));
    FrequencyPlot->legend->setFont(font());
    FrequencyPlot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    VoltsPlot = MakeTrendPlot(this, QString::fromUtf8("電圧 (V)"));
    const QColor channelColours[4] = {QColor(200, 40, 40), QColor(30, 140, 60), QColor(150, 60, 170),
                                      QColor(210, 130, 0)};
    for (int k = 0; k < 4; ++k) {
        QCPGraph *g = VoltsPlot->addGraph();
        g->setPen(QPen(channelColours[k]));
        g->setName(QStringLiteral("CH%1").arg(k + 1));
    }
    VoltsPlot->legend->setVisible(true);
    VoltsPlot->legend->setFont(font());
    VoltsPlot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    for (QCustomPlot *plot : {FrequencyPlot, VoltsPlot})
        plot->xAxis->setRange(0, FollowSeconds);
    // Dashed vertical lines that ShowCrosshair moves to the nearest live sample; they stay hidden
    // until then and after a Restart.
    FrequencyCursor = new QCPItemStraightLine(FrequencyPlot);
    VoltsCursor = new QCPItemStraightLine(VoltsPlot);
    for (QCPItemStraightLine *cursor : {FrequencyCursor, VoltsCursor}) {
        cursor->setPen(QPen(Qt::gray, 0, Qt::DashLine));
        cursor->setVisible(false);
    }

    // One time axis for both plots.
    connect(FrequencyPlot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &r) {
                // The inequality tests stop the two range handlers from setting each other's range
                // back and forth.
                if (VoltsPlot->xAxis->range() != r)
                    VoltsPlot->xAxis->setRange(r);
                // Range changes made inside Refresh, such as following, do not schedule another
                // frame; pans and zooms by the user do.
                if (!Drawing)
                    ScheduleFrame();
            });
    // Only the frequency axis schedules frames; a volts range change reaches it through this copy.
    connect(VoltsPlot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &r) {
                if (FrequencyPlot->xAxis->range() != r)
                    FrequencyPlot->xAxis->setRange(r);
            });
    for (QCustomPlot *plot : {FrequencyPlot, VoltsPlot}) {
        // Dragging or zooming is the operator taking the view: stop following.
        auto take = [this] {
            UserView = true;
            FollowButton->setChecked(false);
        };
        connect(plot, &QCustomPlot::mousePress, this, take);
        connect(plot, &QCustomPlot::mouseWheel, this, take);
        connect(plot, &QCustomPlot::mouseMove, this,
                [this, plot](QMouseEvent *event) { ShowCrosshair(plot, event->pos()); });
    }
    // Turning following back on hands the view back from the user to the program.
    connect(FollowButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            UserView = false;
        ScheduleFrame();
    });
    // Reset clears the live series and keeps its current gate.
    connect(ResetButton, &QPushButton::clicked, this, [this] { Restart(SeriesValue.Tau0()); });
    connect(SeriesSaveButton, &QPushButton::clicked, this, [this] {
        SaveThroughChooser(QString::fromUtf8("系列を保存"), &TAnalysisWindow::SaveSeries);
    });
    connect(AllanSaveButton, &QPushButton::clicked, this, [this] {
        SaveThroughChooser(QString::fromUtf8("アラン分散を保存"), &TAnalysisWindow::SaveAllan);
    });

    // One row a series: the legend, the shown boxes and the statistics.
    SeriesList = new TSeriesTable(this);
    // A negative index from the table is ignored.
    connect(SeriesList, &TSeriesTable::SelectionChanged, this, [this](int n) {
        if (n >= 0)
            SelectSeries(n);
    });
    connect(SeriesList, &TSeriesTable::ShownChanged, this, &TAnalysisWindow::ShowSeries);
    connect(SeriesList, &TSeriesTable::CloseRequested, this, &TAnalysisWindow::CloseSeries);
    auto *plots = new QSplitter(Qt::Vertical, this);
    plots->addWidget(FrequencyPlot);
    plots->addWidget(VoltsPlot);
    plots->addWidget(SeriesList);

    auto *stats = new QGridLayout;
    // UpdateFigures looks these fields up by StatisticsNames[k] with operator[], so every name
    // there must be one of these, or SetText gets a null field.
    const std::pair<const char *, const char *> figures[] = {
        {"count", "件数"},          {"mean", "平均 (Hz)"},        {"stddev", "標準偏差 (Hz)"},
        {"min", "最小 (Hz)"},       {"max", "最大 (Hz)"},         {"p2p", "ピーク間 (Hz)"},
        {"drift", "ドリフト (Hz/s)"}};
    int row = 0;
    for (const auto &[name, label] : figures) {
        auto *caption = new QLabel(QString::fromUtf8(label), this);
        QLineEdit *figure = MakeFigure(QString::fromLatin1(name));
        caption->setBuddy(figure);
        stats->addWidget(caption, row, 0);
        stats->addWidget(figure, row, 1);
        ++row;
    }
    SeriesNote = new QLabel(this);
    SeriesNote->setWordWrap(true);

    // Row 0 holds the headings; UpdateAllan adds one row per tau from row 1 down, and the stretch
    // keeps them packed at the top.
    auto *allanTable = new QWidget;
    AllanGrid = new QGridLayout(allanTable);
    AllanGrid->setContentsMargins(2, 2, 2, 2);
    const char *heads[] = {"τ (s)", "ADEV (Hz)", "ADEV / 平均", "組数", ""};
    for (int c = 0; c < 5; ++c)
        AllanGrid->addWidget(new QLabel(QString::fromUtf8(heads[c]), allanTable), 0, c);
    AllanGrid->setRowStretch(99, 1);
    auto *allanScroll = new QScrollArea(this);
    allanScroll->setWidget(allanTable);
    allanScroll->setWidgetResizable(true);

    AllanPlot = new QCustomPlot(this);
    AllanPlot->setLocale(QLocale::c());
    AllanPlot->setMinimumHeight(150);
    // Both axes are logarithmic, so UpdateAllan leaves out points with zero deviation.
    for (QCPAxis *axis : {AllanPlot->xAxis, AllanPlot->yAxis}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
        axis->setNumberFormat(QStringLiteral("gb"));
        axis->setNumberPrecision(3);
    }
    AllanPlot->xAxis->setLabel(QString::fromUtf8("τ (s)"));
    AllanPlot->yAxis->setLabel(QString::fromUtf8("ADEV (Hz)"));
    // Graph 0 of the Allan plot is the live series; AddRecording appends a graph and error bars
    // for each opened series.
    QCPGraph *adev = AllanPlot->addGraph();
    adev->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
    adev->setPen(QPen(SeriesColour(0)));

    auto *side = new QVBoxLayout;
    side->addLayout(stats);
    side->addWidget(SeriesNote);
    side->addWidget(new QLabel(QString::fromUtf8("アラン偏差 (オーバーラップ)"), this));
    side->addWidget(allanScroll, 1);
    side->addWidget(AllanPlot, 1);

    auto *body = new QHBoxLayout;
    body->addWidget(plots, 3);
    body->addLayout(side, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(Opening);
    layout->addLayout(body, 1);
    UpdateFigures();
}

// Clears the live series. The Allan rows are dropped only when the live series is selected,
// because a selected file's rows still hold.
void TAnalysisWindow::Restart(double tau0)
{
    SeriesValue.Restart(tau0);
    if (Selected == 0)
        DropAllanLines();
    UserView = false;
    if (FrequencyCursor) {
        FrequencyCursor->setVisible(false);
        VoltsCursor->setVisible(false);
    }
    Dirty = true;
    ScheduleFrame();
}

// Deletes every widget of the Allan table rows, which also takes them out of the grid. Each
// deviation field is removed from Figures first, so no stale "adev <tau>" name keeps pointing at a
// deleted widget.
void TAnalysisWindow::DropAllanLines()
{
    for (TAllanLine &line : AllanLines) {
        Figures.erase(line.Deviation->accessibleName());
        for (QWidget *w : std::initializer_list<QWidget *>{line.Tau, line.Deviation, line.Fractional,
                                                          line.Pairs, line.Note})
            delete w;
    }
    AllanLines.clear();
}

// Passes the files to the open panel, whose Opened signal delivers loaded recordings to
// AddRecording.
void TAnalysisWindow::OpenFiles(const QStringList &files, double gate)
{
    Opening->Open(files, gate);
}

// Gives the new series the next colour, a trend graph, and an Allan graph whose error bars stay
// out of the legend, then selects it.
void TAnalysisWindow::AddRecording(std::shared_ptr<const TRecordedSeries> series)
{
    TOpened opened;
    opened.Series = std::move(series);
    opened.Colour = SeriesColour(ColoursUsed++);
    const QString name = QString::fromStdString(opened.Series->Name());
    opened.Trend = FrequencyPlot->addGraph();
    opened.Trend->setPen(QPen(opened.Colour));
    opened.Trend->setName(name);
    opened.Deviation = AllanPlot->addGraph();
    opened.Deviation->setPen(QPen(opened.Colour));
    opened.Deviation->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
    opened.Deviation->setName(name);
    opened.Bounds = new QCPErrorBars(AllanPlot->xAxis, AllanPlot->yAxis);
    opened.Bounds->setDataPlottable(opened.Deviation);
    opened.Bounds->setPen(QPen(opened.Colour));
    opened.Bounds->removeFromLegend();
    Opened.push_back(opened);
    FrequencyPlot->legend->setVisible(true);
    AllanPlot->legend->setVisible(true);
    // The new series is Opened.back(), which is index Opened.size() in the numbering where 0 is
    // live.
    SelectSeries(static_cast<int>(Opened.size()));
}

std::vector<std::shared_ptr<const TRecordedSeries>> TAnalysisWindow::Recordings() const
{
    std::vector<std::shared_ptr<const TRecordedSeries>> all;
    for (const TOpened &o : Opened)
        all.push_back(o.Series);
    return all;
}

// Accepts 0 to Opened.size(). Picking the series already selected keeps its Allan rows and only
// refreshes the table and redraws.
void TAnalysisWindow::SelectSeries(int n)
{
    if (n < 0 || n > static_cast<int>(Opened.size()))
        return;
    if (n != Selected) {
        Selected = n;
        // Another series has other taus: its rows are made afresh.
        DropAllanLines();
    }
    UpdateSeriesList();
    Dirty = true;
    ScheduleFrame();
}

// n 0 toggles the live series; an out-of-range n only refreshes.
void TAnalysisWindow::ShowSeries(int n, bool shown)
{
    if (n == 0)
        LiveShown = shown;
    else if (n <= static_cast<int>(Opened.size()))
        Opened[static_cast<std::size_t>(n - 1)].Shown = shown;
    UpdateSeriesList();
    Dirty = true;
    ScheduleFrame();
}

// Removes the series' graphs and its entry, then remaps the selection. Closing the selected series
// selects live, and closing one before it shifts the selection down. Example: with three opened
// and 3 selected, closing 2 selects 2.
void TAnalysisWindow::CloseSeries(int n)
{
    if (n <= 0 || n > static_cast<int>(Opened.size()))
        return;
    const TOpened &o = Opened[static_cast<std::size_t>(n - 1)];
    FrequencyPlot->removeGraph(o.Trend);
    AllanPlot->removePlottable(o.Bounds);
    AllanPlot->removeGraph(o.Deviation);
    Opened.erase(Opened.begin() + (n - 1));
    FrequencyPlot->legend->setVisible(!Opened.empty());
    AllanPlot->legend->setVisible(!Opened.empty());
    const int selected = Selected == n ? 0 : (Selected > n ? Selected - 1 : Selected);
    // Setting Selected to -1 makes SelectSeries drop and rebuild the Allan rows even when the new
    // index equals the old number.
    Selected = -1; // the rows are made afresh for whichever is selected now
    SelectSeries(selected);
}

// Rebuilds every row with live first, so table row n is series index n.
void TAnalysisWindow::UpdateSeriesList()
{
    std::vector<TSeriesTable::TRow> rows;
    TSeriesTable::TRow live;
    live.Name = QString::fromUtf8("ライブ");
    live.Colour = SeriesColour(0);
    live.Shown = LiveShown;
    live.Closable = false;
    live.Statistics = SeriesValue.Statistics();
    live.Note = QString::fromUtf8("ゲート %1 s").arg(Text(ShortestText(SeriesValue.Tau0())));
    rows.push_back(live);
    for (const TOpened &o : Opened) {
        TSeriesTable::TRow row;
        row.Name = QString::fromStdString(o.Series->Name());
        row.Colour = o.Colour;
        row.Shown = o.Shown;
        row.Statistics = o.Series->Statistics();
        row.Note = QString::fromUtf8("τ0 %1 s").arg(Text(ShortestText(o.Series->Tau0())));
        rows.push_back(row);
    }
    SeriesList->SetRows(rows);
    SeriesList->Select(Selected);
}

void TAnalysisWindow::Add(const TShownSample &sample)
{
    SeriesValue.Add(sample);
    Dirty = true;
    ScheduleFrame();
}

// Arms the timer once unless the window is hidden or a frame is already pending, so many samples
// within one frame cost a single Refresh. Example: a 60 Hz screen gives lround(16.67) = 17 ms. A
// rate of 1 or less, or no screen, falls back to 60 Hz, and the delay is never below 1 ms.
void TAnalysisWindow::ScheduleFrame()
{
    if (!isVisible() || FrameTimer.isActive())
        return;
    const QScreen *s = screen();
    const double rate = s && s->refreshRate() > 1 ? s->refreshRate() : 60.0;
    FrameTimer.start(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
}

void TAnalysisWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ScheduleFrame();
}

// Cancels a pending frame. Dirty stays set, and showEvent schedules a fresh frame on return.
void TAnalysisWindow::hideEvent(QHideEvent *event)
{
    FrameTimer.stop();
    SaveGeometry();
    QWidget::hideEvent(event);
}

void TAnalysisWindow::closeEvent(QCloseEvent *event)
{
    SaveGeometry();
    event->accept();
}

void TAnalysisWindow::SaveGeometry() const
{
    QSettings settings = Settings();
    settings.setValue(GeometryKey, saveGeometry());
}

// Stops the timer first, in case Refresh is called directly while a frame is pending. Figures and
// the Allan table are rebuilt only when Dirty, but the trend is redrawn every frame, because
// following, panning and zooming move the view without new data. Drawing marks the range changes
// made here as the program's.
void TAnalysisWindow::Refresh()
{
    FrameTimer.stop();
    ++RefreshCount;
    Drawing = true;
    if (Dirty)
        UpdateFigures();
    UpdateTrend();
    if (Dirty)
        UpdateAllan();
    Dirty = false;
    Drawing = false;
}

// Returns nullptr for an unknown name, without inserting an entry as operator[] would.
QLineEdit *TAnalysisWindow::Figure(const QString &name) const
{
    const auto it = Figures.find(name);
    return it == Figures.end() ? nullptr : it->second;
}

// Shows the statistics and the note for the selected file, or for the live series when Selected is
// 0 or below.
void TAnalysisWindow::UpdateFigures()
{
    const TRecordedSeries *file = Selected > 0 ? Opened[static_cast<std::size_t>(Selected - 1)].Series.get() : nullptr;
    const TStatistics &s = file ? file->Statistics() : SeriesValue.Statistics();
    const std::array<std::string, 7> texts = StatisticsTexts(s);
    for (std::size_t k = 0; k < texts.size(); ++k)
        SetText(Figures[QString::fromLatin1(StatisticsNames[k])], Text(texts[k]));

    QStringList notes;
    if (file) {
        notes << QString::fromUtf8("%1: τ0 %2 s (%3)")
                     .arg(QString::fromStdString(file->Name()), Text(ShortestText(file->Tau0())),
                          file->Recording().Tau0FromFile ? QString::fromUtf8("時刻から") : QString::fromUtf8("指定"));
        if (s.Gaps > 0)
            notes << QString::fromUtf8("欠測 %1 箇所").arg(s.Gaps);
        for (const std::string &note : RecordingNotes(file->Recording()))
            notes << Text(note);
    } else {
        notes << QString::fromUtf8("ゲート %1 s").arg(Text(ShortestText(SeriesValue.Tau0())));
        if (s.Gaps > 0)
            notes << QString::fromUtf8("欠測 %1 箇所").arg(s.Gaps);
        // Only the live series drops old points; the note says the statistics still cover the
        // whole series.
        if (s.Dropped > 0)
            notes << QString::fromUtf8("古い %1 点は破棄済み (保持は最新 %2 点、統計は系列全体)")
                         .arg(s.Dropped)
                         .arg(SeriesValue.Capacity());
    }
    SeriesNote->setText(notes.join(QString::fromUtf8("、")));
    UpdateSeriesList();
}

// Grows the table to the selected series' row count and does not shrink it. Each row gets its tau
// label only when made, which is why a change of selection drops the rows first. Gaps mark every
// row as approximate.
void TAnalysisWindow::UpdateAllan()
{
    const TRecordedSeries *file = Selected > 0 ? Opened[static_cast<std::size_t>(Selected - 1)].Series.get() : nullptr;
    const std::vector<TAllanRow> rows = file ? file->AllanRows() : SeriesValue.AllanRows();
    const std::uint64_t gaps = file ? file->Statistics().Gaps : SeriesValue.Statistics().Gaps;
    const QString note = gaps > 0 ? QString::fromUtf8("概算 (欠測 %1 箇所を含む)").arg(gaps) : QString();
    auto *table = AllanGrid->parentWidget();
    // Only new rows are made here; existing rows keep their widgets and get new values in the loop
    // below.
    while (AllanLines.size() < rows.size()) {
        const QString tau = Text(ShortestText(rows[AllanLines.size()].Tau));
        TAllanLine line;
        line.Tau = new QLabel(tau, table);
        line.Deviation = MakeFigure(QStringLiteral("adev ") + tau);
        line.Deviation->setParent(table);
        line.Fractional = new QLineEdit(table);
        line.Fractional->setReadOnly(true);
        line.Fractional->setAccessibleName(QStringLiteral("adev fraction ") + tau);
        line.Fractional->setAlignment(Qt::AlignRight);
        line.Pairs = new QLabel(table);
        line.Pairs->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line.Note = new QLabel(table);
        const int r = static_cast<int>(AllanLines.size()) + 1;
        AllanGrid->addWidget(line.Tau, r, 0);
        AllanGrid->addWidget(line.Deviation, r, 1);
        AllanGrid->addWidget(line.Fractional, r, 2);
        AllanGrid->addWidget(line.Pairs, r, 3);
        AllanGrid->addWidget(line.Note, r, 4);
        for (QWidget *w : std::initializer_list<QWidget *>{line.Tau, line.Deviation, line.Fractional,
                                                          line.Pairs, line.Note})
            w->show();
        AllanLines.push_back(line);
    }
    QVector<QCPGraphData> points;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TAllanRow &row = rows[i];
        TAllanLine &line = AllanLines[i];
        SetText(line.Deviation, Text(SignificantText(row.Deviation, 7)));
        SetText(line.Fractional, Text(SignificantText(row.Fractional, 4)));
        line.Pairs->setText(QString::number(row.Pairs));
        line.Note->setText(note);
        if (row.Deviation > 0)
            points.append(QCPGraphData(row.Tau, row.Deviation));
    }
    // The table is the selected series'; the plot holds every series shown.
    points.clear();
    // The live graph is drawn from the live rows whatever is selected, and only while live is
    // shown.
    if (LiveShown)
        for (const TAllanRow &row : SeriesValue.AllanRows())
            if (row.Deviation > 0)
                points.append(QCPGraphData(row.Tau, row.Deviation));
    AllanPlot->graph(0)->data()->set(points, true);
    bool any = !points.isEmpty();
    // Each shown series plots its Oadev rows, with Value-Low and High-Value as downward and upward
    // error bars; a hidden series gets empty data, which clears its graph.
    for (TOpened &o : Opened) {
        QVector<QCPGraphData> values;
        QVector<double> below, above;
        if (o.Shown)
            for (const TDeviationRow &row : o.Series->Oadev())
                if (row.Value > 0) {
                    values.append(QCPGraphData(row.Tau, row.Value));
                    below.append(row.Value - row.Low);
                    above.append(row.High - row.Value);
                }
        o.Deviation->data()->set(values, true);
        o.Bounds->setData(below, above);
        any = any || !values.isEmpty();
    }
    // Fits all data, then widens both axes 1.3 times about their centres; with nothing plotted the
    // axes keep their last range.
    if (any) {
        AllanPlot->rescaleAxes();
        AllanPlot->xAxis->scaleRange(1.3, AllanPlot->xAxis->range().center());
        AllanPlot->yAxis->scaleRange(1.3, AllanPlot->yAxis->range().center());
    }
    AllanPlot->replot();
}

// Sets the time range, then builds envelopes of every series over it. When the user has not taken
// the view and something is shown, following keeps the last FollowSeconds of the live series.
// Otherwise the view runs from 0 to the latest shown sample, at least 1 s. Example: a last live
// sample at 95 s gives 35 to 95 s, and one at 20 s gives 0 to 60 s.
void TAnalysisWindow::UpdateTrend()
{
    const TSeries &s = SeriesValue;
    // Following keeps the live series' latest minute; otherwise every series shown is in view.
    double last = s.Count() > 0 && LiveShown ? s.Seconds(s.Count() - 1) : 0;
    bool any = s.Count() > 0 && LiveShown;
    for (const TOpened &o : Opened)
        if (o.Shown && o.Series->Count() > 0) {
            last = std::max(last, o.Series->Seconds(o.Series->Count() - 1));
            any = true;
        }
    if (!UserView && any) {
        // Following needs live samples; with none it falls back to the full view of the shown
        // files.
        if (FollowButton->isChecked() && s.Count() > 0) {
            const double from = std::max(0.0, s.Seconds(s.Count() - 1) - FollowSeconds);
            FrequencyPlot->xAxis->setRange(from, from + FollowSeconds);
        } else {
            FrequencyPlot->xAxis->setRange(0, std::max(last, 1.0));
        }
    }
    const QCPRange range = FrequencyPlot->xAxis->range();
    // One envelope column per pixel of plot width, at least one.
    const int columns = std::max(1, FrequencyPlot->axisRect()->width());
    TEnvelope envelope;
    TEnvelope volts; // the selected series' channels
    // volts starts empty, so no channel is drawn until a series matches Selected; with live
    // selected but hidden it stays empty.
    BuildEnvelope(s, 0, 0, columns, volts);
    if (LiveShown)
        BuildEnvelope(s, range.lower, range.upper, columns, envelope);
    else
        BuildEnvelope(s, 0, 0, columns, envelope);
    FrequencyPlot->graph(0)->data()->set(envelope.Lines[0], true);
    double lowHz = envelope.Low[0], highHz = envelope.High[0];
    if (Selected == 0)
        volts = envelope;
    for (std::size_t n = 0; n < Opened.size(); ++n) {
        TOpened &o = Opened[n];
        TEnvelope e;
        // A hidden series gets an empty range, so its graph is cleared and its infinite extremes
        // do not move the fit.
        BuildEnvelope(*o.Series, range.lower, o.Shown ? range.upper : range.lower, columns, e);
        o.Trend->data()->set(e.Lines[0], true);
        lowHz = std::min(lowHz, e.Low[0]);
        highHz = std::max(highHz, e.High[0]);
        if (Selected == static_cast<int>(n) + 1)
            volts = e;
    }
    FitValues(FrequencyPlot->yAxis, lowHz, highHz);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (int k = 1; k < 5; ++k) {
        VoltsPlot->graph(k - 1)->data()->set(volts.Lines[k], true);
        // Channels without points keep infinite extremes and are skipped.
        if (volts.Low[k] <= volts.High[k]) {
            low = std::min(low, volts.Low[k]);
            high = std::max(high, volts.High[k]);
        }
    }
    FitValues(VoltsPlot->yAxis, low, high);
    FrequencyPlot->replot();
    VoltsPlot->replot();
}

// Snaps to the live sample nearest the pointer's time and shows its UTC time, elapsed seconds,
// frequency and channel voltages. Example: with samples at 10 and 11 s and the pointer at 10.4 s,
// IndexAtOrAfter gives 11 s, but 10 s is nearer, so 10 s is used. Past the last sample, the last
// one is used.
void TAnalysisWindow::ShowCrosshair(QCustomPlot *plot, const QPoint &at)
{
    const TSeries &s = SeriesValue;
    if (s.Count() == 0 || !plot->axisRect()->rect().contains(at))
        return;
    const double t = plot->xAxis->pixelToCoord(at.x());
    std::size_t i = s.IndexAtOrAfter(t);
    if (i == s.Count() || (i > 0 && t - s.Seconds(i - 1) < s.Seconds(i) - t))
        i = i == 0 ? 0 : i - 1;
    const double when = s.Seconds(i);
    for (QCPItemStraightLine *cursor : {FrequencyCursor, VoltsCursor}) {
        cursor->point1->setCoords(when, 0);
        cursor->point2->setCoords(when, 1);
        cursor->setVisible(true);
    }
    QString tip = QString::fromUtf8("%1 (%2 s)\n%3 Hz")
                      .arg(Text(UtcTimeText(s.UtcMilliseconds(i))), Text(FixedDecimals(when, 3)),
                           Text(ShortestText(s.Hertz(i))));
    for (int k = 0; k < 4; ++k)
        tip += QStringLiteral("\nCH%1 %2 V").arg(k + 1).arg(Text(FixedDecimals(s.Volts(i, k), 3)));
    QToolTip::showText(plot->mapToGlobal(at), tip, plot);
    // Queued replots are merged into the next event loop pass instead of drawing on every mouse
    // move.
    FrequencyPlot->replot(QCustomPlot::rpQueuedReplot);
    VoltsPlot->replot(QCustomPlot::rpQueuedReplot);
}

// Runs the shared save dialog and calls save with the first chosen name. An exception from save
// goes to ReportError instead of escaping the slot; cancelling or an empty name writes nothing.
void TAnalysisWindow::SaveThroughChooser(const QString &title,
                                         void (TAnalysisWindow::*save)(const QString &) const)
{
    // Made on first use: the chooser watches the folder it shows.
    if (!SaveChooser) {
        SaveChooser = new QFileDialog(this);
        SaveChooser->setAcceptMode(QFileDialog::AcceptSave);
        SaveChooser->setFileMode(QFileDialog::AnyFile);
        SaveChooser->setNameFilters({QStringLiteral("csv (*.csv)"), QStringLiteral("txt (*.txt)")});
        SaveChooser->selectNameFilter(QStringLiteral("csv (*.csv)"));
        SaveChooser->setDefaultSuffix(QStringLiteral("csv"));
        // An existing file is replaced without a prompt; WriteWhole still leaves it intact if
        // writing fails.
        SaveChooser->setOption(QFileDialog::DontConfirmOverwrite, true);
        SaveChooser->setOption(QFileDialog::DontUseNativeDialog, true);
    }
    SaveChooser->setWindowTitle(title);
    if (SaveChooser->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = SaveChooser->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    try {
        (this->*save)(chosen.first());
    } catch (const std::exception &error) {
        ReportError(QString::fromUtf8(error.what()));
    }
}

namespace {

// The whole new file or the old one: QSaveFile writes beside it and renames.
template <class Produce>
void WriteWhole(const QString &fileName, Produce produce)
{
    // produce gets a sink that takes string pieces. After the first short write, later pieces are
    // skipped, and the failure is reported once at the end.
    QSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        produce([&](std::string_view piece) {
            if (ok && file.write(piece.data(), static_cast<qint64>(piece.size())) != static_cast<qint64>(piece.size()))
                ok = false;
        });
    if (!ok || !file.commit()) {
        // The reason is read before cancelWriting, so the message keeps it; the target file is
        // left unchanged.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(
            QString::fromUtf8("ファイル %1 に書き込めません: %2").arg(fileName, reason).toStdString());
    }
}

} // namespace

void TAnalysisWindow::SaveSeries(const QString &fileName) const
{
    // Writes the live series whatever series is selected.
    WriteWhole(fileName, [this](auto sink) { WriteSeriesCsv(SeriesValue, sink); });
}

void TAnalysisWindow::SaveAllan(const QString &fileName) const
{
    // AllanCsv builds the whole text, which goes through the sink as one piece.
    WriteWhole(fileName, [this](auto sink) { sink(AllanCsv(SeriesValue)); });
}
