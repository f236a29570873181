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
    const std::vector<double> steps = FrequencyFromPhase(read.Hertz(), read.Tau0);
    std::vector<double> seconds(steps.size());
    for (std::size_t i = 0; i < seconds.size(); ++i)
        seconds[i] = static_cast<double>(i) * read.Tau0;
    TRecording r = DerivedRecording(read, seconds, steps);
    r.Fractional = true;
    r.TimesKnown = read.TimesKnown;
    r.MedianInterval = read.MedianInterval;
    r.Skipped = read.Skipped;
    r.TornBytes = read.TornBytes;
    r.Shrank = read.Shrank;
    r.Bytes = read.Bytes;
    r.SlotCount = r.Count();
    // The steps across a missing point are joined: the holes no longer apply,
    // and what is said of them is that they were joined over.
    r.PhaseJoined = read.Missing;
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
