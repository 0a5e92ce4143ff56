// The language switcher's general page: the language the scenario switches to.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"

class QComboBox;

namespace KELvo::FlowStep {

// The name of an identifier; "Unknown language" when the table has none.
QString LanguageName(std::uint16_t language);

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
