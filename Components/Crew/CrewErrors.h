// How the pool and its task queues raise a failure: a ComError whose description is the
// system's text for the result, as a module's own errors read. The pool has no message
// table of its own, so the system's is the only one to look in.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"

#include <string>

namespace KELvo::Crew {

[[noreturn]] inline void ThrowSystemError(Platform::HRESULT hr)
{
    namespace EventLog = Platform::EventLog;
    std::string text;
    EventLog::FormatOptions options;
    options.ignoreInserts = true;
    if (Platform::FAILED(EventLog::FormatMessageText(EventLog::SystemModule(), static_cast<std::uint32_t>(hr), {},
                                                     &text, options)) ||
        text.empty())
        throw Platform::ComError(hr, Platform::MakeErrorInfo(Platform::Bstr()));
    throw Platform::ComError(hr, std::string_view(text));
}

} // namespace KELvo::Crew
