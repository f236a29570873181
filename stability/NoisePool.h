#pragma once
// The noise type at one averaging factor across gaps: the averages of m of
// every stretch without a gap, each stretch's sequence folded in as it ends.
// The batch engine folds each stretch of its readings in turn, the live sums
// each stretch as the gap after it comes; both read the type the same way.
#include "stability/Bounds.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

struct TNoisePool {
    std::size_t Parts = 0;
    TNoiseSums First; // a run with one stretch is typed from its sequence itself
    std::uint64_t Averages = 0;
    long double Weighted = 0;                       // sum of each part's averages squared
    std::array<long double, 3> Lag{}, Squares{};    // r1 x residual and residual, each order
    std::array<std::size_t, 3> Correlated{};        // parts with an r1, each order
    // For the B1 ratio: the squares about each part's mean, and what a line
    // of slope s taken out of the averages changes in them,
    //     Residual - 2 s ResidualSlope + s^2 ResidualCurve;
    // the squared steps, and what s changes in those.
    long double Residual = 0, ResidualSlope = 0, ResidualCurve = 0;
    long double Steps = 0, StepSum = 0;
    std::uint64_t StepCount = 0;

    // A stretch's averages, one after another; one without any adds nothing.
    void Fold(const TNoiseSums &part);

    // The type, as NoiseType has it for one stretch; for several, their lag-1
    // autocorrelations pooled (weighted by each one's residual sum of
    // squares) or, with too few averages, the B1 ratio of the pooled
    // variances against its expectation at the parts' mean length. drift: a
    // line still in the averages (their unit an average), taken out of them
    // as NoiseType's drift is. None: too few to tell.
    std::optional<int> Type(std::uint64_t factor, double modifiedOverAllan, long double drift = 0) const;
};
