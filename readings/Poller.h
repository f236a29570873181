#pragma once
#include "Protocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

inline constexpr int DrainCapacity = 100;
inline constexpr std::chrono::milliseconds DrainBudget{200};
inline constexpr std::chrono::milliseconds TickInterval{10};
// One byte on the counter's line: 10 bits (start, 8 data, stop) at 9600 baud.
inline constexpr std::chrono::microseconds LineByteTime{1042};
// The first tick after a quiet port aims this many byte times before the end
// of the record that began, so that a late tick still finds it unfinished.
inline constexpr int FirstTickEarlyBytes = 8;

// When the first tick after a quiet port is due, given the bytes already
// waiting: nothing can be shown before the rest of a record has come in, and
// each wake-up on the way costs more than the reading does. Never sooner
// than the usual tick.
inline std::chrono::milliseconds FirstTickDelay(int waitingBytes)
{
    const int toCome = RecordLength - std::max(waitingBytes, 1) - FirstTickEarlyBytes;
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(toCome * LineByteTime);
    return std::max(delay, TickInterval);
}

// Reads the lines waiting on the port and keeps only the latest. A line that
// has started arriving is finished under ReadLine's per-byte timeout, a tick
// with nothing waiting returns at once, and no new line is started once the
// budget is spent, so a steady stream cannot hold the window.
// Port needs: bool InputWaiting(); bool ReadLine(char *, int).
template <class Port, class Clock = std::chrono::steady_clock>
std::string DrainLatestLine(Port &port, std::chrono::milliseconds budget = DrainBudget)
{
    std::string latest;
    char buffer[DrainCapacity];
    const auto start = Clock::now();
    while (Clock::now() - start < budget && port.InputWaiting()) {
        if (!port.ReadLine(buffer, DrainCapacity))
            break;
        latest.assign(buffer, strnlen(buffer, DrainCapacity));
    }
    return latest;
}

// What a tick puts on the displays, and the record it hands to the logger.
struct TShownRecord {
    std::string FrequencyText;
    std::array<std::string, 4> VoltageTexts;
    std::string Record;
};

// None when hold is on or the line is not a 31-byte record. Throws
// TConversionError, before anything is formatted, when a field is no number.
std::optional<TShownRecord> ProcessLatestLine(const std::string &line, bool hold);
