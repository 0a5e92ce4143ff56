// The call transfer: sends the call to one number, blindly or with a consultative call whose
// two exits ("On busy", "On no answer") are switched on and off together. Seven positional
// values; a general page with the users list and a consultative-call page.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/UsersList.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace KELvo::FlowStep {

class CSpinEdit;

// What the run time dials: the typed text without the characters it cannot dial ("+", "(",
// ")" and the like), at most 259 characters.
Bstr DialableForm(const Bstr& typed);

class CAATransfer final : public CFlowStepBase<CAATransfer> {
public:
    static constexpr bool aggregatable = true;

    CAATransfer();

    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 0; }
    std::int32_t MaxChildItems() const override { return 2; }
    std::int32_t FirstDeletableChild() const override { return 0; }
    Bstr ServiceBlockMoniker() const override;

    bool IsTransitionEnabled(std::int32_t real) override;
    void SetTransitionEnabled(std::int32_t real, bool enabled) override;
    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

    // Where the users list of a page opened from now on takes its users (tests).
    void SetUserSource(CKelvoUsersList::Source source) { userSource_ = std::move(source); }

    Bstr transferTo{u""};
    std::int32_t enableTransitions = 0;
    std::int32_t noAnswerTimeout = 60;
    std::int32_t treatment = 2;
    Bstr callerId{u""};
    Bstr callerIdName{u""};

private:
    CKelvoUsersList::Source userSource_;
};

class CTransferGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 109;
    CTransferGeneralPage(CStateInterface* state, CKelvoUsersList::Source users);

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
    void Changed();

    QLineEdit* transferTo_;
    CKelvoUsersList* users_;
    QCheckBox* consultative_;
    CSpinEdit* timeout_;
    CKelvoUsersList::Source source_;
};

class CTransferAdvancedPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 255;
    explicit CTransferAdvancedPage(CStateInterface* state);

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
