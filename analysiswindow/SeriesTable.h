#pragma once
#include "stability/Statistics.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;
class QTableWidget;

// The series the analysis window holds, one row each: its colour and name
// (the legend), whether it is drawn, and its statistics. The selected row is
// the series the figures read; the live series cannot be closed.
class TSeriesTable : public QWidget {
    Q_OBJECT
public:
    struct TRow {
        QString Name;
        QColor Colour;
        bool Shown = true;
        bool Closable = true;
        TStatistics Statistics;
        bool Volts = false; // a channel's statistics, in V
        bool Fractional = false; // a fractional frequency's, without a unit
        QString Note; // tau0, gaps, what the file could not tell
    };

    explicit TSeriesTable(QWidget *parent = nullptr);

    // Rows in the window's order; the selection stays where it was, when it can.
    void SetRows(const std::vector<TRow> &rows);
    int Selected() const;
    void Select(int row);
    int Rows() const;

    QTableWidget *Table;
    QPushButton *CloseButton;

signals:
    void SelectionChanged(int row);
    void ShownChanged(int row, bool shown);
    void CloseRequested(int row);

private:
    bool Filling = false;
};

// The colour of the n-th series: the live one first, then well apart.
QColor SeriesColour(int n);
