// The Answer action: answers the call and goes on along its one transition. It has no
// settings of its own (no Data); the user names and describes it and chooses what follows.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::FlowStep {

class CAAAnswer final : public CFlowStepBase<CAAAnswer> {
public:
    static constexpr bool aggregatable = true;
    static constexpr int kGeneralDialogId = 151;

    CAAAnswer();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override;

    Bstr SaveData() override { return Bstr(); }
    void LoadData(const Bstr&) override {}
    Bstr GetHardDisplayName(std::int32_t n) override;

};

} // namespace KELvo::FlowStep
