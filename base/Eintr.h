#pragma once
#include <cerrno>

// Runs a system call again when a signal interrupted it before it did anything.
template <class Call>
auto RetryOnEintr(Call call)
{
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}
