#pragma once
#include <chrono>
#include <cstdint>

// When a line's last byte was read: the wall clock for people and files,
// the monotonic clock for order and elapsed time.
struct TReceiveTime {
    std::chrono::system_clock::time_point Wall;
    std::chrono::steady_clock::time_point Steady;
    static TReceiveTime Now() { return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }
};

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
