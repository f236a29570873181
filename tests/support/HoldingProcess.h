#pragma once
// Another program on the machine, played by a process of the test's own: it
// does its work (opening a port, say), tells the test whether that worked,
// and then waits, holding whatever it opened, until the test ends it.
#include <QtGlobal>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

class THoldingProcess {
public:
    // work runs in the child only; what it opens in objects captured by
    // reference (the child's copies) stays open while the child waits.
    explicit THoldingProcess(const std::function<bool()> &work)
    {
        int ready[2];
        if (pipe(ready) != 0)
            qFatal("pipe");
        Pid = fork();
        if (Pid == 0) {
            const char ok = work() ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        // Our write end closed first: a child that dies before it tells
        // gives an end of file, not a wait for ever.
        close(ready[1]);
        char ok = 0;
        Ok = Pid > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~THoldingProcess() { Stop(); }
    THoldingProcess(const THoldingProcess &) = delete;
    THoldingProcess &operator=(const THoldingProcess &) = delete;

    // Still there, and so still holding what it opened (an ended child
    // that is not yet reaped is not).
    bool Running()
    {
        if (Pid <= 0 || Stopped)
            return false;
        if (waitpid(Pid, nullptr, WNOHANG) == 0)
            return true;
        Stopped = true;
        return false;
    }

    // Ends it and waits for it; the pid stays for the test to compare.
    void Stop()
    {
        if (Pid > 0 && !Stopped) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        Stopped = true;
    }

    pid_t Pid = -1;
    bool Ok = false; // the work worked

private:
    bool Stopped = false;
};
