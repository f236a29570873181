#include "recordings/Lines.h"
#include "counter/Protocol.h"
#include "logging/Logger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace Reading {

std::string_view TimedHeaderLine()
{
    return TimedLogHeader.substr(0, TimedLogHeader.find('\r'));
}

std::string_view StripCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

namespace {

void KeepOdd(TPoint &p, std::string_view record)
{
    p.Odd = true;
    p.Channels.fill(OddRecord);
    p.Record.fill(' ');
    std::copy_n(record.begin(), std::min<std::size_t>(record.size(), 29), p.Record.begin());
}

} // namespace

bool ParseRawLine(std::string_view line, TPoint &p, TFault &fault)
{
    if (line.size() != static_cast<std::size_t>(RecordTextLength)) {
        fault = {TLineFault::NotARecord, {}};
        return false;
    }
    if (ParseUsualRecord(line, p.Hertz, p.Channels)) {
        p.Odd = false;
        return true;
    }
    try {
        const TReading r = DecodeRecord(std::string(line) + "\r\n");
        p.Hertz = r.Frequency;
        p.Volts = r.Volts;
        KeepOdd(p, line);
        return true;
    } catch (const TConversionError &) {
        fault = {TLineFault::BadNumber, "record"};
        return false;
    }
}

bool ParseTimestampedLine(std::string_view line, TPoint &p, TFault &fault, TDateCache &cache)
{
    static constexpr std::string_view Columns[7] = {"time_utc", "elapsed_s", "frequency_hz", "ch1_v",
                                                    "ch2_v",    "ch3_v",     "ch4_v"};
    std::string_view field[7];
    std::size_t at = 0;
    for (int k = 0; k < 7; ++k) {
        const std::size_t comma = line.find(',', at);
        if (comma == std::string_view::npos) {
            fault = {TLineFault::NotARecord, {}};
            return false;
        }
        field[k] = line.substr(at, comma - at);
        at = comma + 1;
    }
    std::string_view quoted = line.substr(at);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        fault = {TLineFault::NotARecord, {}};
        return false;
    }
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string unquoted;
    std::string_view record = quoted;
    if (quoted.find('"') != std::string_view::npos) {
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '"' && (i + 1 >= quoted.size() || quoted[++i] != '"')) {
                fault = {TLineFault::NotARecord, {}};
                return false;
            }
            unquoted += quoted[i];
        }
        record = unquoted;
    }
    if (record.size() > static_cast<std::size_t>(RecordTextLength)) {
        fault = {TLineFault::NotARecord, {}};
        return false;
    }
    if (field[0].size() != 24 || !ParseUtc(field[0].data(), p.Utc, cache)) {
        fault = {TLineFault::BadTime, Columns[0]};
        return false;
    }
    if (!ParseElapsedMs(field[1], p.Time)) {
        fault = {TLineFault::BadNumber, Columns[1]};
        return false;
    }
    if (field[2].empty() && field[3].empty() && field[4].empty() && field[5].empty() && field[6].empty()) {
        fault = {TLineFault::NoFrequency, {}};
        return false;
    }
    if (!ParseInteger(field[2], p.Hertz) && !ParseNumber(field[2], p.Hertz)) {
        fault = {TLineFault::BadNumber, Columns[2]};
        return false;
    }
    double recordHertz;
    if (ParseUsualRecord(record, recordHertz, p.Channels) && recordHertz == p.Hertz) {
        // The volts follow from the channels; their columns need only be numbers.
        for (int k = 0; k < 4; ++k) {
            if (!LooksNumeric(field[3 + k])) {
                fault = {TLineFault::BadNumber, Columns[3 + k]};
                return false;
            }
        }
        p.Odd = false;
        return true;
    }
    for (int k = 0; k < 4; ++k) {
        if (!ParseNumber(field[3 + k], p.Volts[k])) {
            fault = {TLineFault::BadNumber, Columns[3 + k]};
            return false;
        }
    }
    if (record.find('\0') != std::string_view::npos) {
        fault = {TLineFault::NulBytes, {}};
        return false;
    }
    // The columns hold three decimals; the record itself gives the volts as shown.
    try {
        p.Volts = DecodeRecord(std::string(record) + "\r\n").Volts;
    } catch (const TConversionError &) {
    }
    KeepOdd(p, record);
    return true;
}

