#include "correlation/Fit.h"
#include "correlation/LagSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The lags the coarse search hands to the exact fit.
constexpr std::size_t Candidates = 5;
// Residuals whose lag-1 autocorrelation passes min(0.98, 1 - 30 / n) count
// as a random walk. 1 - 30 / n is the Dickey-Fuller bound: a random walk's
// n (rho - 1), with a constant and a trend taken out, stays above -30 in
// 99 % of series. 0.98 catches a random walk under white noise too (random-
// walk frequency read with white phase noise), which pulls rho down.
constexpr double RandomWalkLag1 = 0.98;
constexpr double RandomWalkDickeyFuller = 30;
constexpr double MaxCorrelationProduct = 0.999;

// Pairs in slot order: Slot is the frequency's slot.
struct TPairs {
    std::vector<std::int32_t> Slot;
    std::vector<double> Y;
    std::vector<double> X;

    std::size_t Size() const { return Slot.size(); }
    void Reserve(std::size_t n)
    {
        Slot.reserve(n);
        Y.reserve(n);
        X.reserve(n);
    }
};

bool HasPair(const TSlots &f, const TSlots &v, long i, long lag)
{
    const long j = i - lag;
    return i >= 0 && j >= 0 && f.Has(static_cast<std::size_t>(i)) && v.Has(static_cast<std::size_t>(j));
}

long FirstSlot(long lag)
{
    return std::max(0L, lag);
}

long EndSlot(const TSlots &f, const TSlots &v, long lag)
{
    return std::min(static_cast<long>(f.Values.size()), static_cast<long>(v.Values.size()) + lag);
}

TPairs LevelPairs(const TSlots &f, const TSlots &v, long lag)
{
    TPairs pairs;
    const long end = EndSlot(f, v, lag);
    pairs.Reserve(static_cast<std::size_t>(std::max(0L, end - FirstSlot(lag))));
    for (long i = FirstSlot(lag); i < end; ++i) {
        if (HasPair(f, v, i, lag)) {
            pairs.Slot.push_back(static_cast<std::int32_t>(i));
            pairs.Y.push_back(f.Values[static_cast<std::size_t>(i)]);
            pairs.X.push_back(v.Values[static_cast<std::size_t>(i - lag)]);
        }
    }
    return pairs;
}

TPairs DifferencePairs(const TSlots &f, const TSlots &v, long lag)
{
    TPairs pairs;
    const long end = EndSlot(f, v, lag);
    pairs.Reserve(static_cast<std::size_t>(std::max(0L, end - FirstSlot(lag))));
    for (long i = FirstSlot(lag) + 1; i < end; ++i) {
        if (HasPair(f, v, i, lag) && HasPair(f, v, i - 1, lag)) {
            const auto at = static_cast<std::size_t>(i);
            const auto from = static_cast<std::size_t>(i - lag);
            pairs.Slot.push_back(static_cast<std::int32_t>(i));
            pairs.Y.push_back(f.Values[at] - f.Values[at - 1]);
            pairs.X.push_back(v.Values[from] - v.Values[from - 1]);
        }
    }
    return pairs;
}

// 0, 1 or 2: the channel has that many distinct values, or 3 for more.
int DistinctValues(const std::vector<double> &values, const std::vector<std::uint8_t> *present)
{
    double seen[2] = {0, 0};
    int count = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (present != nullptr && !present->empty() && (*present)[i] == 0)
            continue;
        const double x = values[i];
        if ((count > 0 && x == seen[0]) || (count > 1 && x == seen[1]))
            continue;
        if (count == 2)
            return 3;
        seen[count++] = x;
    }
    return count;
}

TCouplingError LevelsError(int distinct)
{
    if (distinct == 0)
        return TCouplingError::NoPairs;
    if (distinct == 1)
        return TCouplingError::ConstantChannel;
    if (distinct == 2)
        return TCouplingError::TooFewLevels;
    return TCouplingError::None;
}

// The least-squares fit of Y = a + k (X - mean X) + d t over the pairs
// (Centre: with a; Trend: with d), by taking the constant and the time
// term out of both first (Frisch-Waugh), and what the error needs.
struct TLineFit {
    TCouplingError Error = TCouplingError::None;
    std::size_t N = 0;
    double K = 0, R = 0, A = 0, D = 0;
    double MeanX = 0, MeanY = 0;
    double Se = 0, SeOls = 0, EffectiveN = 0;
    double RhoE = 0, RhoX = 0;
    double Rms = 0, Max = 0, Span = 0;
};

