// The placeholder of an action whose state class is not installed: it keeps the action's
// stored Data exactly as it came (up to a zero character), so that a scenario holding it is
// edited and saved again without losing the action, and names itself "Unknown".
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::Unknown {

using Platform::Bstr;
using Platform::HRESULT;

class CAAUnknown final : public FlowStep::CFlowStepBase<CAAUnknown> {
public:
    static constexpr bool aggregatable = true;
    static constexpr int kGeneralDialogId = 502;
    static constexpr int kTransitionDialogId = 501;

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    // No run-time block: the empty text rather than none.
    Bstr ServiceBlockMoniker() const override { return Bstr(u""); }

    // Nothing is parsed or rebuilt: the text goes back as it was given.
    Bstr SaveData() override { return m_data; }
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;

    const Bstr& StoredData() const { return m_data; }

private:
    Bstr m_data;
};

} // namespace KELvo::Unknown
