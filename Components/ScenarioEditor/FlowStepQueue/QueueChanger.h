// The change-ACD-queue action: the call goes into (or moves to) a queue of the call
// distributor, with named properties attached to its customer session. Its page is
// QueueChangerPages.h.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

class CDataAAACD {
public:
    virtual ~CDataAAACD() = default;
    Bstr ACDQueueID;
    Bstr ACDSessionProperties;
    Bstr ACDPrioritizerProperties;
    bool ACDShowPersonalQueues = false;
};

class CAAACD final : public CQueueState<CAAACD>, public CDataAAACD {
public:
    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{40AA267F-3D38-4135-BD37-E6A60D26E4B4}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;};

} // namespace KELvo::Queue
