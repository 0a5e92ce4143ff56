// The wait-on-hold action: the caller waits a set time hearing music or a ringback tone, then
// the call goes on along the one transition.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

// The settings the state and its general page share.
class CDataWaitOnHold {
public:
    virtual ~CDataWaitOnHold() = default;
    static constexpr std::int32_t kMusic = 4;
    static constexpr std::int32_t kRingback = 2;
    std::int32_t Treatment = kMusic;
    std::int32_t Timeout = 60;  // seconds
};

class CAAWaitOnHold final : public CQueueState<CAAWaitOnHold>, public CDataWaitOnHold {
public:
    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{61919F06-BAD7-416b-BEDF-F950BABB4C16}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;
};

} // namespace KELvo::Queue
