#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t LogRecordSize = 29;

// The records of one run, 29 bytes each in fixed blocks: a run may last days
// at ten records a second, and growing one big array would copy it all.
class TLogList {
public:
    void Add(std::string_view record);
    size_t Count() const { return CountValue; }
    std::string_view At(size_t index) const;
    // Bytes held for the records, the block table included.
    size_t MemoryBytes() const;

    static constexpr size_t RecordsPerBlock = 8192;

private:
    std::vector<std::unique_ptr<char[]>> Blocks;
    size_t CountValue = 0;
};

// A log file that could not be written: the message names the file and the
// system's reason.
class TFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts one displayed record and stores every interval-th one. True when
// the record was stored.
bool LogRecordStep(TLogList &list, std::int32_t &logCounter, int interval, std::string_view record);

// Writes one line per record (29 characters and CR LF) to fileName. The new
// file is built beside it and renamed over it only when complete, so a failed
// write leaves any earlier file whole. Throws TFileError.
void WriteLogFile(const TLogList &list, const std::string &fileName);
