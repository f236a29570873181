#pragma once
#include <cstring>

// The line rule of the counter's link, kept apart from the port so that the
// same bytes can be fed from memory (fuzzing) as from a terminal.
// Source needs: bool LineReady(); bool ReadByte(char &byte) (false on
// failure or when no byte arrived within the read timeout).
template <class Source>
bool ReadLineFrom(Source &source, char *buffer, int capacity)
{
    if (capacity > 0)
        std::memset(buffer, 0, static_cast<size_t>(capacity));
    char last = 0;
    char prev = 0;
    int i = 0;
    for (;;) {
        if (last == '\n' && prev == '\r')
            return true;
        if (i >= capacity)
            return true;
        if (!source.LineReady())
            return true;
        last = 0;
        if (!source.ReadByte(last) || last == 0)
            return false;
        // The second byte never becomes prev, so CR LF at the very start of
        // a line does not end it.
        if (i > 1)
            prev = buffer[i - 1];
        buffer[i] = last;
        ++i;
    }
}
