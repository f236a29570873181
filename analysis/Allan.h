#pragma once
#include <cstdint>
#include <vector>

// One line of the Allan deviation table.
struct TAllanRow {
    double Tau = 0;             // seconds
    std::uint64_t Factor = 0;   // tau / tau0
    double Deviation = 0;       // hertz
    double Fractional = 0;      // of the mean frequency
    std::uint64_t Pairs = 0;
};

// Overlapping Allan deviation of back-to-back frequency readings at
// tau = tau0 x 2^k, kept per octave and updated with each reading.
// For octave m the newest pair compares the mean of the last m readings
// with the mean of the m before; two sliding sums give it without rescans.
class TAllan {
public:
    // maxFactor bounds the octaves kept (the readings Past can still reach
    // must cover two of its spans).
    explicit TAllan(double tau0 = 1.0, std::uint64_t maxFactor = std::uint64_t(1) << 22);
    void Restart(double tau0);

    // past(lag) is the reading lag places before this one (lag >= 1);
    // it is asked only for lags the readings so far can answer.
    template <class Past>
    void Add(double hertz, Past past);

    double Tau0() const { return Tau0Value; }
    std::uint64_t Readings() const { return Count; }
    // Every octave with at least one pair, shortest tau first.
    std::vector<TAllanRow> Rows(double meanHertz) const;

private:
    struct TOctave {
        std::uint64_t Span = 1;
        long double Recent = 0;  // the last Span readings
        long double Before = 0;  // the Span readings before those
        long double SumSquares = 0;
        std::uint64_t Pairs = 0;
    };
    double Tau0Value;
    std::uint64_t MaxFactor;
    std::uint64_t Count = 0;
    double Offset = 0; // the first reading: the sums hold small numbers
    std::vector<TOctave> Octaves;
};

template <class Past>
void TAllan::Add(double hertz, Past past)
{
    if (Count == 0)
        Offset = hertz;
    const long double value = static_cast<long double>(hertz) - Offset;
    const std::uint64_t n = Count++;
    for (TOctave &o : Octaves) {
        if (n >= o.Span) {
            const long double leaving = static_cast<long double>(past(o.Span)) - Offset;
            o.Recent += value - leaving;
            o.Before += leaving;
            if (n >= 2 * o.Span)
                o.Before -= static_cast<long double>(past(2 * o.Span)) - Offset;
        } else {
            o.Recent += value;
        }
        if (n + 1 >= 2 * o.Span) {
            const long double d = o.Recent - o.Before;
            o.SumSquares += d * d;
            ++o.Pairs;
        }
    }
}
