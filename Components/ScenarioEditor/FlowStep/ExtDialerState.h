// The extension dialer: the caller keys in an extension and the call goes to a line of the
// user who owns it. Twelve positional values, three exits (the timeout and the "#" exits can
// be switched off), a general page with three prompt lines and an advanced page.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::FlowStep {

class CAAExtDialer final : public CFlowStepBase<CAAExtDialer> {
public:
    static constexpr bool aggregatable = true;

    CAAExtDialer();

    std::int32_t FixedSlots() const override { return 3; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 3; }
    Bstr ServiceBlockMoniker() const override;

    bool IsTransitionEnabled(std::int32_t real) override;
    void SetTransitionEnabled(std::int32_t real, bool enabled) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // The settings.
    std::int32_t attemptsNumber = 3;
    std::int32_t continuesPause = 7000;
    std::int32_t enableOptionsMenu = 0;
    std::int32_t enableTimeout = 0;
    std::int32_t timeout = 30000;
    std::int32_t transferTo = 0;
    std::int32_t clearDigitsBuffer = 0;
    Bstr serviceName{u""};
    Bstr prompt{u""};
    Bstr continuesPrompt{u""};
    Bstr errorPrompt{u""};

    // Queues what switching the optional exits from before to the current flags asks of the
    // editor.
    void MarkSwitchedTransitions(const TransitionFlags& before);
};

} // namespace KELvo::FlowStep
