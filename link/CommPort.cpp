#include "CommPort.h"
#include "Eintr.h"
#include "LineReader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool SpeedFor(int baudRate, speed_t &speed)
{
    struct Entry { int Rate; speed_t Speed; };
    static constexpr Entry Table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
        {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
        {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (const Entry &e : Table) {
        if (e.Rate == baudRate) {
            speed = e.Speed;
            return true;
        }
    }
    return false;
}

tcflag_t SizeFlag(std::uint8_t byteSize)
{
    switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// Waits up to timeoutMs for fd to become ready for events; false on timeout,
// hang-up or error.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    const int n = RetryOnEintr([&] { return poll(&p, 1, timeoutMs); });
    if (n <= 0)
        return false;
    if (p.revents & (POLLERR | POLLNVAL))
        return false;
    if (p.revents & events)
        return true;
    return false; // POLLHUP with nothing left to read
}

} // namespace

TCommPort::~TCommPort()
{
    if (Handle < 0)
        return;
    // Exclusive use outlives this descriptor while the peer (a pseudo-terminal's
    // other side) keeps the terminal open; release it so the next open works.
    ioctl(Handle, TIOCNXCL);
    close(Handle);
}

bool TCommPort::Open(const char *deviceName, int baudRate, std::uint8_t byteSize,
                     std::uint8_t parity, std::uint8_t stopBits, std::uint8_t rtsControl,
                     std::uint8_t dtrControl, int readTimeoutMs, int writeTimeoutMs)
{
    Handle = RetryOnEintr([&] { return open(deviceName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (Handle < 0)
        return false;

    // No sharing: refuse a port that another open already holds, and keep
    // later opens out. TIOCEXCL alone does not stop root, flock does.
    auto fail = [this] {
        close(Handle);
        Handle = -1;
        return false;
    };
    if (ioctl(Handle, TIOCEXCL) != 0)
        return fail();
    if (RetryOnEintr([&] { return flock(Handle, LOCK_EX | LOCK_NB); }) != 0)
        return fail();
    const int flags = fcntl(Handle, F_GETFL);
    if (flags < 0 || fcntl(Handle, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail();

    // Linux raises DTR (and RTS) on every open; drop the disabled ones before
    // the device sees a full pulse. A pseudo-terminal has no modem lines.
    int clear = 0;
    int set = 0;
    switch (rtsControl & 3) {
    case RTS_CONTROL_DISABLE: clear |= TIOCM_RTS; break;
    case RTS_CONTROL_ENABLE: set |= TIOCM_RTS; break;
    default: break; // handshake: the driver's business
    }
    switch (dtrControl & 3) {
    case DTR_CONTROL_DISABLE: clear |= TIOCM_DTR; break;
    case DTR_CONTROL_ENABLE: set |= TIOCM_DTR; break;
    default: break;
    }
    if (clear != 0)
        ioctl(Handle, TIOCMBIC, &clear);
    if (set != 0)
        ioctl(Handle, TIOCMBIS, &set);

    Dcb.ReadTimeoutMs = readTimeoutMs;
    Dcb.WriteTimeoutMs = writeTimeoutMs;
    tcgetattr(Handle, &Dcb.Tio);

    Dcb.BaudRate = baudRate;
    Dcb.ByteSize = byteSize;
    Dcb.Parity = parity;
    Dcb.StopBits = stopBits;
    Dcb.RtsControl = rtsControl & 3;
    Dcb.DtrControl = dtrControl & 3;

    termios &t = Dcb.Tio;
    // Raw 8-bit both ways, flag by flag: cfmakeraw would also clear the
    // XON/XOFF settings, which stay as the port had them.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL | INPCK | IGNPAR);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= SizeFlag(byteSize) | CLOCAL | CREAD;
    if (parity == ODDPARITY || parity == EVENPARITY) {
        t.c_cflag |= PARENB | (parity == ODDPARITY ? PARODD : 0);
        // A byte with a parity error arrives marked and reads as the error
        // character 0, which ends ReadLine like a timeout.
        t.c_iflag |= INPCK | PARMRK;
    }
    if (stopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    // Reads only follow a poll, so they never need to block.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    speed_t speed;
    if (!SpeedFor(baudRate, speed))
        return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    tcsetattr(Handle, TCSANOW, &t);
    return tcsetattr(Handle, TCSANOW, &t) == 0;
}

bool TCommPort::WriteText(const char *text)
{
    if (Handle < 0 || text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    if (!WaitFor(Handle, POLLOUT, Dcb.WriteTimeoutMs))
        return false;
    const ssize_t n = RetryOnEintr([&] { return write(Handle, text, length); });
    if (n < 0) {
        Transferred = 0;
        return false;
    }
    Transferred = static_cast<std::uint32_t>(n);
    return true;
}

bool TCommPort::ReadByte(char &byte)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Dcb.ReadTimeoutMs);
    for (;;) {
        Transferred = 0;
        char c = 0;
        // A byte already waiting is read at once (the port never blocks:
        // VMIN and VTIME are 0); otherwise wait for one within the window.
        ssize_t n = RetryOnEintr([&] { return read(Handle, &c, 1); });
        if (n == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (!WaitFor(Handle, POLLIN, left > 0 ? static_cast<int>(left) : 0))
                return false;
            n = RetryOnEintr([&] { return read(Handle, &c, 1); });
            if (n == 0)
                return false; // readable yet empty: the line was hung up
        }
        if (n < 0)
            return false;
        Transferred = 1;
        if (c != 0) {
            byte = c;
            return true;
        }
        // A NUL byte is dropped as the driver would; the same window goes on.
    }
}

bool TCommPort::ReadLine(char *buffer, int capacity)
{
    return ReadLineFrom(*this, buffer, capacity);
}

bool TCommPort::LineReady()
{
    if (Dcb.DtrControl != DTR_CONTROL_ENABLE)
        return true;
    int status = 0;
    if (Handle < 0 || ioctl(Handle, TIOCMGET, &status) != 0)
        return true;
    return (status & TIOCM_DSR) && (status & TIOCM_CD);
}

bool TCommPort::InputWaiting()
{
    return BytesWaiting() > 0;
}

int TCommPort::BytesWaiting()
{
    if (Handle < 0)
        return 0;
    int count = 0;
    if (ioctl(Handle, FIONREAD, &count) != 0)
        return 0;
    return count;
}
