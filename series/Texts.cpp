#include "series/Texts.h"
#include "logging/Logger.h"
#include "logging/Timestamped.h"

#include <charconv>
#include <cmath>

std::string SignificantText(double value, int digits)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return std::string(text, r.ptr);
}

std::string ShortestText(double value)
{
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

std::array<std::string, 7> StatisticsTexts(const TStatistics &s)
{
    const bool any = s.Count > 0;
    const std::string none = "-";
    return {std::to_string(s.Count),
            any ? FixedDecimals(s.Mean, 3) : none,
            s.Count > 1 ? SignificantText(s.StdDev, 7) : none,
            any ? FixedDecimals(s.Min, 3) : none,
            any ? FixedDecimals(s.Max, 3) : none,
            any ? FixedDecimals(s.PeakToPeak, 3) : none,
            s.Count > 1 ? SignificantText(s.Drift, 7) : none};
}

void WriteSeriesCsv(const TSeries &series, const std::function<void(std::string_view)> &sink)
{
    // The timestamped log's own columns and text, so that both read alike.
    std::string chunk(TimedLogHeader);
    for (std::size_t i = 0; i < series.Count(); ++i) {
        const TRecordTime time{series.UtcMilliseconds(i), std::llround(series.Seconds(i) * 1000)};
        chunk += TimedLogLine(series.Record(i), time);
        if (chunk.size() >= 1 << 16) {
            sink(chunk);
            chunk.clear();
        }
    }
    sink(chunk);
}

std::string AllanCsv(const TSeries &series, const TStabilityOptions &options, TGapRule rule)
{
    const bool gaps = series.Stability(options.Spacing, TGapRule::Exact).Gaps() > 0;
    return AllanCsv(series.Stability(options.Spacing, rule).Rows(TDeviationKind::Oadev, options),
                    std::fabs(series.Statistics().Mean), series.Statistics().Gaps, options,
                    rule == TGapRule::Join && gaps);
}

std::string AllanCsv(std::span<const TDeviationRow> rows, double nominal, std::uint64_t gaps,
                     const TStabilityOptions &options, bool estimate)
{
    std::string text = "tau_s,adev_hz,fractional_adev,pairs,gaps,adev_low_hz,adev_high_hz,alpha,confidence,"
                       "drift_removed,estimate\r\n";
    const std::string gapCount = std::to_string(gaps);
    const std::string tail = ',' + ShortestText(options.Confidence) + (options.RemoveDrift ? ",1" : ",0") +
                             (estimate ? ",1\r\n" : ",0\r\n");
    for (const TDeviationRow &row : rows) {
        text += ShortestText(row.Tau) + ',' + SignificantText(row.Value, 7) + ',' +
                SignificantText(nominal > 0 ? row.Value / nominal : 0, 7) + ',' + std::to_string(row.Terms) + ',' +
                gapCount + ',' + SignificantText(row.Low, 7) + ',' + SignificantText(row.High, 7) + ',' +
                std::to_string(row.Alpha) + tail;
    }
    return text;
}
