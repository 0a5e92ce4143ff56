// The call transfer's pages: the general page with the users list and the number, and the
// consultative-call page.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/TransferState.h"
#include "Components/ScenarioEditor/FlowStep/UsersList.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace KELvo::FlowStep {

class CSpinEdit;

class CTransferGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 109;
    CTransferGeneralPage(CStateInterface* state, CKelvoUsersList::Source users);

    // These public fields stand between the state and the controls: CTransferPages reads and
    // writes them, and they follow the controls only once ControlsToFields has run.
    Bstr displayName;
    Bstr description;
    Bstr transferTo;
    bool consultative = false;
    std::int32_t timeoutSeconds = 0;

    QLineEdit* TransferTo() const { return transferTo_; }
    CKelvoUsersList* Users() const { return users_; }
    QCheckBox* Consultative() const { return consultative_; }
    CSpinEdit* Timeout() const { return timeout_; }
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    // Marks the page as modified and lets the timeout be edited only while the box is ticked.
    void Changed();

    QLineEdit* transferTo_;
    CKelvoUsersList* users_;
    QCheckBox* consultative_;
    CSpinEdit* timeout_;
    // Held from the constructor until InitPage hands it to the list, so no user is read before the
    // page is initialised.
    CKelvoUsersList::Source source_;
};

class CTransferAdvancedPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 255;
    explicit CTransferAdvancedPage(CStateInterface* state);

    // 2 is ringback and 4 is music, the data of the combo box items. A value without an item, such
    // as the initial 0, shows as no selection.
    std::int32_t treatment = 0;
    Bstr callerId;
    Bstr callerIdName;
    QComboBox* Treatment() const { return treatment_; }
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QComboBox* treatment_;
    QLineEdit* callerId_;
    QLineEdit* callerIdName_;
};

} // namespace KELvo::FlowStep
