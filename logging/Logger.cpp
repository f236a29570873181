#include "Logger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void TLogList::Add(std::string_view record)
{
    const size_t slot = CountValue % RecordsPerBlock;
    if (slot == 0)
        Blocks.push_back(std::make_unique<char[]>(RecordsPerBlock * LogRecordSize));
    char *dest = Blocks.back().get() + slot * LogRecordSize;
    const size_t n = record.size() < LogRecordSize ? record.size() : LogRecordSize;
    std::memcpy(dest, record.data(), n);
    std::memset(dest + n, ' ', LogRecordSize - n);
    ++CountValue;
}

std::string_view TLogList::At(size_t index) const
{
    return {Blocks[index / RecordsPerBlock].get() + (index % RecordsPerBlock) * LogRecordSize, LogRecordSize};
}

size_t TLogList::MemoryBytes() const
{
    return Blocks.size() * RecordsPerBlock * LogRecordSize + Blocks.capacity() * sizeof(Blocks[0]) + sizeof(*this);
}

bool LogRecordStep(TLogList &list, std::int32_t &logCounter, int interval, std::string_view record)
{
    // Wraps like the 32-bit counter it is, instead of overflowing.
    logCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(logCounter) + 1u);
    if (logCounter < interval)
        return false;
    list.Add(record.substr(0, LogRecordSize));
    logCounter = 0;
    return true;
}

namespace {

[[noreturn]] void FileError(const std::string &fileName, int error)
{
    throw TFileError("ファイル \"" + fileName + "\" を書き込めません: " + std::strerror(error));
}

std::string FolderOf(const std::string &fileName)
{
    const size_t slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return fileName.substr(0, slash);
}

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void WriteLogFile(const TLogList &list, const std::string &fileName)
{
    if (fileName.empty())
        FileError(fileName, ENOENT);
    const std::string folder = FolderOf(fileName);
    std::string temp = fileName + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        FileError(fileName, errno);
    auto fail = [&](int error) {
        close(fd);
        unlink(temp.c_str());
        FileError(fileName, error);
    };
    // Keep the mode an ordinary create would give, or the old file's.
    struct stat old;
    mode_t mode;
    if (stat(fileName.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0)
        fail(errno);
    flock(fd, LOCK_EX | LOCK_NB);

    constexpr size_t LineSize = LogRecordSize + 2;
    constexpr size_t LinesPerChunk = 4096;
    std::unique_ptr<char[]> chunk = std::make_unique<char[]>(LinesPerChunk * LineSize);
    size_t filled = 0;
    for (size_t i = 0; i < list.Count(); ++i) {
        char *line = chunk.get() + filled * LineSize;
        std::memcpy(line, list.At(i).data(), LogRecordSize);
        line[LogRecordSize] = '\r';
        line[LogRecordSize + 1] = '\n';
        if (++filled == LinesPerChunk) {
            if (!WriteAll(fd, chunk.get(), filled * LineSize))
                fail(errno);
            filled = 0;
        }
    }
    if (filled > 0 && !WriteAll(fd, chunk.get(), filled * LineSize))
        fail(errno);
    if (fsync(fd) != 0)
        fail(errno);
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        FileError(fileName, error);
    }
    if (rename(temp.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        FileError(fileName, error);
    }
    // The rename itself must reach the disk too.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}