double Lag1(double cross, double first, double second)
{
    return first > 0 && second > 0 ? cross / std::sqrt(first * second) : 0.0;
}

// correlationOnly: r and k alone, for comparing lags.
TLineFit FitLine(const TPairs &pairs, bool centre, bool trend, double tau0, bool correlationOnly = false)
{
    TLineFit fit;
    const std::size_t n = pairs.Size();
    fit.N = n;
    const std::size_t p = 1 + (centre ? 1 : 0) + (trend ? 1 : 0);
    if (n == 0) {
        fit.Error = TCouplingError::NoPairs;
        return fit;
    }
    if (n < p + 2) {
        fit.Error = TCouplingError::TooFewPairs;
        return fit;
    }
    double meanT = 0;
    if (centre) {
        for (std::size_t j = 0; j < n; ++j) {
            fit.MeanX += pairs.X[j];
            fit.MeanY += pairs.Y[j];
            meanT += pairs.Slot[j];
        }
        fit.MeanX /= static_cast<double>(n);
        fit.MeanY /= static_cast<double>(n);
        meanT /= static_cast<double>(n);
    }
    // Time in slots here; the drift is turned into hertz a second at the end.
    double sxx = 0, syy = 0, sxy = 0, stt = 0, sxt = 0, syt = 0;
    double low = pairs.Y[0], high = pairs.Y[0];
    for (std::size_t j = 0; j < n; ++j) {
        const double x = pairs.X[j] - fit.MeanX;
        const double y = pairs.Y[j] - fit.MeanY;
        const double t = pairs.Slot[j] - meanT;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        stt += t * t;
        sxt += x * t;
        syt += y * t;
        low = std::min(low, pairs.Y[j]);
        high = std::max(high, pairs.Y[j]);
    }
    fit.Span = high - low;
    const double betaX = trend && stt > 0 ? sxt / stt : 0.0;
    const double betaY = trend && stt > 0 ? syt / stt : 0.0;
    if (trend) {
        sxx -= betaX * sxt;
        syy -= betaY * syt;
        sxy -= betaX * syt;
    }
    // What is left of the channel after the time term is rounding noise only.
    if (!(sxx > 1e-12 * (sxx + betaX * sxt) && sxx > 0)) {
        fit.Error = TCouplingError::ConstantChannel;
        return fit;
    }
    fit.K = sxy / sxx;
    fit.R = syy > 0 ? std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0) : 0.0;
    const double dSlots = trend ? betaY - fit.K * betaX : 0.0;
    fit.D = dSlots / tau0;
    fit.A = fit.MeanY - dSlots * meanT;
    if (correlationOnly)
        return fit;

    double squares = 0;
    double crossE = 0, firstE = 0, secondE = 0;
    double crossX = 0, firstX = 0, secondX = 0;
    double previousE = 0, previousX = 0;
    std::size_t adjacent = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = pairs.Slot[j] - meanT;
        const double x = pairs.X[j] - fit.MeanX - betaX * t;
        const double e = pairs.Y[j] - fit.MeanY - betaY * t - fit.K * x;
        squares += e * e;
        fit.Max = std::max(fit.Max, std::abs(e));
        if (j > 0 && pairs.Slot[j] == pairs.Slot[j - 1] + 1) {
            ++adjacent;
            crossE += e * previousE;
            firstE += e * e;
            secondE += previousE * previousE;
            crossX += x * previousX;
            firstX += x * x;
            secondX += previousX * previousX;
        }
        previousE = e;
        previousX = x;
    }
    fit.Rms = std::sqrt(squares / static_cast<double>(n));
    fit.RhoE = Lag1(crossE, firstE, secondE);
    fit.RhoX = Lag1(crossX, firstX, secondX);
    const double s2 = squares / static_cast<double>(n - p);
    fit.SeOls = std::sqrt(s2 / sxx);
    const double product = std::clamp(fit.RhoE * fit.RhoX, -MaxCorrelationProduct, MaxCorrelationProduct);
    // Missing slots take pairs out at every lag, so the correlated terms
    // weigh by the share of pairs whose neighbour is a pair too.
    const double neighbours = static_cast<double>(adjacent) / static_cast<double>(n - 1);
    const double factor = 1 + 2 * neighbours * product / (1 - product);
    fit.Se = fit.SeOls * std::sqrt(factor);
    fit.EffectiveN = static_cast<double>(n) / factor;
    return fit;
}

