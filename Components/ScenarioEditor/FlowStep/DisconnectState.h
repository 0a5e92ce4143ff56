// The Disconnect action: ends the scenario. No transitions, no settings, no run-time block;
// the user names and describes it. Its general page has a hidden mode: while the name is one
// fixed phrase, the page reveals a picture.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

class QLabel;

namespace KELvo::FlowStep {

class CPictureReveal;

class CAADisconnect final : public CFlowStepBase<CAADisconnect> {
public:
    static constexpr bool aggregatable = true;

    CAADisconnect();

    std::int32_t FixedSlots() const override { return 0; }
    std::int32_t MinChildItems() const override { return 0; }
    std::int32_t MaxChildItems() const override { return 0; }
    std::int32_t FirstDeletableChild() const override { return 0; }
    Bstr ServiceBlockMoniker() const override { return Bstr(); }

    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override { return Bstr(); }
    void LoadData(const Bstr&) override {}
    Bstr GetHardDisplayName(std::int32_t n) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
};

class CDisconnectGeneralPage : public CActionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 152;
    // The name that turns the hidden mode on (compared whole, case included).
    static const QString kPhrase;

    CDisconnectGeneralPage(CStateInterface* state, std::int32_t flag);
    ~CDisconnectGeneralPage() override;

    QLabel* Picture() const { return picture_; }
    CPictureReveal* Reveal() const { return reveal_; }

protected:
    void InitPage() override;

private:
    void CheckHiddenMode();

    QLabel* picture_;
    CPictureReveal* reveal_;
    bool armed_ = false;
};

} // namespace KELvo::FlowStep
