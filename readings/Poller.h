#pragma once
#include "Protocol.h"

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

inline constexpr int DrainCapacity = 100;
inline constexpr std::chrono::milliseconds DrainBudget{200};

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
