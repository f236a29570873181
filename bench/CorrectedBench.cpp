// Prints what 補正 (the frequency corrected for a channel) holds while it is
// made, the 相関 panel's way, for a live series of 10^6 records at 0.1 s with
// a 20 s hold every 10 minutes: the pairs copied by slot out of the series,
// the fit (lag searched), the correction and the corrected series as a
// recording of its own, then its first set of deviations. Bytes are counted
// at every allocation (malloc and its kin are wrapped here), the peak of
// each step above what the live series itself holds, over the slots.
//
//   zelvixora-corrected-bench [--records N]
#include "Measure.h"
#include "correlation/FromSeries.h"
#include "recordings/Derived.h"
#include "series/Series.h"
#include "stability/GapDeviations.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>

extern "C" {
void *__libc_malloc(std::size_t);
void __libc_free(void *);
void *__libc_realloc(void *, std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<long long> InUse{0}, Peak{0};

void Note(long long delta)
{
    const long long now = InUse += delta;
    long long peak = Peak.load();
    while (now > peak && !Peak.compare_exchange_weak(peak, now)) {
    }
}

long long Usable(void *p) { return p ? static_cast<long long>(malloc_usable_size(p)) : 0; }

} // namespace

extern "C" {
void *malloc(std::size_t n)
{
    void *p = __libc_malloc(n);
    Note(Usable(p));
    return p;
}
void free(void *p)
{
    Note(-Usable(p));
    __libc_free(p);
}
void *calloc(std::size_t n, std::size_t size)
{
    void *p = __libc_calloc(n, size);
    Note(Usable(p));
    return p;
}
void *realloc(void *p, std::size_t n)
{
    const long long before = Usable(p);
    void *q = __libc_realloc(p, n);
    if (q)
        Note(Usable(q) - before);
    else if (n == 0)
        Note(-before);
    return q;
}
void *memalign(std::size_t alignment, std::size_t n)
{
    void *p = __libc_memalign(alignment, n);
    Note(Usable(p));
    return p;
}
void *aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }
int posix_memalign(void **out, std::size_t alignment, std::size_t n)
{
    *out = memalign(alignment, n);
    return *out ? 0 : ENOMEM;
}
}

namespace {

using Clock = std::chrono::steady_clock;

struct TStep {
    long long Base;
    Clock::time_point Start;
};

TStep Begin()
{
    Peak = InUse.load();
    return {InUse.load(), Clock::now()};
}

void Report(const char *name, const TStep &step, long long series, double slots)
{
    std::printf("%-44s %8.1f ms  peak %5.1f bytes a slot above the series, %5.1f held after\n", name,
                Ms(Clock::now() - step.Start), static_cast<double>(Peak.load() - series) / slots,
                static_cast<double>(InUse.load() - series) / slots);
}

} // namespace

