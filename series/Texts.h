#pragma once
#include "series/Series.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Number texts for the figures and the files: always "." as the decimal
// separator, whatever the locale.
std::string SignificantText(double value, int digits);   // 7 -> "0.7071068"
std::string ShortestText(double value);                  // 12.8 -> "12.8", never an exponent

// The figures of a series as the window shows them, in the order of
// StatisticsNames; "-" where the series has too few readings for one.
inline constexpr std::array<const char *, 7> StatisticsNames = {"count", "mean", "stddev", "min",
                                                                 "max",   "p2p",  "drift"};
std::array<std::string, 7> StatisticsTexts(const TStatistics &statistics);

// The series as CSV: a header line, then per point the receive time, the
// seconds since the series started, hertz, the four volts and the record.
// Handed out in pieces, so that ten million points need no whole copy.
void WriteSeriesCsv(const TSeries &series, const std::function<void(std::string_view)> &sink);
// tau, overlapping ADEV, fractional ADEV, pairs, gaps spanned, the bounds,
// alpha, the confidence factor, whether the drift was removed and whether
// the row is an estimate (readings joined back to back across gaps): at the
// spacing and with the options given. Exact across gaps, a tau that no
// stretch without a gap is long enough for has no row, and pairs counts the
// terms used.
std::string AllanCsv(const TSeries &series, const TStabilityOptions &options = {}, TGapRule rule = TGapRule::Join);
// The same from rows worked out elsewhere (a recording's overlapping ADEV,
// bounds included): nominal, what the fractions are of (the mean, or 1 for
// values that are fractional already); estimate, whether the readings were
// joined across gaps.
std::string AllanCsv(std::span<const TDeviationRow> rows, double nominal, std::uint64_t gaps,
                     const TStabilityOptions &options, bool estimate);
