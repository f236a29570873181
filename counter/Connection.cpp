#include "Connection.h"
#include "PortNames.h"
#include "Protocol.h"

#include <chrono>
#include <thread>

bool OpenCounterPort(TCommPort &port, const std::string &device)
{
    if (device.empty())
        return false;
    return port.Open(device.c_str(), 9600, 8, NOPARITY, ONESTOPBIT, RTS_CONTROL_DISABLE,
                     DTR_CONTROL_DISABLE, 200, 200);
}

void SendCommand(TCommPort *port, const char *letter)
{
    if (port != nullptr)
        port->WriteText(letter);
}

namespace {

// The counter needs the full wait to answer; nothing else may run meanwhile,
// so this blocks the calling thread (sleeping, not spinning).
void WaitForIdentification()
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(IdentificationWaitMs);
    while (Clock::now() < end)
        std::this_thread::sleep_until(end);
}

} // namespace

TPortResolver AliasOnlyResolver(const std::string &aliasDir)
{
    return [aliasDir](const std::string &comName) {
        const std::string path = ResolvePortName(comName, aliasDir);
        return path.rfind(aliasDir, 0) == 0 ? path : std::string();
    };
}

std::unique_ptr<TCommPort> FindCounter(int first, int last, const TPortResolver &resolve,
                                       const std::function<void(int)> &opened)
{
    for (int n = first; n <= last; ++n) {
        auto port = std::make_unique<TCommPort>();
        if (!OpenCounterPort(*port, resolve("COM" + std::to_string(n))))
            continue;
        SendCommand(port.get(), GateLongCommand);
        SendCommand(port.get(), StopStreamCommand);
        if (opened)
            opened(n);
        WaitForIdentification();
        char line[LineCapacity];
        if (!port->ReadLine(line, LineCapacity))
            continue;
        if (!IsIdentificationLine(std::string_view(line, 1)))
            continue;
        return port;
    }
    return nullptr;
}
