// The language switcher: the action after which the scenario plays its media in another
// language. One setting, the language identifier (1033 by default), and one exit.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"

class QComboBox;

namespace KELvo::FlowStep {

// The languages a scenario can switch to, in their fixed order.
std::size_t LanguageCount();
// The identifier of row i; 0xFFFF past the last row.
std::uint16_t LanguageAt(std::size_t i);
// The name string of an identifier (its first row); 0 when the table has none.
unsigned LanguageNameId(std::uint16_t language);
// The name of an identifier; "Unknown language" when the table has none.
QString LanguageName(std::uint16_t language);

class CAALanguage final : public CFlowStepBase<CAALanguage> {
public:
    static constexpr bool aggregatable = true;

    CAALanguage();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override;

    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

    std::int32_t language = 1033;
};

class CLanguageGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 247;
    CLanguageGeneralPage(CStateInterface* state, std::int32_t flag);

    Bstr displayName;
    Bstr description;
    std::int32_t language = 0;
    QComboBox* Languages() const { return list_; }

    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QComboBox* list_;
};

} // namespace KELvo::FlowStep
