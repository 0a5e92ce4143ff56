// The play-waiting-time action: tells a waiting caller the expected wait, which a script of
// the administrator's estimates at run time. The editor only keeps the script's text.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

// The script a new action has: lines end with carriage return and line feed.
const Bstr& BuiltInWaitTimeScript();

class CAAPlayWaitTime final : public CQueueState<CAAPlayWaitTime> {
public:
    std::int32_t FixedSlots() const override { return 4; }
    std::int32_t MinChildItems() const override { return 4; }
    std::int32_t MaxChildItems() const override { return 4; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{10B17AFC-30E4-42e3-8807-82DAF8FE5A5D}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    Bstr Script = BuiltInWaitTimeScript();
};

} // namespace KELvo::Queue
