#include "series/Readout.h"

#include <cmath>

void TStabilityReadout::SetOptions(TTauSpacing spacing, bool removeDrift, double confidence)
{
    if (OptionsValue.Spacing == spacing && OptionsValue.RemoveDrift == removeDrift &&
        OptionsValue.Confidence == confidence)
        return;
    OptionsValue.Spacing = spacing;
    OptionsValue.RemoveDrift = removeDrift;
    OptionsValue.Confidence = confidence;
    Clear();
}

void TStabilityReadout::SetGapRule(TGapRule rule)
{
    if (GapRuleValue == rule)
        return;
    GapRuleValue = rule;
    Clear();
}

void TStabilityReadout::Clear()
{
    for (auto &rows : RowsValue)
        rows.clear();
    for (auto &scales : Scales)
        scales.clear();
    Drift = 0;
}

void TStabilityReadout::UpdateValues(const TSeries &series)
{
    const TLiveStability &live = series.Stability(OptionsValue.Spacing, GapRuleValue);
    Fill(series.Statistics(), OptionsValue.RemoveDrift ? series.Statistics().Drift : 0,
         live.Values(AllDeviationKinds, OptionsValue.RemoveDrift));
}

void TStabilityReadout::UpdateBounds(const TSeries &series)
{
    const TLiveStability &live = series.Stability(OptionsValue.Spacing, GapRuleValue);
    const auto rows = live.Rows(AllDeviationKinds, OptionsValue);
    KeepScales(rows);
    ++BoundsCount;
    Fill(series.Statistics(), OptionsValue.RemoveDrift ? series.Statistics().Drift : 0, rows);
}

void TStabilityReadout::KeepScales(const std::vector<std::vector<TDeviationRow>> &rows)
{
    for (std::size_t k = 0; k < rows.size() && k < Scales.size(); ++k) {
        Scales[k].clear();
        for (const TDeviationRow &r : rows[k]) {
            // The bounds of a value of one: the same degrees of freedom as these.
            const TBounds unit = r.Edf > 0 ? ChiSquaredBounds(1, r.Edf, OptionsValue.Confidence)
                                           : SimpleBounds(1, r.Terms, OptionsValue.Confidence);
            Scales[k][r.Factor] = {unit.Low, unit.High, r.Alpha};
        }
    }
}

void TStabilityReadout::Fill(const TStatistics &statistics, double drift,
                             const std::vector<std::vector<TDeviationRow>> &rows, double nominal)
{
    const double mean = nominal > 0 ? nominal : std::fabs(statistics.Mean);
    Drift = drift;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const bool time = AllDeviationKinds[k] == TDeviationKind::Tdev;
        std::vector<TReadoutRow> &out = RowsValue[k];
        out.clear();
        for (const TDeviationRow &r : rows[k]) {
            TReadoutRow row;
            row.Factor = r.Factor;
            row.Tau = r.Tau;
            row.Terms = r.Terms;
            // TDEV of hertz is in hertz seconds; of the mean frequency's period, seconds.
            row.Value = !time ? r.Value : mean > 0 ? r.Value / mean : 0;
            row.Fractional = !time && mean > 0 ? r.Value / mean : 0;
            const auto scale = Scales[k].find(r.Factor);
            if (scale != Scales[k].end()) {
                row.Low = row.Value * scale->second.Low;
                row.High = row.Value * scale->second.High;
                row.Alpha = scale->second.Alpha;
                row.Bounded = true;
            }
            out.push_back(row);
        }
    }
}

void TStabilityReadout::Take(const TStatistics &statistics, const std::vector<std::vector<TDeviationRow>> &rows,
                             double nominal)
{
    // Bounds at this readout's confidence from the rows' degrees of freedom,
    // kept as scales of the values the way the live bounds are.
    KeepScales(rows);
    Fill(statistics, OptionsValue.RemoveDrift ? statistics.Drift : 0, rows, nominal);
}
