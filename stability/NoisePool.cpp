#include "stability/NoisePool.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Real = long double;

void TNoisePool::Fold(const TNoiseSums &p)
{
    const TMoments &a = p.Orders[0];
    const std::uint64_t count = a.Count;
    if (count == 0)
        return;
    if (Parts++ == 0)
        First = p;
    Averages += count;
    Weighted += static_cast<Real>(count) * count;
    for (int d = 0; d <= 2; ++d) {
        if (p.Orders[d].Count < 3)
            continue;
        const std::optional<double> r1 = p.Orders[d].Lag1Correlation(d == 0);
        if (!r1)
            continue;
        const Real residual = p.Orders[d].Residual(d == 0);
        Lag[d] += *r1 * residual;
        Squares[d] += residual;
        ++Correlated[d];
    }
    // w_k less s k about its mean: the sums of k and k^2 over the part.
    const Real k = static_cast<Real>(count);
    const Real indices = k * (k - 1) / 2;
    const Real squares = (k - 1) * k * (2 * k - 1) / 6;
    Residual += a.Residual(false);
    ResidualSlope += a.Indexed - indices * a.Sum / k;
    ResidualCurve += squares - indices * indices / k;
    Steps += p.Orders[1].Squares;
    StepSum += p.Orders[1].Sum;
    StepCount += p.Orders[1].Count;
}

std::optional<int> TNoisePool::Type(std::uint64_t factor, double modifiedOverAllan, long double drift) const
{
    if (Parts == 0)
        return std::nullopt;
    if (Parts == 1)
        return NoiseType(First, factor, modifiedOverAllan, drift);
    if (Averages >= Lag1MinimumAverages) {
        // A line in the averages changes neither r1 (the line is taken out of
        // them, their steps' mean out of the steps) nor the weights.
        for (int d = 0; d <= 2; ++d) {
            if (!(Squares[d] > 0))
                return std::nullopt;
            const double r1 = static_cast<double>(Lag[d] / Squares[d]);
            const double delta = 1 + r1 > 0 ? r1 / (1 + r1) : -std::numeric_limits<double>::infinity();
            if (delta < 0.25 || d == 2) {
                const double alpha = -std::round(2 * std::max(delta, -2.0)) - 2 * d;
                return std::clamp(static_cast<int>(alpha), RandomWalkFm, WhitePm);
            }
        }
    }
    // Too few averages for the autocorrelation: the B1 ratio of one sequence
    // of the parts' mean length, with the pooled variances (its moments made
    // so that its residual and its steps' squares are theirs in proportion).
    if (StepCount == 0)
        return std::nullopt;
    const auto length = static_cast<std::uint64_t>(std::llround(static_cast<double>(Weighted / Averages)));
    if (length < B1MinimumAverages)
        return std::nullopt;
    const Real residual = std::max<Real>(Residual - 2 * drift * ResidualSlope + drift * drift * ResidualCurve, 0);
    const Real steps = Steps - 2 * drift * StepSum + static_cast<Real>(StepCount) * drift * drift;
    TNoiseSums pooled;
    pooled.Orders[0].Count = length;
    pooled.Orders[0].Squares = residual / Averages * length;
    pooled.Orders[1].Count = length - 1;
    pooled.Orders[1].Squares = steps / StepCount * (length - 1);
    return NoiseType(pooled, factor, modifiedOverAllan);
}
