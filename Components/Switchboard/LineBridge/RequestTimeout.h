// The end of every visit of a line's or phone's request handler: a request still started
// 10000 ms after its first processing is completed as failed, so that a request whose end
// never comes does not hold its queue.
#pragma once
#include "Platform/Telephony/Connection.h"
#include "Platform/Telephony/Telephony.h"

namespace KELvo {

inline constexpr Platform::DWORD kRequestTimeoutMs = 10000;

// The difference of tick counts is unsigned, so the check holds across the 32-bit wrap.
inline void CheckRequestTimeout(Platform::Telephony::CTSPIConnection& connection)
{
    namespace T = Platform::Telephony;
    auto request = connection.GetCurrentRequest();
    if (request && request->State() == T::STATE_STARTED &&
        connection.Provider()->GetTickCount() - request->StartTick() > kRequestTimeoutMs)
        connection.CompleteRequest(request.Get(), static_cast<Platform::LONG>(T::LINEERR_OPERATIONFAILED));
}

} // namespace KELvo
