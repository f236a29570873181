#include "stability/Live.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

TLiveStability::TLiveStability(double tau0, std::uint64_t maxFactor, std::uint64_t reach, TTauSpacing spacing)
    : Tau0Value(tau0), SpacingValue(spacing == TTauSpacing::Decade ? spacing : TTauSpacing::Octave),
      MaxFactor(maxFactor), Reach(reach)
{
    Restart(tau0);
}

void TLiveStability::Restart(double tau0)
{
    Tau0Value = tau0;
    Count = 0;
    Stretch = 0;
    NextSlot = 0;
    SlotSum = SlotSquares = 0;
    Stretches.clear();
    Pools.clear();
    Offset = 0;
    Sum = Indexed = 0;
    Octaves.clear();
    Sums.clear();
    const std::uint64_t largest = std::min(MaxFactor, Reach / 2);
    for (std::uint64_t m : TauFactors(SpacingValue, 2 * largest + 1)) {
        TOctave o;
        o.Factor = m;
        o.Doubled = !Octaves.empty() && Octaves.back().Factor * 2 == m;
        o.ThreeSpans = 3 * m <= Reach;
        Octaves.push_back(o);
        TFactorSums f;
        f.Factor = m;
        Sums.push_back(f);
    }
    Pools.resize(Sums.size());
}

void TLiveStability::Skip(std::uint64_t missing)
{
    if (missing == 0 || Count == 0)
        return;
    // The grid runs on; every sliding sum starts again after the gap.
    NextSlot += missing;
    Stretch = 0;
    Stretches.push_back({static_cast<std::size_t>(NextSlot), static_cast<std::size_t>(NextSlot)});
    for (std::size_t k = 0; k < Octaves.size(); ++k) {
        TOctave &o = Octaves[k];
        o.Phase = static_cast<std::uint64_t>((o.Phase + missing) % o.Factor);
        o.Recent = o.Before = o.Earlier = o.Window = 0;
        Pools[k].Fold(Sums[k].Noise);
        Sums[k].Noise = TNoiseSums{};
    }
}

std::span<const TFactorSums> TLiveStability::Gathered() const
{
    std::size_t n = 0;
    while (n < Sums.size() && Sums[n][TSumKind::Oadev].Terms > 0)
        ++n;
    return std::span<const TFactorSums>(Sums.data(), n);
}

long double TLiveStability::DriftPerReading() const
{
    if (Count < 2)
        return 0;
    const long double n = static_cast<long double>(Count);
    if (Gaps() > 0) {
        // Against the slot: the drift a slot, as the gap form takes it out.
        const long double spread = SlotSquares - SlotSum * SlotSum / n;
        return spread > 0 ? (Indexed - SlotSum / n * Sum) / spread : 0;
    }
    // Least squares against the reading's index, as the batch form takes it out.
    return (Indexed - (n - 1) / 2 * Sum) / (n * (n * n - 1) / 12);
}

std::vector<std::vector<TDeviationRow>> TLiveStability::Rows(std::span<const TDeviationKind> kinds,
                                                             const TStabilityOptions &options) const
{
    TStabilityOptions own = options;
    own.Tau0 = Tau0Value;
    own.Spacing = SpacingValue;
    if (Gaps() == 0) {
        const std::span<const TFactorSums> factors = Gathered();
        return RowsFromSums(factors, Count, kinds, own, options.RemoveDrift ? DriftPerReading() : 0, true);
    }
    // Across gaps, as the batch form: the noise type of the stretches pooled
    // (the one still growing folded into a copy), the degrees of freedom
    // summed over them.
    const std::span<const TFactorSums> factors = Gathered();
    const long double drift = options.RemoveDrift ? DriftPerReading() : 0;
    std::vector<std::vector<TDeviationRow>> rows = RowsFromSums(factors, Count, kinds, own, drift, false);
    // MVAR / AVAR at each factor, for telling white from flicker PM.
    constexpr std::array<TDeviationKind, 3> ratioKinds{TDeviationKind::Adev, TDeviationKind::Oadev,
                                                       TDeviationKind::Mdev};
    const std::vector<std::vector<TDeviationRow>> forRatio = RowsFromSums(factors, Count, ratioKinds, own, drift, false);
    const auto valueAt = [](const std::vector<TDeviationRow> &rows, std::size_t &at, std::uint64_t factor) {
        while (at < rows.size() && rows[at].Factor < factor)
            ++at;
        return at < rows.size() && rows[at].Factor == factor ? std::optional<double>(rows[at].Value) : std::nullopt;
    };
    const double confidence =
        options.Confidence > 0 && options.Confidence < 1 ? options.Confidence : TStabilityOptions{}.Confidence;
    std::array<std::size_t, 3> ratioAt{};
    std::vector<std::size_t> rowAt(kinds.size(), 0);
    std::optional<int> previousAlpha;
    for (std::size_t f = 0; f < factors.size(); ++f) {
        const std::uint64_t m = factors[f].Factor;
        const std::optional<double> adev = valueAt(forRatio[0], ratioAt[0], m);
        const std::optional<double> oadev = valueAt(forRatio[1], ratioAt[1], m);
        const std::optional<double> mdev = valueAt(forRatio[2], ratioAt[2], m);
        const double allan = oadev ? *oadev * *oadev : adev ? *adev * *adev : 0.0;
        const double ratio = mdev && allan > 0 ? *mdev * *mdev / allan : std::nan("");
        TNoisePool pool = Pools[f]; // the gathered factors are the first of Sums
        pool.Fold(factors[f].Noise);
        // Too few averages to tell: the noise found at the shorter tau.
        std::optional<int> alpha = pool.Type(m, ratio, drift * static_cast<long double>(m));
        if (!alpha)
            alpha = previousAlpha;
        previousAlpha = alpha;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            std::size_t &at = rowAt[k];
            while (at < rows[k].size() && rows[k][at].Factor < m)
                ++at;
            if (at == rows[k].size() || rows[k][at].Factor != m)
                continue;
            SetBounds(rows[k][at], alpha.value_or(WhiteFm),
                      alpha ? StretchEdf(Stretches, kinds[k], *alpha, m) : 0, confidence);
        }
    }
    return rows;
}

std::vector<TDeviationRow> TLiveStability::Rows(TDeviationKind kind, const TStabilityOptions &options) const
{
    const TDeviationKind kinds[1] = {kind};
    return std::move(Rows(kinds, options).front());
}

std::vector<TDeviationRow> TLiveStability::Values(TDeviationKind kind) const
{
    const TDeviationKind kinds[1] = {kind};
    return std::move(Values(kinds, false).front());
}

std::vector<std::vector<TDeviationRow>> TLiveStability::Values(std::span<const TDeviationKind> kinds,
                                                               bool removeDrift) const
{
    TStabilityOptions own;
    own.Tau0 = Tau0Value;
    own.Spacing = SpacingValue;
    const std::span<const TFactorSums> factors = Gathered();
    return RowsFromSums(factors, Count, kinds, own, removeDrift ? DriftPerReading() : 0, false);
}
