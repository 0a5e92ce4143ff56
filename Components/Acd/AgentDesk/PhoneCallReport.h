// What a call's distribution object tells the phone session that made it: the call's first
// information, its state, its parties and its permitted operations, each with the call id.
// Called with the distribution object's lock held; the session takes its own lock inside.
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstdint>

namespace KELvo::Acd::Desk {

class IPhoneCallReport {
public:
    virtual void ReportCallInfo(std::int32_t callId, std::int32_t state, const Platform::Bstr& partyNumbers,
                                const Platform::Bstr& partyNames, std::int32_t partiesCount, std::int32_t operations) = 0;
    virtual void ReportCallState(std::int32_t callId, std::int32_t state, std::int32_t duration, std::int32_t operations) = 0;
    virtual void ReportCallParties(std::int32_t callId, std::int32_t partiesCount, const Platform::Bstr& partyNames,
                                   const Platform::Bstr& partyNumbers, std::int32_t callType, std::int32_t operations) = 0;
    virtual void ReportCallOperations(std::int32_t callId, std::int32_t operations) = 0;

protected:
    ~IPhoneCallReport() = default;
};

} // namespace KELvo::Acd::Desk
