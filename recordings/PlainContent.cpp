#include "recordings/PlainContent.h"
#include "recordings/Derived.h"
#include "stability/PhaseRuns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

TRecording AsFrequency(TRecording read, TPlainContent content)
{
    if (content == TPlainContent::Hertz)
        return read;
    if (content == TPlainContent::Fractional) {
        read.Fractional = true;
        return read;
    }
    // A step needs the points at both its ends: a missing point takes the
    // readings on both sides of it, which become the frequency's own gaps.
    const TSlotSeries steps = FrequencyFromPhase(SpreadRecording(read.Hertz(), read.Holes), read.Tau0);
    std::vector<double> values;
    std::vector<TSlotHole> holes;
    std::uint64_t first = 0, previous = 0;
    for (std::size_t s = 0; s < steps.Values.size(); ++s) {
        if (!steps.Present[s])
            continue;
        if (values.empty())
            first = s;
        else if (s > previous + 1)
            holes.push_back({values.size(), s - previous - 1, s - first});
        previous = s;
        values.push_back(steps.Values[s]);
    }
    TRecording r = DerivedRecording(read, values, holes);
    r.Fractional = true;
    r.TimesKnown = read.TimesKnown;
    r.MissingMarked = read.MissingMarked;
    r.MedianInterval = read.MedianInterval;
    r.Skipped = read.Skipped;
    r.TornBytes = read.TornBytes;
    r.Shrank = read.Shrank;
    r.Bytes = read.Bytes;
    return r;
}

std::optional<double> ParsedTau0(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.back() == 's') {
        text.remove_suffix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
    }
    // A decimal comma is how half of the world types it.
    std::string number(text);
    std::replace(number.begin(), number.end(), ',', '.');
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
        !(value > 0))
        return std::nullopt;
    return value;
}
