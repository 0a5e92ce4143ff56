// The placeholder's pages: the simple action and transition pages with a note that the
// action's real pages are not installed; the action's page can show the stored Data, which
// no page ever changes.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"

namespace KELvo::Unknown {

using Platform::Bstr;

class CUnknownGeneralPage : public FlowStep::CActionGeneralPage {
    Q_OBJECT
public:
    explicit CUnknownGeneralPage(FlowStep::CStateInterface* state);

    // The stored Data, shown on request.
    Bstr data;

protected:
    void FieldsToControls() override;

private:
    void ShowAdvanced();
};

class CUnknownTransitionGeneralPage : public FlowStep::CSimpleTransitionGeneralPage {
    Q_OBJECT
public:
    CUnknownTransitionGeneralPage(FlowStep::CStateInterface* state, std::int32_t real);
};

// Installs the views (pictures and pages) of the placeholder class.
void InstallUnknownPages();

} // namespace KELvo::Unknown
