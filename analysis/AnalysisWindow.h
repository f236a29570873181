#pragma once
#include "RecordedSeries.h"
#include "Series.h"
#include "SeriesTable.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QCustomPlot;
class QCPItemStraightLine;
class QCPGraph;
class QCPErrorBars;
class QGridLayout;
class TOpenPanel;

// "Zelvix 解析": the readings over time. The tick hands each shown record
// to Add, which only stores it; the plots and figures are drawn from the
// model at most once a screen frame, and only while the window is visible.
// Recordings opened from files stand beside the live series, each with its
// colour; the figures read the selected series.
class TAnalysisWindow : public QWidget {
public:
    explicit TAnalysisWindow(QWidget *parent = nullptr);
    ~TAnalysisWindow() override;

    void Restart(double tau0);
    void Add(const TShownSample &sample);
    const TSeries &Series() const { return SeriesValue; }

    // Draws now what a frame would draw.
    void Refresh();
    bool FramePending() const { return FrameTimer.isActive(); }
    int Refreshes() const { return RefreshCount; }

    // The figure with this accessible name ("count", "adev 0.1", ...), or none.
    QLineEdit *Figure(const QString &name) const;

    // Write the files; throw std::runtime_error with the reason.
    void SaveSeries(const QString &fileName) const;
    void SaveAllan(const QString &fileName) const;

    // Opens recordings beside the live series, off the window's thread
    // (gate: tau0 for files without times, 0 to ask).
    void OpenFiles(const QStringList &files, double gate = 0);
    // Added beside the others, and selected.
    void AddRecording(std::shared_ptr<const TRecordedSeries> series);
    std::vector<std::shared_ptr<const TRecordedSeries>> Recordings() const;
    TOpenPanel *Opening;

    // Series 0 is the live one, n the n-th recording opened.
    int SelectedSeries() const { return Selected; }
    void SelectSeries(int n);
    void ShowSeries(int n, bool shown);
    void CloseSeries(int n); // not the live one
    TSeriesTable *SeriesList;

    // Reports a failed save; the program's own error box by default.
    std::function<void(const QString &)> ReportError;

    QPushButton *ResetButton;
    QPushButton *FollowButton;
    QPushButton *SeriesSaveButton;
    QPushButton *AllanSaveButton;
    QCustomPlot *FrequencyPlot;
    QCustomPlot *VoltsPlot;
    QCustomPlot *AllanPlot;
    QLabel *SeriesNote;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls();
    QLineEdit *MakeFigure(const QString &name);
    void ScheduleFrame();
    void UpdateFigures();
    void UpdateTrend();
    void UpdateAllan();
    void ShowCrosshair(QCustomPlot *plot, const QPoint &at);
    void SaveThroughChooser(const QString &title, void (TAnalysisWindow::*save)(const QString &) const);
    void SaveGeometry() const;

    TSeries SeriesValue;
    struct TOpened {
        std::shared_ptr<const TRecordedSeries> Series;
        QColor Colour;
        bool Shown = true;
        QCPGraph *Trend = nullptr;
        QCPGraph *Deviation = nullptr;
        QCPErrorBars *Bounds = nullptr;
    };
    std::vector<TOpened> Opened;
    bool LiveShown = true;
    int Selected = 0;
    int ColoursUsed = 1;
    void DropAllanLines();
    void UpdateSeriesList();
    QTimer FrameTimer;
    bool Dirty = true;
    bool UserView = false; // the operator zoomed or panned
    bool Drawing = false;
    int RefreshCount = 0;
    std::map<QString, QLineEdit *> Figures;
    QGridLayout *AllanGrid;
    struct TAllanLine {
        QLabel *Tau;
        QLineEdit *Deviation;
        QLineEdit *Fractional;
        QLabel *Pairs;
        QLabel *Note;
    };
    std::vector<TAllanLine> AllanLines;
    QCPItemStraightLine *FrequencyCursor;
    QCPItemStraightLine *VoltsCursor;
    QFileDialog *SaveChooser = nullptr;
};
