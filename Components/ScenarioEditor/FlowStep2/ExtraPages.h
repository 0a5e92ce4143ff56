// The pages of the three actions: the record page with its two prompt rows, the PIN page with
// its users (UserBrowser.h) and attempts, and the mark-for-recording page with its two boxes. Their transitions use the framework's transition page. The module installs the
// views when it starts; the pages' tests install them themselves.
#pragma once
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep2/UserBrowser.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace KELvo::FlowStep2 {

using FlowStep::CStateInterface;
using Platform::Bstr;

// Installs the views of the three states; a second call changes nothing.
void InstallFlowStep2Pages();

// The help topic of a page of this module by its dialog id.
QString HelpTopicOf(int dialogId);

// The stop keys after the user changed the edit from accepted to typed: a key may be typed
// once only, so a text whose first new character is already in accepted is refused (accepted
// comes back); a shorter text is always taken.
QString AcceptStopKeys(const QString& accepted, const QString& typed);

class CRecordGeneralPage : public FlowStep::CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 209;
    explicit CRecordGeneralPage(CStateInterface* state);

    Bstr displayName;
    Bstr description;
    Bstr stopKeys;
    std::uint32_t length = 30;
    bool confirm = false;
    bool saveDisc = false;
    bool userPrompt = false;

    FlowStep::CPromptList* Prompts() const { return prompts_; }
    QLineEdit* StopKeysEdit() const { return stopKeys_; }
    QLineEdit* LengthEdit() const { return length_->Edit(); }
    QCheckBox* ConfirmBox() const { return confirm_; }
    QCheckBox* SaveBox() const { return save_; }
    QCheckBox* UserPromptBox() const { return user_; }

    // The first required row without a prompt refuses the apply.
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;
    void StateMessage(std::int32_t wParam, std::int32_t lParam) override;

private:
    void OnStopKeysChanged();

    FlowStep::CPromptList* prompts_;
    FlowStep::CSpinEdit* length_;
    QLineEdit* stopKeys_;
    QCheckBox* confirm_;
    QCheckBox* save_;
    QCheckBox* user_;
    QString acceptedKeys_;
};

// The PIN page. Its toolkit connection is its own; when it cannot be had the page says so once,
// shows no users, cannot add any, and applying keeps the state's users as they are.
class CAuthPINGeneralPage : public FlowStep::CActionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 1102;
    static constexpr unsigned kColumns = CUserBrowser::kName | CUserBrowser::kPhoneNumber;
    explicit CAuthPINGeneralPage(CStateInterface* state);

    std::vector<Bstr> users;
    std::uint32_t attempts = 3;
    // Whether the page shows the configuration's users (users then follows the list).
    bool HasToolkit() const { return connection_ != nullptr; }

    CUserBrowser::CUserList* Users() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QLineEdit* AttemptsEdit() const { return attempts_->Edit(); }

    // Runs the picker; whether a user was added.
    bool AddUsers();

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    CUserBrowser::CUserList* list_;
    QPushButton* add_;
    QPushButton* remove_;
    FlowStep::CSpinEdit* attempts_;
    Platform::ComPtr<ICtkConnection> connection_;
    bool filled_ = false;
};

class CMarkForRecordGeneralPage : public FlowStep::CActionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 219;
    explicit CMarkForRecordGeneralPage(CStateInterface* state);

    bool recordInternal = false;
    bool recordExternal = false;

    QCheckBox* InternalBox() const { return internal_; }
    QCheckBox* ExternalBox() const { return external_; }

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QCheckBox* internal_;
    QCheckBox* external_;
};

} // namespace KELvo::FlowStep2
