#pragma once
// What the analysis window shows of one series' stability: for every
// deviation a row a tau at the chosen spacing, with the fractional value,
// the bounds and the noise type. Values follow every redraw; the noise type
// and the degrees of freedom behind the bounds take about a millisecond and
// are worked out only when asked (at most once a second), the bounds in
// between scaled to the current value, as they are proportional to it.
// Plain C++: a window overlaying several series keeps one a series.
#include "series/Series.h"

#include <array>
#include <map>
#include <vector>

struct TReadoutRow {
    std::uint64_t Factor = 0;
    double Tau = 0;          // seconds
    std::uint64_t Terms = 0;
    double Value = 0;        // hertz; TDEV in seconds (of the mean frequency's period)
    double Fractional = 0;   // of the mean frequency; none (0) for TDEV
    double Low = 0, High = 0;
    int Alpha = 0;
    bool Bounded = false;    // bounds and noise type worked out for this tau
};

class TStabilityReadout {
public:
    // Forgets the bounds: they belong to the options they were worked out with.
    void SetOptions(TTauSpacing spacing, bool removeDrift, double confidence);
    const TStabilityOptions &Options() const { return OptionsValue; }
    // Exact across gaps (the default) or the readings joined back to back.
    void SetGapRule(TGapRule rule);
    TGapRule GapRule() const { return GapRuleValue; }
    void Clear();

    // The values of the series now, the bounds as of the last UpdateBounds.
    void UpdateValues(const TSeries &series);
    // Everything of the series now, noise type and degrees of freedom included.
    void UpdateBounds(const TSeries &series);
    int BoundsUpdates() const { return BoundsCount; }
    // Rows worked out elsewhere for these options, with their noise types
    // and degrees of freedom, in AllDeviationKinds' order: a recording's,
    // read in one piece. The bounds follow this readout's confidence.
    // nominal: what the fractions are of; 0 the mean, 1 for values that are
    // fractional already.
    void Take(const TStatistics &statistics, const std::vector<std::vector<TDeviationRow>> &rows,
              double nominal = 0);

    const std::vector<TReadoutRow> &Rows(TDeviationKind kind) const
    {
        return RowsValue[static_cast<std::size_t>(kind)];
    }
    // The drift removed a second, in hertz (0 when the option is off).
    double DriftRemoved() const { return Drift; }

private:
    struct TScale {
        double Low, High;
        int Alpha;
    };
    void KeepScales(const std::vector<std::vector<TDeviationRow>> &rows);
    void Fill(const TStatistics &statistics, double drift, const std::vector<std::vector<TDeviationRow>> &rows,
              double nominal = 0);

    TStabilityOptions OptionsValue;
    TGapRule GapRuleValue = TGapRule::Exact;
    std::array<std::vector<TReadoutRow>, 6> RowsValue;
    // By kind and factor: the bounds over the value, the noise type.
    std::array<std::map<std::uint64_t, TScale>, 6> Scales;
    double Drift = 0;
    int BoundsCount = 0;
};
