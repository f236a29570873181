#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

struct TStatistics {
    std::uint64_t Count = 0;   // records since the series started
    double Mean = 0;
    double StdDev = 0;         // n - 1 in the denominator
    double Min = 0;
    double Max = 0;
    double PeakToPeak = 0;
    double Drift = 0;          // hertz a second, least squares against time
    std::uint64_t Dropped = 0; // oldest points no longer held
    std::uint64_t Gaps = 0;    // missing records between shown ones
};

// The figures of readings taken one at a time in time order, by running sums
// (Welford), so that the live series and a file read back give the same
// numbers for the same readings.
class TRunningStatistics {
public:
    // An interval longer than gapAfter seconds counts as a gap.
    void Add(double seconds, double hertz, double gapAfter);
    // Readings one after another, as Add takes them: the same figures to
    // the last bit, the deviation and the drift worked out once at the end
    // rather than a reading at a time.
    template <class Reading>
    void AddAll(std::size_t count, Reading reading, double gapAfter)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const auto [seconds, hertz] = reading(i);
            Take(seconds, hertz, gapAfter);
        }
        Finish();
    }
    void CountDropped() { ++Stats.Dropped; }
    const TStatistics &Value() const { return Stats; }

private:
    void Take(double seconds, double hertz, double gapAfter)
    {
        if (Stats.Count > 0 && seconds - LastSeconds > gapAfter)
            ++Stats.Gaps;
        LastSeconds = seconds;
        const double n = static_cast<double>(++Stats.Count);
        const double dHertz = hertz - Stats.Mean;
        const double dSeconds = seconds - MeanSeconds;
        Stats.Mean += dHertz / n;
        MeanSeconds += dSeconds / n;
        SquaresHertz += dHertz * (hertz - Stats.Mean);
        SquaresSeconds += dSeconds * (seconds - MeanSeconds);
        CoMoment += dSeconds * (hertz - Stats.Mean);
        if (Stats.Count == 1) {
            Stats.Min = Stats.Max = hertz;
        } else {
            Stats.Min = std::min(Stats.Min, hertz);
            Stats.Max = std::max(Stats.Max, hertz);
        }
    }
    void Finish();

    TStatistics Stats;
    double MeanSeconds = 0;
    double SquaresHertz = 0;   // sum of squared deviations
    double SquaresSeconds = 0;
    double CoMoment = 0;       // sum of (t - mean t)(f - mean f)
    double LastSeconds = 0;
};
