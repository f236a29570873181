#pragma once
#include "CommPort.h"

#include <functional>
#include <memory>
#include <string>

// Maps "COMn" to the device path to open; empty when there is none.
using TPortResolver = std::function<std::string(const std::string &comName)>;

// Only the aliases in aliasDir, none of the fixed devices: a search that
// must not touch the machine's real ports (simulators, tests, benchmarks).
TPortResolver AliasOnlyResolver(const std::string &aliasDir);

inline constexpr int AutoSearchFirst = 0;
inline constexpr int AutoSearchLast = 100;
inline constexpr int IdentificationWaitMs = 1000;
inline constexpr int LineCapacity = 100;

// Opens device at the counter's fixed line settings: 9600 8N1, RTS and DTR
// off, 200 ms per-byte read and write timeouts.
bool OpenCounterPort(TCommPort &port, const std::string &device);

// Sends one command letter; dropped when no port is open, write result ignored.
void SendCommand(TCommPort *port, const char *letter);

// Tries COMfirst..COMlast in turn: opens each, sends "d" "f", reports the
// number through opened(n), waits for the identification wait without
// running anything else, and keeps the first port whose reply begins with "K".
// Returns that port, or none when no counter answered.
std::unique_ptr<TCommPort> FindCounter(int first, int last, const TPortResolver &resolve,
                                       const std::function<void(int)> &opened);
