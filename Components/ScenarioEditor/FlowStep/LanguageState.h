// The language switcher: the action after which the scenario plays its media in another
// language. One setting, the language identifier (1033 by default), and one exit.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::FlowStep {

// The languages a scenario can switch to, in their fixed order.
std::size_t LanguageCount();
// The identifier of row i; 0xFFFF past the last row.
std::uint16_t LanguageAt(std::size_t i);
// The name string of row i; 0 past the last row.
unsigned LanguageNameIdAt(std::size_t i);
// The name string of an identifier (its first row); 0 when the table has none.
unsigned LanguageNameId(std::uint16_t language);

class CAALanguage final : public CFlowStepBase<CAALanguage> {
public:
    static constexpr bool aggregatable = true;

    CAALanguage();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override;

    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;

    std::int32_t language = 1033;
};

} // namespace KELvo::FlowStep
