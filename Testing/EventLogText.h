// The events a case's memory sink holds, as a failure message shows them: a line each, the
// source, the event's identifier in hexadecimal and its inserts.
#pragma once
#include "Platform/EventLog/EventLog.h"

#include <cstdio>
#include <string>

namespace Testing {

inline std::string EventsText(const Platform::EventLog::MemorySink& sink)
{
    std::string text;
    for (const auto& e : sink.Entries()) {
        char id[16];
        std::snprintf(id, sizeof id, "%08X", e.id);
        text += e.source + " " + id;
        for (const auto& insert : e.inserts) text += " | " + insert;
        text += "\n";
    }
    return text;
}

} // namespace Testing
