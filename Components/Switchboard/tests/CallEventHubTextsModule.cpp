// A module holding only the event handler's message table, loaded by its message cases: the
// test program itself carries other components' tables under the same ids.
#include "Platform/EventLog/MessageTable.h"

extern "C" __attribute__((visibility("default"))) const void* CallEventHubTextsModule()
{
    return Platform::EventLog::ThisModule();
}
