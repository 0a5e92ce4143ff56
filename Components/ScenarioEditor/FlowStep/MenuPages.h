// The menu's pages: the general page (delays, attempts, timeout) and the page of one key's
// transition (the key, the digits it stores). The prompts page is MenuPromptsPage.h.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/Common/StateArchive/StateValues.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace KELvo::FlowStep {

class CMenuGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 103;
    explicit CMenuGeneralPage(CStateInterface* state);

    Bstr displayName;
    Bstr description;
    std::int32_t reminderSeconds = 0;
    std::int32_t digitSeconds = 0;
    bool timeoutHandling = false;

    CSpinEdit* Reminder() const { return reminder_; }
    CSpinEdit* DigitDelay() const { return digits_; }
    QCheckBox* TimeoutCheck() const { return timeout_; }

    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QCheckBox* timeout_;
    CSpinEdit* reminder_;
    CSpinEdit* digits_;
};

class CMenuKeyGeneralPage : public CSimpleTransitionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 104;
    CMenuKeyGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon);

    Bstr key;
    Bstr buffer;
    bool placeIntoBuffer = false;

    QComboBox* KeyField() const { return key_; }
    QCheckBox* BufferCheck() const { return place_; }
    QLineEdit* BufferEdit() const { return buffer_; }

    bool ValidatePage() override;

    // The name with the quoted key it carries (On "1") made to carry newKey; unchanged when it
    // carries none.
    static QString NameFollowingKey(const QString& name, const QString& newKey, const QString& allowed);

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void OnKeyChanged();

    QComboBox* key_;
    QCheckBox* place_;
    QLineEdit* buffer_;
    QString allowed_;
};

} // namespace KELvo::FlowStep
