#pragma once
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

// Command letters: one byte each, no terminator, no reply awaited.
inline constexpr const char *PrescalerOnCommand = "a";
inline constexpr const char *PrescalerOffCommand = "b";
inline constexpr const char *GateShortCommand = "c";  // 0.1 s
inline constexpr const char *GateLongCommand = "d";   // 1 s
inline constexpr const char *StartStreamCommand = "e";
inline constexpr const char *StopStreamCommand = "f";

inline constexpr int RecordLength = 31;      // 29 characters and CR LF
// One byte on the counter's line: 10 bits (start, 8 data, stop) at 9600 baud.
inline constexpr std::chrono::nanoseconds CounterByteTime{1'041'667};
inline constexpr int RecordTextLength = 29;  // what the log keeps

// A record field that is not a number (or a number too large for a double).
class TConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TReading {
    double Frequency = 0;               // hertz
    std::array<double, 4> Volts{};      // channels 1..4
};

// The counter answers the connection exchange with a line starting with "K".
bool IsIdentificationLine(std::string_view line);

// A counter that was streaming when it was asked to identify itself may
// still finish a record before it answers, and the line rule may join a
// stray end of an earlier one to it. True when the line ends in CR LF after
// a record or the end of one: the characters before the CR LF have a
// record's shape (commas where a record has them and only there).
bool EndsLikeRecord(std::string_view line);

// The line without the CR and LF bytes it starts with (left over from the
// end of a record before it).
std::string_view WithoutLeadingLineEnds(std::string_view line);

// Decimal text to number: spaces around, sign, digits, "." fraction, and an
// exponent letter with or without digits; a lone "." is 0. Throws
// TConversionError quoting the text for anything else.
double TextToFloat(std::string_view text);

// Raw channel value to volts: the two single-precision scale constants
// applied in extended precision.
double ChannelVolts(double raw);

// Decodes a 31-byte record; all five fields convert before a reading exists.
TReading DecodeRecord(std::string_view record);
