#pragma once
#include "Deviations.h"
#include "Readers.h"
#include "Series.h"

#include <string>
#include <vector>

// A recording opened for the analysis window: the readings as read, with
// what the plots and the tables read from them worked out once, on the
// reading thread, so that the window never scans ten million points.
class TRecordedSeries {
public:
    // Name: what the legend says (the file's name, or the first of a set).
    TRecordedSeries(TRecording recording, std::string name);

    const std::string &Name() const { return NameValue; }
    const TRecording &Recording() const { return RecordingValue; }

    double Tau0() const { return RecordingValue.Tau0; }
    std::size_t Count() const { return RecordingValue.Count(); }
    const TStatistics &Statistics() const { return RecordingValue.Statistics; }
    double Seconds(std::size_t i) const { return RecordingValue.Seconds(i); }
    double Hertz(std::size_t i) const { return RecordingValue.Hertz()[i]; }
    double Volts(std::size_t i, int channel) const { return RecordingValue.Volts(i, channel); }
    std::string Record(std::size_t i) const { return RecordingValue.Record(i); }
    // None where the file has no wall-clock times (raw logs, plain files).
    bool HasUtc() const { return RecordingValue.HasUtc(); }
    std::int64_t UtcMilliseconds(std::size_t i) const { return RecordingValue.UtcMilliseconds(i); }
    std::size_t IndexAtOrAfter(double seconds) const;
    // As TSeries::Extremes; volts are NaN for files without them.
    TExtremes Extremes(std::size_t first, std::size_t last) const;

    // Every deviation at the octaves with noise type and bounds (68.3 %),
    // in AllDeviationKinds' order.
    const std::vector<std::vector<TDeviationRow>> &Deviations() const { return DeviationsValue; }
    const std::vector<TDeviationRow> &Oadev() const { return DeviationsValue[1]; }
    // The overlapping Allan deviation as the live series' table has it.
    std::vector<TAllanRow> AllanRows() const;

    std::size_t MemoryBytes() const;

    static constexpr std::size_t PointsPerChunk = TSeries::PointsPerChunk;

private:
    TRecording RecordingValue;
    std::string NameValue;
    void BuildChunks();

    std::vector<TExtremes> Chunks; // of every PointsPerChunk points
    std::vector<std::vector<TDeviationRow>> DeviationsValue;
};
