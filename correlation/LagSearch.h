#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The coarse correlation of a with b at every lag from -MaxLag to MaxLag
// (a at slot i with b at slot i - lag), by FFT. a and b have their mean
// (and time term) taken out and hold 0 where their presence is 0, so
//
//     r(lag) = sum_i a_i b_{i-lag} / (N(lag) sd_a sd_b),
//     N(lag) = sum_i pa_i pb_{i-lag}   (the pairs at that lag),
//
// with sd the whole series' rms. Single precision: only to pick lags worth
// an exact fit.
struct TLagCurve {
    long MaxLag = 0;
    std::vector<double> R;        // index lag + MaxLag
    std::vector<double> Pairs;    // N(lag), rounded

    double At(long lag) const { return R[static_cast<std::size_t>(lag + MaxLag)]; }
    double PairsAt(long lag) const { return Pairs[static_cast<std::size_t>(lag + MaxLag)]; }
};

// a and b are taken over and given back as soon as they are transformed,
// and one transform's tables are held at a time: the search's peak is the
// two series, an array of floats the FFT's length, a half spectrum and the
// forward tables (about 36 bytes a slot).
TLagCurve CrossCorrelate(std::vector<double> a, const std::vector<std::uint8_t> &presentA, std::vector<double> b,
                         const std::vector<std::uint8_t> &presentB, long maxLag);

// The lags of the peaks of |r| (a lag at least as high as both neighbours)
// among those with at least minPairs pairs: the count highest, highest
// first, and after them any within nearTop of the highest, nearest zero
// first (at most 64 in all).
// Peaks rather than the highest lags: for a smooth channel those crowd round
// one peak, and a periodic channel has others a period (or, for a
// symmetric wave, half a period) away, all as high.
std::vector<long> PeakLags(const TLagCurve &curve, std::size_t count, double minPairs, double nearTop = 0);
