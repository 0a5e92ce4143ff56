// The personal-auto-attendant action: hands the call to the caller's personal auto attendant.
// No settings, no transitions and no pages.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

class CPersonalGreeter final : public CQueueState<CPersonalGreeter> {
public:
    std::int32_t FixedSlots() const override { return 0; }
    std::int32_t MinChildItems() const override { return 0; }
    std::int32_t MaxChildItems() const override { return 0; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{8A099317-1404-411f-A53A-F3456768E4C4}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    // Nothing to delete: every item number is refused.
    HRESULT DeleteChild(std::int32_t) override { return Platform::E_FAIL; }

    // No pages, also where the pages library is installed.
    HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown) override;
};

} // namespace KELvo::Queue
