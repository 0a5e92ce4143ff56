// The two actions around the part of a scenario in which the caller waits in a queue of the
// call distributor: start waiting (with the call's priority and an optional limit of waiting
// calls) and stop waiting (no settings).
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

// The start action's settings; four of them have no control and are only kept.
struct CWaitingSettings {
    std::int32_t WaitingCallsLimit = 0;  // 0: no limit
    std::int32_t AgentsLimit = 0;
    std::int32_t Priority = 50;
    std::int32_t NoAnswerTimeout = 10;
    std::int32_t SetNoAnswerStatus = 1;
    std::int32_t WrapupTimeout = 0;
};

class CStartWaitInQueue final : public CQueueState<CStartWaitInQueue>, public CWaitingSettings {
public:
    std::int32_t FixedSlots() const override { return 4; }
    std::int32_t MinChildItems() const override { return 4; }
    std::int32_t MaxChildItems() const override { return 4; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{B1FFC488-6F8B-4fbf-8358-E3138F9350EB}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;
};

class CStopWaitInQueue final : public CQueueState<CStopWaitInQueue> {
public:
    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{EBB1D534-0EB7-4a8a-9EBA-32C7B286728A}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
};

} // namespace KELvo::Queue
