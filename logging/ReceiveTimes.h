#pragma once
#include "LineReader.h"

#include <chrono>
#include <cstdint>

// A kept record's time as stored: wall-clock milliseconds since 1970 (UTC)
// and milliseconds since its run began.
struct TRecordTime {
    std::int64_t WallMs = 0;
    std::int64_t ElapsedMs = 0;

    static TRecordTime Between(const TReceiveTime &runStart, const TReceiveTime &received)
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        return {duration_cast<milliseconds>(received.Wall.time_since_epoch()).count(),
                duration_cast<milliseconds>(received.Steady - runStart.Steady).count()};
    }
    bool operator==(const TRecordTime &) const = default;
};
