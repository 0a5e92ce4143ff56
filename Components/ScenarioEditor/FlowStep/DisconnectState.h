// The Disconnect action: ends the scenario. No transitions, no settings, no run-time block;
// the user names and describes it.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::FlowStep {

class CAADisconnect final : public CFlowStepBase<CAADisconnect> {
public:
    static constexpr bool aggregatable = true;

    CAADisconnect();

    std::int32_t FixedSlots() const override { return 0; }
    std::int32_t MinChildItems() const override { return 0; }
    std::int32_t MaxChildItems() const override { return 0; }
    std::int32_t FirstDeletableChild() const override { return 0; }
    Bstr ServiceBlockMoniker() const override { return Bstr(); }

    Bstr SaveData() override { return Bstr(); }
    void LoadData(const Bstr&) override {}
    Bstr GetHardDisplayName(std::int32_t n) override;

};

} // namespace KELvo::FlowStep
