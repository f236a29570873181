#include "Texts.h"
#include "Logger.h"

#include <charconv>
#include <cmath>
#include <ctime>

std::string SignificantText(double value, int digits)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return std::string(text, r.ptr);
}

std::string FixedText(double value, int decimals)
{
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, r.ptr);
}

std::string ShortestText(double value)
{
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

std::string IsoUtcText(std::int64_t utcMilliseconds)
{
    std::int64_t seconds = utcMilliseconds / 1000;
    std::int64_t milli = utcMilliseconds % 1000;
    if (milli < 0) {
        milli += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char tail[8] = {'.', char('0' + milli / 100), char('0' + milli / 10 % 10), char('0' + milli % 10), 'Z', 0};
    return std::string(text, n) + tail;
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

std::string AllanCsv(const TSeries &series)
{
    std::string text = "tau_s,adev_hz,fractional_adev,pairs,gaps\r\n";
    for (const TAllanRow &row : series.AllanRows()) {
        text += ShortestText(row.Tau) + ',' + SignificantText(row.Deviation, 7) + ',' +
                SignificantText(row.Fractional, 7) + ',' + std::to_string(row.Pairs) + ',' +
                std::to_string(series.Statistics().Gaps) + "\r\n";
    }
    return text;
}
