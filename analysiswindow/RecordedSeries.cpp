#include "analysiswindow/RecordedSeries.h"
#include "base/Parallel.h"

#include <algorithm>
#include <limits>

TRecordedSeries::TRecordedSeries(TRecording recording, std::string name, TTauSpacing spacing, bool removeDrift,
                                 TGapRule rule)
    : RecordingValue(std::move(recording)), NameValue(std::move(name))
{
    // The plots' extremes and the histogram beside the deviations: two
    // cores, two jobs.
    const int first = SetIndex(spacing, removeDrift, rule);
    Preferred = first;
    JoinedAsked = first >= Sets / 2;
    RunTogether({[this, first] { SetsValue[static_cast<std::size_t>(first)] = ComputeSet(first); },
                 [this] {
                     BuildChunks();
                     for (double hertz : RecordingValue.Hertz())
                         HistogramValue.Add(hertz);
                 }});
}

int TRecordedSeries::SetIndex(TTauSpacing spacing, bool removeDrift, TGapRule rule) const
{
    // Without a gap the joined readings are the exact ones: one set serves both.
    const bool joined = rule == TGapRule::Join && !RecordingValue.Holes.empty();
    return (joined ? Sets / 2 : 0) + (spacing == TTauSpacing::Decade ? 2 : 0) + (removeDrift ? 1 : 0);
}

std::shared_ptr<const TDeviationSet> TRecordedSeries::ComputeSet(int set) const
{
    TStabilityOptions options;
    options.Tau0 = Tau0();
    options.Spacing = set % 4 >= 2 ? TTauSpacing::Decade : TTauSpacing::Octave;
    options.RemoveDrift = set % 2 == 1;
    if (RecordingValue.Holes.empty() || set >= Sets / 2)
        return std::make_shared<const TDeviationSet>(ComputeDeviations(RecordingValue.Hertz(), AllDeviationKinds, options));
    // The readings on their slots, held only while the set is computed.
    const TSlotSeries spread = SpreadRecording(RecordingValue.Hertz(), RecordingValue.Holes);
    return std::make_shared<const TDeviationSet>(
        ComputeGapDeviations(spread.Values, spread.Present, AllDeviationKinds, options));
}

std::shared_ptr<const TDeviationSet> TRecordedSeries::Deviations(TTauSpacing spacing, bool removeDrift,
                                                                 TGapRule rule) const
{
    std::lock_guard lock(SetsMutex);
    return SetsValue[static_cast<std::size_t>(SetIndex(spacing, removeDrift, rule))];
}

void TRecordedSeries::Prefer(TTauSpacing spacing, bool removeDrift, TGapRule rule) const
{
    Preferred = SetIndex(spacing, removeDrift, rule);
    if (Preferred >= Sets / 2)
        JoinedAsked = true;
}

bool TRecordedSeries::ComputeNext() const
{
    int next = -1;
    {
        const int sets = JoinedAsked ? Sets : Sets / 2;
        std::lock_guard lock(SetsMutex);
        for (int k = 0; k < sets && next < 0; ++k) {
            const int set = (Preferred + k) % sets;
            if (!SetsValue[static_cast<std::size_t>(set)])
                next = set;
        }
    }
    if (next < 0)
        return false;
    std::shared_ptr<const TDeviationSet> rows = ComputeSet(next);
    std::lock_guard lock(SetsMutex);
    SetsValue[static_cast<std::size_t>(next)] = std::move(rows);
    return true;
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
        e = TExtremes::None();
        for (std::size_t i = first; i < last; ++i)
            e.Widen(0, hertz[i]);
        for (std::size_t i = first; volts && i < last; ++i)
            for (int k = 0; k < 4; ++k)
                e.Widen(k + 1, RecordingValue.Volts(i, k));
        if (!volts)
            for (int k = 1; k < 5; ++k)
                e.Low[k] = e.High[k] = std::numeric_limits<double>::quiet_NaN();
    }
}

std::size_t TRecordedSeries::IndexAtOrAfter(double seconds) const
{
    return ::IndexAtOrAfter(Count(), seconds, [this](std::size_t i) { return Seconds(i); });
}

TExtremes TRecordedSeries::Extremes(std::size_t first, std::size_t last) const
{
    const bool volts = RecordingValue.HasRecords();
    TExtremes e = ExtremesOver<PointsPerChunk>(
        first, last, 0, [this](std::size_t run) -> const TExtremes & { return Chunks[run]; },
        [this, volts](TExtremes &x, std::size_t i) {
            x.Widen(0, Hertz(i));
            for (int k = 0; volts && k < 4; ++k)
                x.Widen(k + 1, Volts(i, k));
        });
    if (!volts)
        for (int k = 1; k < 5; ++k)
            e.Low[k] = e.High[k] = std::numeric_limits<double>::quiet_NaN();
    return e;
}

std::size_t TRecordedSeries::MemoryBytes() const
{
    std::size_t rows = 0;
    std::lock_guard lock(SetsMutex);
    for (int set = 0; set < Sets; ++set)
        if (const auto d = SetsValue[static_cast<std::size_t>(set)]; d)
            for (const auto &kind : *d)
                rows += kind.capacity() * sizeof(TDeviationRow);
    return RecordingValue.MemoryBytes() + Chunks.capacity() * sizeof(TExtremes) + HistogramValue.MemoryBytes() + rows +
           sizeof(*this);
}