// x with its least-squares line in time (or only its mean) taken out, 0
// where a reading is missing: what the coarse correlation works on.
void Detrend(const std::vector<double> &x, std::vector<std::uint8_t> &present, bool trend, std::vector<double> &out)
{
    const std::size_t n = x.size();
    double count = 0, meanX = 0, meanT = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (present[i] != 0) {
            ++count;
            meanX += x[i];
            meanT += static_cast<double>(i);
        }
    }
    out.assign(n, 0.0);
    if (count == 0)
        return;
    meanX /= count;
    meanT /= count;
    double stt = 0, sxt = 0;
    if (trend) {
        for (std::size_t i = 0; i < n; ++i) {
            if (present[i] != 0) {
                const double t = static_cast<double>(i) - meanT;
                stt += t * t;
                sxt += (x[i] - meanX) * t;
            }
        }
    }
    const double beta = stt > 0 ? sxt / stt : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (present[i] != 0)
            out[i] = x[i] - meanX - beta * (static_cast<double>(i) - meanT);
    }
}

std::vector<std::uint8_t> Presence(const TSlots &s)
{
    std::vector<std::uint8_t> present(s.Values.size());
    for (std::size_t i = 0; i < present.size(); ++i)
        present[i] = s.Has(i) ? 1 : 0;
    return present;
}

// The series as the fit sees it: levels, or first differences (present
// where both neighbours are).
TSlots Differences(const TSlots &s)
{
    TSlots d;
    d.Values.assign(s.Values.size(), 0.0);
    d.Present.assign(s.Values.size(), 0);
    for (std::size_t i = 1; i < s.Values.size(); ++i) {
        if (s.Has(i) && s.Has(i - 1)) {
            d.Values[i] = s.Values[i] - s.Values[i - 1];
            d.Present[i] = 1;
        }
    }
    return d;
}

