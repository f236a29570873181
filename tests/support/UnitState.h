#pragma once
#include "Unit1.h"

// Each test starts from the state the program starts with.
inline void ResetUnitState()
{
    Port.reset();
    Connected = 0;
    Logging = 0;
    LogCounter = 0;
    LogFileName.clear();
    LogList.reset();
    LogFormat = TLogFormat::Records;
    LogJournal.reset();
}
