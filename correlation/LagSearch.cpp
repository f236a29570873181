#include "correlation/LagSearch.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct TFftrFree {
    void operator()(kiss_fftr_state *p) const { kiss_fftr_free(p); }
};
using TFftr = std::unique_ptr<kiss_fftr_state, TFftrFree>;

// kiss_fftr wants an even length; its fast lengths have factors 2, 3 and 5.
int FftLength(std::size_t atLeast)
{
    const int half = kiss_fft_next_fast_size(static_cast<int>((atLeast + 1) / 2));
    return 2 * half;
}

std::vector<kiss_fft_cpx> Transform(const TFftr &forward, int length, const std::vector<float> &x)
{
    std::vector<kiss_fft_cpx> spectrum(static_cast<std::size_t>(length / 2 + 1));
    kiss_fftr(forward.get(), x.data(), spectrum.data());
    return spectrum;
}

// sum_i x_i y_{i-lag} for every lag, circularly (the padding keeps the
// wanted lags clear of the wrap).
std::vector<float> Correlate(const TFftr &inverse, int length, const std::vector<kiss_fft_cpx> &x,
                             const std::vector<kiss_fft_cpx> &y)
{
    std::vector<kiss_fft_cpx> product(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        product[k].r = x[k].r * y[k].r + x[k].i * y[k].i;
        product[k].i = x[k].i * y[k].r - x[k].r * y[k].i;
    }
    std::vector<float> out(static_cast<std::size_t>(length));
    kiss_fftri(inverse.get(), product.data(), out.data());
    return out;
}

} // namespace

TLagCurve CrossCorrelate(std::vector<double> a, const std::vector<std::uint8_t> &presentA, std::vector<double> b,
                         const std::vector<std::uint8_t> &presentB, long maxLag)
{
    TLagCurve curve;
    const std::size_t n = std::max(a.size(), b.size());
    maxLag = std::clamp<long>(maxLag, 0, n == 0 ? 0 : static_cast<long>(n) - 1);
    curve.MaxLag = maxLag;
    curve.R.assign(static_cast<std::size_t>(2 * maxLag + 1), 0.0);
    curve.Pairs.assign(curve.R.size(), 0.0);
    if (n == 0)
        return curve;

    const int length = FftLength(n + static_cast<std::size_t>(maxLag));
    // Each transform's tables are some 10 bytes a slot: the inverse's are
    // made once the forward ones are given back.
    TFftr forward(kiss_fftr_alloc(length, 0, nullptr, nullptr));

    double squaresA = 0, squaresB = 0;
    double countA = 0, countB = 0;
    std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
    // The values (given back once loaded), or 1 where present.
    auto loadValues = [&](std::vector<double> &values, double &squares) {
        std::fill(x.begin(), x.end(), 0.0f);
        for (std::size_t i = 0; i < values.size(); ++i) {
            x[i] = static_cast<float>(values[i]);
            squares += values[i] * values[i];
        }
        std::vector<double>().swap(values);
        return Transform(forward, length, x);
    };
    auto loadPresence = [&](const std::vector<std::uint8_t> &present, double &count) {
        std::fill(x.begin(), x.end(), 0.0f);
        for (std::size_t i = 0; i < present.size(); ++i) {
            x[i] = present[i] != 0 ? 1.0f : 0.0f;
            count += x[i];
        }
        return Transform(forward, length, x);
    };
    const auto valuesA = loadValues(a, squaresA);
    const auto valuesB = loadValues(b, squaresB);
    // With no slot missing the pairs at a lag are the overlap, and two of
    // the three correlations can go.
    const bool whole = std::all_of(presentA.begin(), presentA.end(), [](std::uint8_t p) { return p != 0; }) &&
                       std::all_of(presentB.begin(), presentB.end(), [](std::uint8_t p) { return p != 0; });
    std::vector<float> pairs;
    const double scale = 1.0 / length;
    std::vector<kiss_fft_cpx> presenceA, presenceB;
    if (whole) {
        countA = static_cast<double>(presentA.size());
        countB = static_cast<double>(presentB.size());
    } else {
        presenceA = loadPresence(presentA, countA);
        presenceB = loadPresence(presentB, countB);
    }
    std::vector<float>().swap(x);
    forward.reset();
    const TFftr inverse(kiss_fftr_alloc(length, 1, nullptr, nullptr));
    if (!whole) {
        pairs = Correlate(inverse, length, presenceA, presenceB);
        std::vector<kiss_fft_cpx>().swap(presenceA);
        std::vector<kiss_fft_cpx>().swap(presenceB);
    }
    if (countA == 0 || countB == 0 || squaresA == 0 || squaresB == 0)
        return curve;
    const double sd = std::sqrt(squaresA / countA * squaresB / countB);

    const auto sums = Correlate(inverse, length, valuesA, valuesB);
    const long sizeA = static_cast<long>(presentA.size());
    const long sizeB = static_cast<long>(presentB.size());
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const std::size_t at = static_cast<std::size_t>(lag >= 0 ? lag : length + lag);
        const std::size_t k = static_cast<std::size_t>(lag + maxLag);
        const double count = whole ? static_cast<double>(std::max(0L, std::min(sizeA, sizeB + lag) - std::max(0L, lag)))
                                   : std::round(pairs[at] * scale);
        curve.Pairs[k] = std::max(count, 0.0);
        curve.R[k] = count >= 1 ? sums[at] * scale / (count * sd) : 0.0;
    }
    return curve;
}

std::vector<long> PeakLags(const TLagCurve &curve, std::size_t count, double minPairs, double nearTop)
{
    std::vector<long> lags;
    auto height = [&](long lag) {
        return lag < -curve.MaxLag || lag > curve.MaxLag || curve.PairsAt(lag) < minPairs ? -1.0 : std::abs(curve.At(lag));
    };
    for (long lag = -curve.MaxLag; lag <= curve.MaxLag; ++lag) {
        const double h = height(lag);
        // On a flat top only its first lag counts.
        if (h >= 0 && h > height(lag - 1) && h >= height(lag + 1))
            lags.push_back(lag);
    }
    constexpr std::size_t Most = 64;
    std::sort(lags.begin(), lags.end(), [&](long x, long y) { return height(x) > height(y); });
    const std::size_t highest = std::min(count, lags.size());
    // Of the rest near the top, those nearest zero go first.
    std::size_t near = highest;
    while (near < lags.size() && height(lags[near]) >= height(lags.front()) - nearTop)
        ++near;
    std::sort(lags.begin() + static_cast<long>(highest), lags.begin() + static_cast<long>(near),
              [](long x, long y) { return std::abs(x) < std::abs(y) || (std::abs(x) == std::abs(y) && x > y); });
    lags.resize(std::min(near, std::max(Most, highest)));
    return lags;
}