// The r of FitLine at one lag, in one pass over the slots: sums taken from
// the first pair's values keep double precision on a 10 MHz carrier. NaN
// when there is no line to fit.
double ExactCorrelation(const TSlots &y, const std::vector<std::uint8_t> &presentY, const TSlots &x,
                        const std::vector<std::uint8_t> &presentX, long lag, bool centre, bool trend)
{
    const long end = std::min(static_cast<long>(y.Values.size()), static_cast<long>(x.Values.size()) + lag);
    double n = 0, sx = 0, sy = 0, st = 0, sxx = 0, syy = 0, sxy = 0, stt = 0, sxt = 0, syt = 0;
    double x0 = 0, y0 = 0, t0 = 0;
    for (long i = std::max(0L, lag); i < end; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const auto from = static_cast<std::size_t>(i - lag);
        if (presentY[at] == 0 || presentX[from] == 0)
            continue;
        if (n == 0 && centre) {
            x0 = x.Values[from];
            y0 = y.Values[at];
            t0 = static_cast<double>(i);
        }
        const double xi = x.Values[from] - x0, yi = y.Values[at] - y0, ti = static_cast<double>(i) - t0;
        ++n;
        sx += xi;
        sy += yi;
        st += ti;
        sxx += xi * xi;
        syy += yi * yi;
        sxy += xi * yi;
        stt += ti * ti;
        sxt += xi * ti;
        syt += yi * ti;
    }
    const double p = 1 + (centre ? 1 : 0) + (trend ? 1 : 0);
    if (n < p + 2)
        return std::numeric_limits<double>::quiet_NaN();
    if (centre) {
        sxx -= sx * sx / n;
        syy -= sy * sy / n;
        sxy -= sx * sy / n;
        stt -= st * st / n;
        sxt -= sx * st / n;
        syt -= sy * st / n;
    }
    if (trend && stt > 0) {
        const double total = sxx;
        sxx -= sxt * sxt / stt;
        syy -= syt * syt / stt;
        sxy -= sxt * syt / stt;
        if (!(sxx > 1e-12 * total))
            return std::numeric_limits<double>::quiet_NaN();
    }
    if (!(sxx > 0) || !(syy > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
}

struct TSearch {
    bool Found = false;
    long Lag = 0;
    TCouplingError Error = TCouplingError::NoPairs; // why none was found
};

// The coarse FFT pick, then the exact r at the best few lags.
TSearch SearchLag(const TSlots &f, const TSlots &v, bool differenced, const TCouplingOptions &options)
{
    // The levels as they are; differences in arrays of their own.
    TSlots fd, vd;
    if (differenced) {
        fd = Differences(f);
        vd = Differences(v);
    }
    const TSlots &fs = differenced ? fd : f;
    const TSlots &vs = differenced ? vd : v;
    std::vector<std::uint8_t> presentF = Presence(fs);
    std::vector<std::uint8_t> presentV = Presence(vs);
    const bool centre = !differenced || options.Drift;
    const bool trend = !differenced && options.Drift;
    std::vector<double> a, b;
    Detrend(fs.Values, presentF, trend, a);
    Detrend(vs.Values, presentV, trend, b);
    if (!centre) {
        // Differences without drift have no constant to take out.
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = presentF[i] != 0 ? fs.Values[i] : 0.0;
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = presentV[i] != 0 ? vs.Values[i] : 0.0;
    }
    const long n = static_cast<long>(f.Values.size());
    const long bySeconds = options.Tau0 > 0 ? static_cast<long>(std::floor(options.MaxLagSeconds / options.Tau0 + 1e-9))
                                            : 0;
    const long maxLag = std::max(0L, std::min(n / 10, bySeconds));
    // The centred series are needed only there: they go in, and are given back once transformed.
    const TLagCurve curve = CrossCorrelate(std::move(a), presentF, std::move(b), presentV, maxLag);
    double mostPairs = 0;
    for (double pairs : curve.Pairs)
        mostPairs = std::max(mostPairs, pairs);
    // A lag that pairs only a few readings can show any r at all.
    const double minPairs = std::max(8.0, 0.25 * mostPairs);

    // Peaks that the noise cannot tell apart: r's own spread is about
    // (1 - r^2) / sqrt(n); twice that.
    double top = 0;
    for (std::size_t k = 0; k < curve.R.size(); ++k) {
        if (curve.Pairs[k] >= minPairs)
            top = std::max(top, std::min(1.0, std::abs(curve.R[k])));
    }
    auto apart = [n](double r) { return 2 * (1 - r * r) / std::sqrt(static_cast<double>(std::max(1L, n))); };
    // The coarse r is normalised by the whole series' spread, not the
    // pairs', so peaks a few hundredths below the top are fitted too.
    struct TPeak {
        long Lag = 0;
        double R = -1;
    };
    TSearch best;
    auto exact = [&](long lag) {
        return std::abs(ExactCorrelation(fs, presentF, vs, presentV, lag, centre, trend));
    };
    std::vector<TPeak> peaks;
    for (long peak : PeakLags(curve, Candidates, minPairs, apart(top) + 0.05 * top)) {
        const double r = exact(peak);
        // The pairs are enough by minPairs, so no line means a constant channel.
        if (std::isnan(r))
            best.Error = TCouplingError::ConstantChannel;
        else
            peaks.push_back({peak, r});
    }
    if (peaks.empty())
        return best;
    // A periodic channel correlates as well a period away: of the peaks
    // that the noise cannot tell apart, the one nearest zero.
    double highest = 0;
    for (const TPeak &peak : peaks)
        highest = std::max(highest, peak.R);
    TPeak chosen;
    bool any = false;
    for (const TPeak &peak : peaks) {
        if (peak.R < highest - apart(highest))
            continue;
        if (!any || std::abs(peak.Lag) < std::abs(chosen.Lag) ||
            (std::abs(peak.Lag) == std::abs(chosen.Lag) && peak.R > chosen.R))
            chosen = peak;
        any = true;
    }
    // The coarse sums are single precision: climb to the exact top.
    for (bool moved = true; moved;) {
        moved = false;
        for (long step : {-1L, 1L}) {
            const long lag = chosen.Lag + step;
            if (lag < -maxLag || lag > maxLag)
                continue;
            const double r = exact(lag);
            if (!std::isnan(r) && r > chosen.R) {
                chosen = {lag, r};
                moved = true;
            }
        }
    }
    best.Found = true;
    best.Lag = chosen.Lag;
    return best;
}

TCoupling Failed(TCouplingError error)
{
    TCoupling c;
    c.Error = error;
    return c;
}

} // namespace

TCoupling FitCoupling(const TSlots &frequency, const TSlots &channel, const TCouplingOptions &options)
{
    if (const auto error = LevelsError(DistinctValues(channel.Values, &channel.Present)); error != TCouplingError::None)
        return Failed(error);
    const double tau0 = options.Tau0 > 0 ? options.Tau0 : 1.0;
    TCouplingOptions o = options;
    o.Tau0 = tau0;

    long lag = 0;
    if (o.Lag) {
        lag = *o.Lag;
    } else {
        const TSearch search = SearchLag(frequency, channel, false, o);
        if (!search.Found)
            return Failed(search.Error);
        lag = search.Lag;
    }
    TPairs levels = LevelPairs(frequency, channel, lag);
    if (levels.Size() == 0)
        return Failed(TCouplingError::NoPairs);
    if (const auto error = LevelsError(DistinctValues(levels.X, nullptr)); error != TCouplingError::None)
        return Failed(error);
    TLineFit fit = FitLine(levels, true, o.Drift, tau0);
    if (fit.Error != TCouplingError::None)
        return Failed(fit.Error);

    TCoupling c;
    c.LevelsResidualLag1 = fit.RhoE;
    c.LagSearched = !o.Lag;
    const double walkBound = std::min(RandomWalkLag1, 1 - RandomWalkDickeyFuller / static_cast<double>(fit.N));
    if (fit.RhoE > walkBound) {
        if (!o.Lag) {
            const TSearch search = SearchLag(frequency, channel, true, o);
            if (search.Found)
                lag = search.Lag;
            levels = LevelPairs(frequency, channel, lag);
        }
        const TPairs differences = DifferencePairs(frequency, channel, lag);
        const TLineFit onDifferences = FitLine(differences, o.Drift, false, tau0);
        if (onDifferences.Error != TCouplingError::None)
            return Failed(onDifferences.Error);
        const double meanY = fit.MeanY;
        fit = onDifferences;
        fit.A = 0;
        // The constant of the differences is the drift over one slot.
        fit.D = o.Drift ? (fit.MeanY - fit.K * fit.MeanX) / tau0 : 0.0;
        fit.MeanY = meanY;
        double sum = 0;
        for (double x : levels.X)
            sum += x;
        fit.MeanX = levels.Size() > 0 ? sum / static_cast<double>(levels.Size()) : 0.0;
        double sumY = 0;
        for (double y : levels.Y)
            sumY += y;
        fit.MeanY = levels.Size() > 0 ? sumY / static_cast<double>(levels.Size()) : meanY;
        c.Differenced = true;
    }

    c.Slope = fit.K;
    c.SlopeError = fit.Se;
    c.SlopeErrorOls = fit.SeOls;
    c.Nominal = o.Nominal.value_or(fit.MeanY);
    c.Relative = c.Nominal != 0 ? fit.K / c.Nominal : 0.0;
    c.RelativeError = c.Nominal != 0 ? fit.Se / std::abs(c.Nominal) : 0.0;
    c.Correlation = fit.R;
    c.Pairs = fit.N;
    c.EffectivePairs = fit.EffectiveN;
    c.LagSlots = lag;
    c.LagSeconds = static_cast<double>(lag) * tau0;
    c.Intercept = fit.A;
    c.Drift = fit.D;
    c.ChannelMean = fit.MeanX;
    c.ResidualRms = fit.Rms;
    c.ResidualMax = fit.Max;
    c.FrequencySpan = fit.Span;
    c.ResidualRmsShare = fit.Span > 0 ? fit.Rms / fit.Span : 0.0;
    c.ResidualMaxShare = fit.Span > 0 ? fit.Max / fit.Span : 0.0;
    c.ResidualLag1 = fit.RhoE;
    c.ChannelLag1 = fit.RhoX;
    return c;
}

TSlots CorrectedFrequency(const TSlots &frequency, const TSlots &channel, const TCoupling &fit)
{
    TSlots out;
    if (!fit.Ok())
        return out;
    const std::size_t n = frequency.Values.size();
    out.Values.assign(n, 0.0);
    out.Present.assign(n, 0);
    for (long i = 0; i < static_cast<long>(n); ++i) {
        if (!HasPair(frequency, channel, i, fit.LagSlots))
            continue;
        const auto at = static_cast<std::size_t>(i);
        const double v = channel.Values[static_cast<std::size_t>(i - fit.LagSlots)];
        out.Values[at] = frequency.Values[at] - fit.Slope * (v - fit.ChannelMean);
        out.Present[at] = 1;
    }
    return out;
}
