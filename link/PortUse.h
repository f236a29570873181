#pragma once
#include <string>
#include <sys/types.h>

// Where the system says who is using a serial port. Tests point these at
// files of their own so that they never look at the machine's real console
// or write into its lock folder.
struct TPortUseSources {
    std::string ConsoleActive = "/sys/class/tty/console/active";
    std::string Consoles = "/proc/consoles";
    std::string LockDir = "/var/lock";
    std::string Proc = "/proc";
};

// The sources every new TCommPort starts with.
TPortUseSources &SystemPortUse();

// Points them at files in folder, made there: an empty console list and a
// lock folder of its own. For tests and benchmarks, which must never look at
// the machine's console or write into its lock folder.
void UsePortUseFolder(const std::string &folder);

enum class TPortUser {
    None,          // nobody we can see
    Console,       // the kernel writes its console there
    LockFile,      // a UUCP lock names a live process
    OpenElsewhere, // another process has the device open
};

struct TPortUse {
    TPortUser User = TPortUser::None;
    pid_t Pid = 0;          // the holder, where known
    std::string Program;    // its command name, where known
};

// Who uses device (a path, symbolic links followed), without opening it.
// A process that also holds the pseudo-terminal's master is the device side
// (a bridge such as socat, or the simulator), not a user of the port, and so
// is this process.
TPortUse FindPortUser(const std::string &device, const TPortUseSources &sources);

// The UUCP lock file for device: <LockDir>/LCK..<name below /dev, '/' as '_'>.
std::string LockFilePath(const std::string &device, const TPortUseSources &sources);

enum class TLock { Taken, HeldByOther, NotWritable };

// Writes our lock, replacing a stale one (its process is gone). Where the
// lock folder cannot be written the port is used without a lock.
TLock TakeLockFile(const std::string &lockPath);
void ReleaseLockFile(const std::string &lockPath);