int main(int argc, char **argv)
{
    long records = 1'000'000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--records") == 0)
            records = std::atol(argv[i + 1]);

    // A VCXO 7 records behind a wandering CH1 at 250 Hz/V, 20 Hz of noise,
    // readings handed over up to 0.2 tau0 late, a 20 s hold every 10 minutes.
    TSeries series(MaxSeriesPoints, 0.1);
    {
        std::mt19937_64 random(7);
        std::normal_distribution<double> gauss;
        std::uniform_real_distribution<double> late(0, 0.02);
        constexpr long Lag = 7;
        std::vector<int> counts(static_cast<std::size_t>(records + Lag + 200));
        double x = 0;
        for (int &c : counts) {
            x = 0.95 * x + 0.1 * gauss(random);
            c = static_cast<int>(std::lround(std::clamp((2.5 + x) * 1024 / 5, 0.0, 1023.0)));
        }
        const auto steady = Clock::now();
        const auto system = std::chrono::system_clock::now();
        long slot = 0;
        for (long added = 0; added < records; ++slot) {
            if (slot > 0 && slot % 6000 >= 5800)
                continue; // held
            const double drive = counts[static_cast<std::size_t>(slot % (records + 200))] * 5.0 / 1024;
            const long long hz = std::llround(10e6 + 250 * (drive - 2.5) + 20 * gauss(random));
            const int ch1 = counts[static_cast<std::size_t>((slot + Lag) % (records + 200))];
            char line[64];
            std::snprintf(line, sizeof line, "%08lld,%04d,0512,0000,0000,\r\n", hz, ch1);
            TShownSample s;
            const auto at = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(0.1 * static_cast<double>(slot) + (slot ? late(random) : 0.0)));
            s.Steady = steady + at;
            s.System = system + std::chrono::duration_cast<std::chrono::system_clock::duration>(at);
            s.Hertz = static_cast<double>(hz);
            s.Volts = {ch1 * 5.0 / 1024, 2.5, 0, 0};
            s.Record = line;
            series.Add(s);
            ++added;
        }
    }
    const long long held = InUse.load();
    const auto placed = series.Slots().Slots().last(series.Count());
    const double slots = static_cast<double>(placed.back() - placed.front() + 1);
    std::printf("live series: %zu records on %.0f slots (%llu missing in %llu gaps), %.1f bytes a record held\n",
                series.Count(), slots, static_cast<unsigned long long>(series.Slots().Gaps().Missing),
                static_cast<unsigned long long>(series.Slots().Gaps().Gaps),
                static_cast<double>(held) / static_cast<double>(series.Count()));

    TStep step = Begin();
    TCouplingInput input =
        CouplingInput(series, 0, [placed](std::size_t i) { return placed[i] - placed.front(); });
    Report("pairs copied by slot", step, held, slots);

    step = Begin();
    TCouplingOptions options;
    options.Tau0 = 0.1;
    const TCouplingResult result = AnalyseCoupling(input, options);
    Report("the fit, lag searched (pairs held)", step, held, slots);
    if (!result.Fit.Ok()) {
        std::printf("no fit\n");
        return 1;
    }
    std::printf("  k %.3f Hz/V, lag %ld slots, %zu pairs\n", result.Fit.Slope, result.Fit.LagSlots, result.Fit.Pairs);

    step = Begin();
    TRecording corrected;
    long long peakCorrecting = 0;
    {
        const TCorrectedPoints points = CorrectedPoints(std::move(input), result.Fit);
        std::vector<TSlotHole> holes;
        std::uint64_t missing = 0;
        for (const TCorrectedPoints::TGap &g : points.Gaps) {
            missing += g.Before;
            holes.push_back({g.Index, g.Before, g.Index + missing});
        }
        TRecording like;
        like.Tau0 = 0.1;
        corrected = DerivedRecording(like, std::span<const double>(points.Hertz.data(), points.Count), holes);
        peakCorrecting = Peak.load();
    }
    Report("corrected in place, made a recording", step, held, slots);
    std::printf("  of which while the pairs were still held: peak %.1f bytes a slot\n",
                static_cast<double>(peakCorrecting - held) / slots);
    std::printf("  the corrected series: %zu points, %llu gaps, %.1f bytes a point (MemoryBytes)\n", corrected.Count(),
                static_cast<unsigned long long>(corrected.Gaps()),
                static_cast<double>(corrected.MemoryBytes()) / static_cast<double>(corrected.Count()));

    step = Begin();
    {
        const TSlotSeries spread = SpreadRecording(corrected.Hertz(), corrected.Holes);
        TStabilityOptions o;
        o.Tau0 = 0.1;
        const auto rows = ComputeGapDeviations(spread.Values, spread.Present, AllDeviationKinds, o);
        std::printf("  its OADEV at tau0: %.4g Hz over %llu terms\n", rows[1].front().Value,
                    static_cast<unsigned long long>(rows[1].front().Terms));
    }
    Report("its first set of deviations (as a file's)", step, held, slots);
    return 0;
}
