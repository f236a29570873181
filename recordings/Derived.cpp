#include "recordings/Derived.h"

#include <algorithm>

TRecording DerivedRecording(const TRecording &from, std::span<const double> values, std::span<const TSlotHole> holes)
{
    TRecording r;
    r.Kind = from.Kind;
    r.Files = from.Files;
    r.Tau0 = from.Tau0;
    r.Tau0FromFile = from.Tau0FromFile;
    r.MedianInterval = from.Tau0;
    r.Spacing = from.Tau0;
    r.TimesKnown = true;
    const std::size_t n = values.size();
    if (n == 0 || !r.Points.Reserve(n, false, false, false))
        return r;
    r.Holes.assign(holes.begin(), holes.end());
    r.SlotCount = n + (r.Holes.empty() ? 0 : r.Holes.back().Slot - r.Holes.back().Index);
    r.Missing = r.SlotCount - n;
    TPointBlock &b = r.Points.Front();
    std::copy(values.begin(), values.end(), b.Hertz.data());
    r.Points.SetCount(n);
    TRunningStatistics stats;
    const double gapAfter = 1.5 * r.Tau0;
    for (std::size_t i = 0; i < n; ++i)
        stats.Add(r.Seconds(i), values[i], gapAfter);
    r.Statistics = stats.Value();
    r.Statistics.Gaps = r.Holes.size();
    return r;
}
