// The menu: plays a greeting, waits for the caller's keys and leaves through the transition of
// the key sequence pressed, through "On timeout" when nothing came in time, or through "On end
// of attempts". Its Data is five values, the first a nested archive of the keys and delays;
// its key transitions follow the two fixed ones, one per key sequence. Its pages: the general
// page, the prompts page (MenuPromptsPage.h) and one key page per key transition.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/Common/StateArchive/StateValues.h"

namespace KELvo::FlowStep {

using StringList = AA::SerializedVector<AA::CSerializedString>;

class CAAMenu final : public CFlowStepBase<CAAMenu> {
public:
    static constexpr bool aggregatable = true;

    CAAMenu();

    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1000; }
    Bstr ServiceBlockMoniker() const override;

    bool IsTransitionEnabled(std::int32_t real) override;
    void SetTransitionEnabled(std::int32_t real, bool enabled) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT AddChild() override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // "1", "2", ...: the first decimal number no key equals.
    std::u16string NextFreeKey() const;

    // The settings.
    StringList legacyPrompts;  // bare items of the older layout in serviceName: greeting, reminder
    AA::CDigitSequenceVector keys;
    std::u16string invalidKeyPrompt;
    std::int32_t timeout = 0;  // milliseconds; 0: no "On timeout"
    std::int32_t reminderDelay = 7000;
    std::int32_t attempts = 3;
    std::int32_t interDigitDelay = 5000;
    Bstr serviceName;
    StringList sequencesToStore;  // one per key
    StringList greeting;
    StringList reminder;
};

} // namespace KELvo::FlowStep
