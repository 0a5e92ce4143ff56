// A module holding only the engine's message table, loaded by the message cases: the test
// program itself carries other components' tables under the same ids.
#include "Platform/EventLog/MessageTable.h"

extern "C" __attribute__((visibility("default"))) const void* SwitchboardTextsModule()
{
    return Platform::EventLog::ThisModule();
}
