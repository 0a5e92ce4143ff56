// The extension dialer's pages: the general page with its three prompt lines and the
// advanced page (attempts, pause, the optional exits).
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"

// Declares the two property pages of the extension dialer step. Each page holds plain public
// fields beside private pointers to its controls, and overrides the base page's hooks for setting
// up and for moving values between the two. Only the general page validates its input and takes
// messages from the state.
class QButtonGroup;
class QCheckBox;

namespace KELvo::FlowStep {

class CPromptList;
class CSpinEdit;

class CExtDialerGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 108;
    CExtDialerGeneralPage(CStateInterface* state);

    Bstr displayName;
    Bstr description;
    std::int32_t reminderSeconds = 0;
    bool optionsMenu = false;
    bool timeoutHandling = false;
    CPromptList* Prompts() const { return prompts_; }
    CSpinEdit* Reminder() const { return reminder_; }

    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;
    // CAAExtDialer::DeleteChild sends its pages pairs of this shape: (1, real) for the switched
    // exit, then (0, -1).
    void StateMessage(std::int32_t wParam, std::int32_t lParam) override;

private:
    // These pointers have no initializer here, so they must be set before Prompts() or Reminder()
    // is used.
    CPromptList* prompts_;
    QCheckBox* timeout_;
    QCheckBox* options_;
    CSpinEdit* reminder_;
};

class CExtDialerAdvancedPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 122;
    CExtDialerAdvancedPage(CStateInterface* state);

    std::int32_t transferTo = 0;
    bool clearDigits = false;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QButtonGroup* transfer_;
    QCheckBox* clear_;
};

} // namespace KELvo::FlowStep
