#pragma once
#include <array>
#include <chrono>
#include <string>
#include <string_view>

// The timestamped log: a header line, then per record the UTC time with
// milliseconds, seconds since the run began (monotonic), the frequency in
// hertz, the four volts and the record's 29 characters, comma-separated,
// CR LF line ends. Numbers never take the locale's decimal comma.
inline constexpr std::string_view TimestampedHeader = "time,seconds,hz,v1,v2,v3,v4,record\r\n";

// "2026-12-16T19:40:01.123Z"
std::string IsoUtcMillis(std::chrono::system_clock::time_point at);

// A number with exactly `decimals` decimals and "." as the separator.
std::string FixedDecimals(double value, int decimals);

// One line with its CR LF; hertz are truncated toward zero as the display does.
std::string TimestampedLine(std::string_view record, std::chrono::system_clock::time_point wall,
                            std::chrono::steady_clock::duration sinceStart, double hertz,
                            const std::array<double, 4> &volts);
