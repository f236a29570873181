#include "stability/PhaseRuns.h"

#include <algorithm>

std::vector<double> PhaseFromFrequency(std::span<const double> y, double tau0)
{
    std::vector<double> x(y.size() + 1, 0.0);
    // Summed in long double: a million readings of 10 MHz lose no digit of their phase.
    long double sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        sum += static_cast<long double>(y[i]) * tau0;
        x[i + 1] = static_cast<double>(sum);
    }
    return x;
}

std::vector<double> FrequencyFromPhase(std::span<const double> x, double tau0)
{
    std::vector<double> y;
    if (x.size() < 2)
        return y;
    y.resize(x.size() - 1);
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        y[i] = (x[i + 1] - x[i]) / tau0;
    return y;
}

TSlotSeries FrequencyFromPhase(TSlotSeries phase, double tau0)
{
    std::vector<double> &v = phase.Values;
    std::vector<std::uint8_t> &p = phase.Present;
    const std::size_t n = std::min(v.size(), p.size());
    if (n < 2) {
        v.clear();
        p.clear();
        return phase;
    }
    for (std::size_t s = 0; s + 1 < n; ++s) {
        const bool both = p[s] != 0 && p[s + 1] != 0;
        v[s] = both ? (v[s + 1] - v[s]) / tau0 : 0.0;
        p[s] = both ? 1 : 0;
    }
    v.resize(n - 1);
    p.resize(n - 1);
    return phase;
}

std::uint64_t TPhaseRuns::Points() const
{
    std::uint64_t n = 0;
    for (const auto &run : Runs)
        n += run.size();
    return n;
}

std::uint64_t TPhaseRuns::Readings() const
{
    std::uint64_t n = 0;
    for (const auto &run : Runs)
        n += run.size() - 1;
    return n;
}

namespace {

bool Present(std::span<const std::uint8_t> present, std::size_t i)
{
    return present.empty() || (i < present.size() && present[i] != 0);
}

} // namespace

TPhaseRuns PhaseRunsFromFrequency(std::span<const double> y, std::span<const std::uint8_t> present, double tau0)
{
    TPhaseRuns runs;
    runs.Tau0 = tau0;
    std::size_t i = 0;
    while (i < y.size()) {
        if (!Present(present, i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < y.size() && Present(present, end))
            ++end;
        runs.Runs.push_back(PhaseFromFrequency(y.subspan(i, end - i), tau0));
        i = end;
    }
    return runs;
}

TPhaseRuns PhaseRunsFromPhase(std::span<const double> x, std::span<const std::uint8_t> present, double tau0)
{
    TPhaseRuns runs;
    runs.Tau0 = tau0;
    std::size_t i = 0;
    while (i < x.size()) {
        if (!Present(present, i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < x.size() && Present(present, end))
            ++end;
        if (end - i >= 2)
            runs.Runs.emplace_back(x.begin() + static_cast<std::ptrdiff_t>(i), x.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return runs;
}
