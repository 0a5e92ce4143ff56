// The account editor of a SIP phone: the phone's values under a chooser of phone models in
// the Edit Value dialog. The device is the console's phone account with its hooks answered by
// the snap-in's dialogs: Select User for a line's user, Workstations for its workstations, and
// the lines made read-only beyond {number_lines}. OK saves the whole account; when a step of
// the save fails, the reason is shown and the dialog stays open with the edited values.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneGridSource.h"
#include "Platform/Com/ComPtr.h"

#include <functional>
#include <vector>

namespace KELvo::ServerConsole {

class CSipPhoneEditor : public SipPhoneAccount {
public:
    using LocatorSource = std::function<Platform::ComPtr<ILocationManager>()>;
    CSipPhoneEditor(PhoneAccountServices& services, LocatorSource locator)
        : SipPhoneAccount(services), m_locator(std::move(locator))
    {
    }

    // Select User over the active window, leaving out the numbers of this phone's lines.
    bool SelectUserName(IProvActionEdit& edit) override;
    bool SelectWorkstationName(IProvActionEdit& edit) override;
    // {number_lines} changed: the lines beyond it become read-only.
    void Refresh() override;
    // A model put in place: its lines' flags follow the count afresh.
    void UseModel(const CProvModel& model);

private:
    LocatorSource m_locator;
    CPhoneLineCount m_lineCount;
};

// The model chooser of an account: the models offered by position; Set puts the chosen one
// in place with its values.
class CPhoneModelChooser final : public IGridEnumParam {
public:
    CPhoneModelChooser(CSipPhoneEditor& device, std::vector<CProvModel> models)
        : device_(device), models_(std::move(models))
    {
    }
    ~CPhoneModelChooser() = default;
    bool IsDefault() override { return mark_; }
    void SetDefault(bool b) override { mark_ = b; }
    bool Validate(int index) override { return index >= 0 && static_cast<std::size_t>(index) < models_.size(); }
    int Get() override;
    void Set(int index) override;
    bool IsReadOnly() override { return false; }
    void EnumOptions(const GridEnumOption& option) override;

private:
    CSipPhoneEditor& device_;
    std::vector<CProvModel> models_;
    bool mark_ = false;
};

// The reason a save failed, as the editor shows it.
std::u16string PhoneSaveFailureText(PhoneApplyFailure failure, int line);

// Opens the editor on a new account (every model of the configuration offered, the first in
// place) or on a stored one (loaded first; its own model or the models its files match).
// True when the account was saved; Cancel loads a stored account again.
bool EditPhoneAccount(CSipPhoneEditor& device, bool newAccount);

// The default settings of the phone models (no show-defaults column): the first model
// current, its user and workstation rows read-only, and the checks that a MAC or extension
// is used by another phone off while it is open. OK makes the current model the default one
// and its values the model's defaults; Cancel puts the stored defaults back. True on OK.
bool EditDefaultSettings();

} // namespace KELvo::ServerConsole
