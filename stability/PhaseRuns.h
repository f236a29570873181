#pragma once
// Phase (time error, seconds) and fractional frequency, whole or as runs
// between gaps. The long-term family works on runs of phase points with no
// reading missing between them; a gap starts a new run, whose phase is
// known only up to a constant.
#include "stability/GapDeviations.h" // TSlotSeries

#include <cstdint>
#include <span>
#include <vector>

// x_0 = 0, x_(i+1) = x_i + y_i tau0: one point more than readings.
std::vector<double> PhaseFromFrequency(std::span<const double> y, double tau0);
// y_i = (x_(i+1) - x_i) / tau0: one reading fewer than points.
std::vector<double> FrequencyFromPhase(std::span<const double> x, double tau0);

// Phase points over the counter's slots to the frequency readings between
// neighbouring slots: reading s is (x_(s+1) - x_s) / tau0, there only where
// both points are (a phase difference needs both ends), so a missing point
// takes the readings on both sides of it. One slot fewer than the points;
// worked out in place, in the points' own arrays.
TSlotSeries FrequencyFromPhase(TSlotSeries phase, double tau0);

struct TPhaseRuns {
    double Tau0 = 1.0;                     // seconds between phase points
    std::vector<std::vector<double>> Runs; // phase, seconds; each at least two points

    std::uint64_t Points() const;   // over every run
    std::uint64_t Readings() const; // frequency readings behind them: a point fewer a run
};

// present: one flag a slot, nonzero where the slot holds a reading; empty:
// every slot does. Each run of present readings becomes a run of phase
// points from 0; a lone point, which no deviation can use, is left out.
TPhaseRuns PhaseRunsFromFrequency(std::span<const double> y, std::span<const std::uint8_t> present, double tau0);
TPhaseRuns PhaseRunsFromPhase(std::span<const double> x, std::span<const std::uint8_t> present, double tau0);
