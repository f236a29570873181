#include "stability/Statistics.h"

#include <algorithm>
#include <cmath>

void TRunningStatistics::Add(double seconds, double hertz, double gapAfter)
{
    Take(seconds, hertz, gapAfter);
    Finish();
}

void TRunningStatistics::Finish()
{
    const double n = static_cast<double>(Stats.Count);
    Stats.PeakToPeak = Stats.Max - Stats.Min;
    Stats.StdDev = Stats.Count > 1 ? std::sqrt(SquaresHertz / (n - 1)) : 0;
    Stats.Drift = SquaresSeconds > 0 ? CoMoment / SquaresSeconds : 0;
}