// The line exactly as the logs write it, read in one pass; anything else
// (a sign, an exponent, an odd record) goes to ParseTimestampedLine, which
// reads it to the same numbers.
bool FastTimestampedLine(std::string_view line, TPoint &p, TDateCache &cache)
{
    const char *s = line.data();
    const char *end = s + line.size();
    if (line.size() < 25 + 6 + 2 + 4 * 6 + 31 || s[24] != ',' || !ParseUtc(s, p.Utc, cache))
        return false;

    const char *q = s + 25;
    std::int64_t whole, fraction, hertz;
    if (!DigitsUntil(q, end, '.', whole) || end - q < 4 || !FixedDigits<3>(q, fraction) || q[3] != ',')
        return false;
    q += 4;
    p.Time = static_cast<double>(whole * 1000 + fraction);
    if (!DigitsUntil(q, end, ',', hertz))
        return false;
    p.Hertz = static_cast<double>(hertz);
    for (int k = 0; k < 4; ++k) {
        std::int64_t volts;
        if (!DigitsUntil(q, end, '.', volts) || end - q < 4 || !FixedDigits<3>(q, fraction) || q[3] != ',')
            return false;
        q += 4;
    }
    double recordHertz;
    if (end - q != 31 || q[0] != '"' || q[30] != '"' || !ParseUsualRecord({q + 1, 29}, recordHertz, p.Channels) ||
        recordHertz != p.Hertz)
        return false;
    p.Odd = false;
    return true;
}

// Fields of a plain line: runs of spaces and tabs, or a comma, between them.
// Returns how many there are; past 3, 4.
int SplitPlain(std::string_view line, std::string_view (&field)[3])
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < line.size() && blank(line[i]))
            ++i;
    };
    skipBlanks();
    if (i == line.size())
        return 0;
    int n = 0;
    for (;;) {
        std::size_t end = i;
        while (end < line.size() && !blank(line[end]) && line[end] != ',')
            ++end;
        if (n == 3)
            return 4;
        field[n++] = line.substr(i, end - i);
        i = end;
        skipBlanks();
        if (i == line.size())
            return n;
        if (line[i] == ',') {
            ++i;
            skipBlanks();
            if (i == line.size()) {
                // A trailing comma leaves an empty field, which is no number.
                if (n == 3)
                    return 4;
                field[n++] = {};
                return n;
            }
        }
    }
}

// Blank lines and "#" comments: not readings, and not skipped records either.
bool PlainIgnored(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// "nan" in a plain file: a reading the instrument did not give (as the
// field's tools write it). Kept as a NaN until the read takes it out.
bool MissingMarker(std::string_view field, double &value)
{
    if (!field.empty() && (field.front() == '+' || field.front() == '-'))
        field.remove_prefix(1);
    if (field.size() != 3 || (field[0] | 0x20) != 'n' || (field[1] | 0x20) != 'a' || (field[2] | 0x20) != 'n')
        return false;
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
}

namespace {

// A line of one number, between blanks at most: read where it stands.
// False for anything else (a sign of +, a marker, a second field), which
// the fields' split then reads to the same value or fault.
bool LoneNumber(std::string_view line, double &value)
{
    const char *p = line.data(), *end = p + line.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '-' || *p == '.'))
        return false;
    const auto [last, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || !std::isfinite(value))
        return false;
    for (p = last; p < end; ++p)
        if (*p != ' ' && *p != '\t')
            return false;
    return true;
}

} // namespace

bool ParsePlainLine(std::string_view line, int columns, TPoint &p, TFault &fault)
{
    if (columns == 1 && LoneNumber(line, p.Hertz))
        return true;
    std::string_view field[3];
    const int n = SplitPlain(line, field);
    if (n != columns) {
        fault = {TLineFault::NotARecord, {}};
        return false;
    }
    if (columns == 2 && !ParseNumber(field[0], p.Time)) {
        fault = {TLineFault::BadNumber, "time"};
        return false;
    }
    if (!ParseNumber(field[columns - 1], p.Hertz) && !MissingMarker(field[columns - 1], p.Hertz)) {
        fault = {TLineFault::BadNumber, "value"};
        return false;
    }
    return true;
}

bool Candidate(TRecordingKind kind, std::string_view line)
{
    switch (kind) {
    case TRecordingKind::Timestamped:
        return line.size() >= 35;
    case TRecordingKind::Raw:
        return line.size() == static_cast<std::size_t>(RecordTextLength);
    case TRecordingKind::Plain:
        return !PlainIgnored(line);
    }
    return false;
}

} // namespace Reading
