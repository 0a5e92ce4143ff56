// The Answer action: answers the call and goes on along its one transition. It has no
// settings of its own (no Data); the user names and describes it and chooses what follows.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

namespace KELvo::FlowStep {

// The action pictures by name ("answer", "disconnect", "prompt") and size (16 or 32).
QImage ActionImage(const char* name, int size);

class CAAAnswer final : public CFlowStepBase<CAAAnswer> {
public:
    static constexpr bool aggregatable = true;
    static constexpr int kGeneralDialogId = 151;

    CAAAnswer();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override;

    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override { return Bstr(); }
    void LoadData(const Bstr&) override {}
    Bstr GetHardDisplayName(std::int32_t n) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
};

} // namespace KELvo::FlowStep
