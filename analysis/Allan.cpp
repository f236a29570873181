/*
 * Sets up and reads the per-octave sums that TAllan::Add keeps. Restart makes one octave for each
 * power of two up to MaxFactor. Rows turns each octave's summed squared differences into a
 * deviation.
 */
#include "Allan.h"

#include <cmath>

TAllan::TAllan(double tau0, std::uint64_t maxFactor) : Tau0Value(tau0), MaxFactor(maxFactor)
{
    Restart(tau0);
}

void TAllan::Restart(double tau0)
{
    Tau0Value = tau0;
    Count = 0;
    Offset = 0;
    Octaves.clear();
    // With a maxFactor of 8 this makes spans 1, 2, 4 and 8; a maxFactor of 0 makes none.
    for (std::uint64_t m = 1; m <= MaxFactor; m *= 2) {
        TOctave o;
        o.Span = m;
        Octaves.push_back(o);
    }
}

std::vector<TAllanRow> TAllan::Rows(double meanHertz) const
{
    std::vector<TAllanRow> rows;
    for (const TOctave &o : Octaves) {
        // A longer span needs more readings before its first pair, so the first octave without
        // pairs ends the table.
        if (o.Pairs == 0)
            break;
        TAllanRow row;
        row.Factor = o.Span;
        row.Tau = Tau0Value * static_cast<double>(o.Span);
        const long double m = static_cast<long double>(o.Span);
        // Each pair's sum difference is m times the difference of the means.
        const long double variance = o.SumSquares / (2.0L * m * m * static_cast<long double>(o.Pairs));
        row.Deviation = static_cast<double>(std::sqrt(variance));
        row.Fractional = meanHertz != 0 ? row.Deviation / std::fabs(meanHertz) : 0;
        row.Pairs = o.Pairs;
        rows.push_back(row);
    }
    return rows;
}
