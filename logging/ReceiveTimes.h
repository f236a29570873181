#pragma once
#include "LineReader.h"

#include <chrono>
#include <cstdint>

// When a record came in (its last byte read): the wall clock for the time of
// day, the monotonic clock for the time since the run began, so that setting
// the clock during a run cannot reorder it.
using TReceiveTimes = TReceiveTime;

// A kept record's time as stored: wall-clock milliseconds since 1970 (UTC)
// and milliseconds since its run began.
struct TRecordTime {
    std::int64_t WallMs = 0;
    std::int64_t ElapsedMs = 0;

    static TRecordTime Between(const TReceiveTimes &runStart, const TReceiveTimes &received)
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        return {duration_cast<milliseconds>(received.Wall.time_since_epoch()).count(),
                duration_cast<milliseconds>(received.Steady - runStart.Steady).count()};
    }
    bool operator==(const TRecordTime &) const = default;
};
