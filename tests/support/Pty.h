#pragma once
// A real pseudo-terminal for tests: the test holds the master side and
// plays the device; the code under test opens the slave path.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

class TTestPty {
public:
    TTestPty()
    {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&Master, &Slave, name, &raw, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        SlavePath = name;
    }
    ~TTestPty()
    {
        if (Master >= 0)
            close(Master);
        if (Slave >= 0)
            close(Slave);
    }
    TTestPty(const TTestPty &) = delete;
    TTestPty &operator=(const TTestPty &) = delete;

    void Send(const std::string &bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(Master, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error("pty write failed");
            done += static_cast<size_t>(n);
        }
    }

    // Everything the other side wrote within the wait.
    std::string Drain(int waitMs = 50) const
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{Master, POLLIN, 0};
            if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0)
                return got;
            char buffer[256];
            const ssize_t n = read(Master, buffer, sizeof buffer);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }

    // Closes the master: the slave sees a hang-up, as with an unplugged adapter.
    void HangUp()
    {
        close(Master);
        Master = -1;
        close(Slave);
        Slave = -1;
    }

    int Master = -1;
    int Slave = -1;
    std::string SlavePath;
};
