// The menu: plays a greeting, waits for the caller's keys and leaves through the transition of
// the key sequence pressed, through "On timeout" when nothing came in time, or through "On end
// of attempts". Its Data is five values, the first a nested archive of the keys and delays;
// its key transitions follow the two fixed ones, one per key sequence. Its pages: the general
// page, the prompts page (MenuPromptsPage.h) and one key page per key transition.
#pragma once
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/Common/StateArchive/StateValues.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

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
    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT AddChild() override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ValidatePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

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
