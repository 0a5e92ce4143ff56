// The Prompt action (the player): plays one prompt of the repository to the caller, then
// goes on along its one transition. It keeps the prompt's item and service and whether a key
// press stops the playback, checks that the prompt exists, and offers a page to pick the
// prompt with the repository's browser, play it and clear it.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::FlowStep {

class CAAPlayer final : public CFlowStepBase<CAAPlayer> {
public:
    static constexpr bool aggregatable = true;

    CAAPlayer();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override;

    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // The settings.
    Bstr prompt;
    Bstr service;
    std::int32_t isStoppable = 0;
};

} // namespace KELvo::FlowStep
