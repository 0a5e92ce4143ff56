// A module loaded with dlopen by the tests: it formats its own messages.
#include "Platform/EventLog/Format.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) int EventLogTestPluginFormat(unsigned id, char* buffer,
                                                                                unsigned size)
{
    std::string text;
    // ThisModule() is called inside this library, so the id is looked up in the plugin's own
    // messages first.
    if (Platform::FAILED(Platform::EventLog::FormatMessageText(Platform::EventLog::ThisModule(), id, {}, &text)))
        return -1;
    // The terminating null must fit too: a 17-byte text needs a size of at least 18.
    if (text.size() + 1 > size)
        return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

extern "C" __attribute__((visibility("default"))) const void* EventLogTestPluginModule()
{
    return Platform::EventLog::ThisModule();
}
