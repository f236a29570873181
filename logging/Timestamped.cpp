#include "Timestamped.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

std::string IsoUtcMillis(std::chrono::system_clock::time_point at)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(at);
    const auto secs = floor<seconds>(ms);
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
    return text;
}

std::string FixedDecimals(double value, int decimals)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

std::string TimestampedLine(std::string_view record, std::chrono::system_clock::time_point wall,
                            std::chrono::steady_clock::duration sinceStart)
{
    using namespace std::chrono;
    // Whole milliseconds, so that 1.9995 s never prints as 2.000 ahead of time.
    const TRecordTime time{duration_cast<milliseconds>(wall.time_since_epoch()).count(),
                           duration_cast<milliseconds>(sinceStart).count()};
    return TimedLogLine(record, time);
}
