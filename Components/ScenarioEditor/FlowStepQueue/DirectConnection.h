// The direct-connection action: the call goes to the first available agent of a queue (or of
// the call's current queue), with what to do when that agent is busy.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

// The word that names the call's current queue instead of a queue identifier.
inline constexpr const char16_t* kCurrentQueue = u"current";

// The settings the state and its page share.
class CDataDirectConnection {
public:
    virtual ~CDataDirectConnection() = default;
    static constexpr std::int32_t kWaitOnHold = 0;
    static constexpr std::int32_t kIntervene = 1;
    static constexpr std::int32_t kDoNotConnect = 2;
    Bstr QueueID;
    std::int32_t OnBusyAction = kWaitOnHold;
};

class CACDDirectConnection final : public CQueueState<CACDDirectConnection>, public CDataDirectConnection {
public:
    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 2; }
    std::int32_t MaxChildItems() const override { return 2; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{36A5C7DD-A881-4988-9D7E-233D44920293}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;};

} // namespace KELvo::Queue
