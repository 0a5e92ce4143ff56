// The call transfer: sends the call to one number, blindly or with a consultative call whose
// two exits ("On busy", "On no answer") are switched on and off together. Seven positional
// values; a general page with the users list and a consultative-call page.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/UserSource.h"

namespace KELvo::FlowStep {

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
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // Where the users list of a page opened from now on takes its users (tests); unset, the
    // pages list the configuration toolkit's.
    void SetUserSource(UserSource source) { userSource_ = std::move(source); }
    const UserSource& Users() const { return userSource_; }

    Bstr transferTo{u""};
    std::int32_t enableTransitions = 0;
    std::int32_t noAnswerTimeout = 60;
    std::int32_t treatment = 2;
    Bstr callerId{u""};
    Bstr callerIdName{u""};

private:
    UserSource userSource_;
};

} // namespace KELvo::FlowStep
