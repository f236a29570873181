#include "RecordedSeries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>
#include <thread>

namespace {

TExtremes NoExtremes()
{
    TExtremes e;
    e.Low.fill(std::numeric_limits<double>::infinity());
    e.High.fill(-std::numeric_limits<double>::infinity());
    return e;
}

// NaN (no volts in the file) never becomes an extreme.
void Widen(TExtremes &e, int k, double v)
{
    if (v < e.Low[k])
        e.Low[k] = v;
    if (v > e.High[k])
        e.High[k] = v;
}

} // namespace

TRecordedSeries::TRecordedSeries(TRecording recording, std::string name)
    : RecordingValue(std::move(recording)), NameValue(std::move(name))
{
    // The plots' extremes beside the deviations: two cores, two jobs.
    std::thread chunks([this] { BuildChunks(); });
    try {
        TStabilityOptions options;
        options.Tau0 = Tau0();
        options.Spacing = TTauSpacing::Octave;
        DeviationsValue = ComputeDeviations(RecordingValue.Hertz(), AllDeviationKinds, options);
    } catch (...) {
        chunks.join();
        throw;
    }
    chunks.join();
}

void TRecordedSeries::BuildChunks()
{
    const std::size_t n = Count();
    const std::span<const double> hertz = RecordingValue.Hertz();
    const bool volts = RecordingValue.HasRecords();
    Chunks.resize((n + PointsPerChunk - 1) / PointsPerChunk);
    for (std::size_t c = 0; c < Chunks.size(); ++c) {
        const std::size_t first = c * PointsPerChunk, last = std::min(n, first + PointsPerChunk);
        TExtremes &e = Chunks[c];
        e = NoExtremes();
        for (std::size_t i = first; i < last; ++i)
            Widen(e, 0, hertz[i]);
        for (std::size_t i = first; volts && i < last; ++i)
            for (int k = 0; k < 4; ++k)
                Widen(e, k + 1, RecordingValue.Volts(i, k));
        if (!volts)
            for (int k = 1; k < 5; ++k)
                e.Low[k] = e.High[k] = std::numeric_limits<double>::quiet_NaN();
    }
}

std::size_t TRecordedSeries::IndexAtOrAfter(double seconds) const
{
    const auto indices = std::views::iota(std::size_t(0), Count());
    return *std::ranges::partition_point(indices, [&](std::size_t i) { return Seconds(i) < seconds; });
}

TExtremes TRecordedSeries::Extremes(std::size_t first, std::size_t last) const
{
    TExtremes e = NoExtremes();
    const bool volts = RecordingValue.HasRecords();
    for (std::size_t i = first; i < last;) {
        if (i % PointsPerChunk == 0 && last - i >= PointsPerChunk) {
            const TExtremes &c = Chunks[i / PointsPerChunk];
            for (int k = 0; k < 5; ++k) {
                Widen(e, k, c.Low[k]);
                Widen(e, k, c.High[k]);
            }
            i += PointsPerChunk;
            continue;
        }
        Widen(e, 0, Hertz(i));
        for (int k = 0; volts && k < 4; ++k)
            Widen(e, k + 1, Volts(i, k));
        ++i;
    }
    if (!volts)
        for (int k = 1; k < 5; ++k)
            e.Low[k] = e.High[k] = std::numeric_limits<double>::quiet_NaN();
    return e;
}

std::vector<TAllanRow> TRecordedSeries::AllanRows() const
{
    std::vector<TAllanRow> rows;
    const double mean = std::fabs(Statistics().Mean);
    for (const TDeviationRow &r : Oadev()) {
        TAllanRow row;
        row.Tau = r.Tau;
        row.Factor = r.Factor;
        row.Deviation = r.Value;
        row.Fractional = mean != 0 ? r.Value / mean : 0;
        row.Pairs = r.Terms;
        rows.push_back(row);
    }
    return rows;
}

std::size_t TRecordedSeries::MemoryBytes() const
{
    std::size_t rows = 0;
    for (const auto &d : DeviationsValue)
        rows += d.capacity() * sizeof(TDeviationRow);
    return RecordingValue.MemoryBytes() + Chunks.capacity() * sizeof(TExtremes) + rows + sizeof(*this);
}
