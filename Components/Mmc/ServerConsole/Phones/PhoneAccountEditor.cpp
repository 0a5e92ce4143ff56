/*
 * Runs two dialogs: one for a single phone account and one for the default settings of the phone
 * models. Each gives EditValueDialog a source for the grid's rows and a chooser for the model, and
 * both look up the current model afresh when asked, so a new choice also changes the rows. The
 * account dialog works on the device and a copied list of models. The defaults dialog edits the
 * provisioning object's own models in place, which is why cancelling it has to load the stored
 * defaults again.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneAccountEditor.h"

#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"
#include "Components/Mmc/ServerConsole/Phones/SelectUserDialog.h"
#include "Components/Mmc/ServerConsole/Phones/WorkstationsDialog.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QDialog>

namespace KELvo::ServerConsole {

using Platform::Utf8ToUtf16;

// Collects the extensions of the active lines, numbered from 1, as the filter for the user dialog.
// A line whose extension parameter cannot be read adds nothing to it.
bool CSipPhoneEditor::SelectUserName(IProvActionEdit& edit)
{
    std::vector<std::u16string> filter;
    for (int n = 1; n <= ActiveLineCount(); ++n) {
        std::string extension;
        if (Model().GetParamText("{extension." + std::to_string(n) + "}", ParamWhat::Text, extension))
            filter.push_back(Utf8ToUtf16(extension));
    }
    CProvActionGridParam row(edit);
    // Without a locator function the dialog receives a null pointer.
    const Platform::ComPtr<ILocationManager> locator = m_locator ? m_locator() : Platform::ComPtr<ILocationManager>();
    return SelectUserDialog(locator.Get(), row, filter);
}

bool CSipPhoneEditor::SelectWorkstationName(IProvActionEdit& edit)
{
    CProvActionGridParam row(edit);
    return WorkstationsDialog(row);
}

void CSipPhoneEditor::Refresh() { m_lineCount.Set(Model(), ActiveLineCount()); }

// The order matters: values are loaded through Model(), the model the device holds after SetModel,
// not into the argument. The line count kept for the former model is reset before Refresh sets it
// from the new one.
void CSipPhoneEditor::UseModel(const CProvModel& model)
{
    SetModel(model);
    Model().LoadValues();
    m_lineCount = {};
    Refresh();
}

// Compares ids, not names. A device whose model is not in the list shows the first entry.
int CPhoneModelChooser::Get()
{
    for (std::size_t i = 0; i < models_.size(); ++i)
        if (models_[i].Id() == device_.GetModelId()) return static_cast<int>(i);
    return 0;
}

void CPhoneModelChooser::Set(int index)
{
    // A refused index leaves the device's model and its values untouched.
    if (Validate(index)) device_.UseModel(models_[static_cast<std::size_t>(index)]);
}

void CPhoneModelChooser::EnumOptions(const GridEnumOption& option)
{
    // The value of each option is its position, which Get returns and Set takes, so the list must
    // keep its order while the chooser is in use.
    for (std::size_t i = 0; i < models_.size(); ++i) option(Utf8ToUtf16(models_[i].Name()), static_cast<int>(i));
}

// Only the user and extension messages name the line; Invalid, None and an unlisted value share
// the general text at the end.
std::u16string PhoneSaveFailureText(PhoneApplyFailure failure, int line)
{
    switch (failure) {
    case PhoneApplyFailure::UnknownUser: return FormatText(IDS_PHONE_NOT_SAVED_USER, {static_cast<long long>(line)});
    case PhoneApplyFailure::BadExtension:
        return FormatText(IDS_PHONE_NOT_SAVED_EXTENSION, {static_cast<long long>(line)});
    case PhoneApplyFailure::MediaServer: return Text(IDS_PHONE_NOT_SAVED_MEDIA);
    case PhoneApplyFailure::Device: return Text(IDS_PHONE_NOT_SAVED_DEVICE);
    case PhoneApplyFailure::Invalid:
    case PhoneApplyFailure::None: break;
    }
    return Text(IDS_PHONE_NOT_SAVED_INVALID);
}

// Returns true only when the dialog is accepted. A new account without provisioning or without
// models returns false before a dialog opens.
bool EditPhoneAccount(CSipPhoneEditor& device, bool newAccount)
{
    std::vector<CProvModel> models;
    if (newAccount) {
        if (CProvisioning* provisioning = CProvisioning::GetInstance()) models = provisioning->Models();
        if (models.empty()) return false;
    } else {
        device.Load();
        models = device.Candidates();
        // The device's own model becomes the only choice, so front() below always has an element.
        if (models.empty()) models.push_back(device.Model());
    }
    // The stored account keeps its values when its own model comes first.
    if (newAccount || models.front().Id() != device.GetModelId())
        device.UseModel(models.front());
    else
        device.Refresh();
    // The list is moved into the chooser, so models must not be used after this point.
    CPhoneModelChooser chooser(device, std::move(models));
    // The source gets functions rather than a fixed model, because the chooser can replace the
    // device's model while the dialog is open.
    CProvModelGridSource source([&device]() -> CProvModel& { return device.Model(); },
                                [&device] { return device.ActiveLineCount(); }, [&device] { device.Refresh(); });
    // Returns whether the device was saved. On failure it first shows the reason, with the active
    // modal window as parent so that the message appears in front of it.
    const auto save = [&device] {
        if (device.Save()) return true;
        Platform::Ui::Prompter().ShowMessage(
            QApplication::activeModalWidget(),
            QString::fromStdU16String(PhoneSaveFailureText(device.LastFailure(), device.FailedLine())),
            QString::fromStdU16String(Text(IDS_SIP_PHONES)), Platform::Ui::MessageIcon::Stop);
        return false;
    };
    const std::u16string caption = Text(newAccount ? IDS_CREATE_PHONE_ACCOUNT : IDS_MODIFY_PHONE_ACCOUNT);
    if (EditValueDialog(caption, u"", &source, &chooser, true, save) == QDialog::Accepted) return true;
    // Loading the stored account again discards what was edited in the device; a new account has
    // nothing stored to return to.
    if (!newAccount) device.Load();
    return false;
}

namespace {

// The models by position; the current one found by its display name.
class CDefaultModelChooser final : public IGridEnumParam {
public:
    // Both references are shared with CDefaultsSource and EditDefaultSettings: Set changes the
    // index that selects the rows and, on OK, the model that is saved.
    CDefaultModelChooser(std::vector<CProvModel>& models, std::size_t& current) : models_(models), current_(current) {}
    ~CDefaultModelChooser() = default;
    bool IsDefault() override { return mark_; }
    void SetDefault(bool b) override { mark_ = b; }
    bool Validate(int index) override { return index >= 0 && static_cast<std::size_t>(index) < models_.size(); }
    int Get() override
    {
        for (std::size_t i = 0; i < models_.size(); ++i)
            if (models_[i].Name() == models_[current_].Name()) return static_cast<int>(i);
        return 0;
    }
    void Set(int index) override
    {
        if (Validate(index)) current_ = static_cast<std::size_t>(index);
    }
    bool IsReadOnly() override { return false; }
    void EnumOptions(const GridEnumOption& option) override
    {
        for (std::size_t i = 0; i < models_.size(); ++i) option(Utf8ToUtf16(models_[i].Name()), static_cast<int>(i));
    }

private:
    std::vector<CProvModel>& models_;
    std::size_t& current_;
    bool mark_ = false;
};

// The current model's rows; the users and workstations of its lines never get defaults.
class CDefaultsSource final : public IParamGridSource {
public:
    // The functions read current_ at each call, so the rows follow the chooser. They capture this,
    // so the object must stay where it was constructed.
    CDefaultsSource(std::vector<CProvModel>& models, std::size_t& current)
        : models_(models), current_(current),
          rows_([this]() -> CProvModel& { return models_[current_]; }, [this] { return ModelActiveLines(models_[current_]); })
    {
    }
    void FillGrid(IParamGridCallback& grid) override
    {
        rows_.FillGrid(grid);
        // Done on each fill, after the rows are in the grid, since another model may have become
        // current in the meantime.
        CProvModel& model = models_[current_];
        for (int n = 1; n <= ModelActiveLines(model); ++n) {
            model.SetParamInt("{kelvo_user_name." + std::to_string(n) + "}", 2, 1);
            model.SetParamInt("{workstation_name." + std::to_string(n) + "}", 2, 1);
        }
    }
    void ContentChanged() override
    {
        CProvModel& model = models_[current_];
        bool valid = true;
        for (CProvParamGroup& group : model.Groups()) valid = group.Validate() && valid;
        // Lines are indexed from 0 here but numbered from 1 in parameter names. The second bound
        // keeps the index inside Lines() when the active count is higher.
        for (int n = 0; n < ModelActiveLines(model) && n < static_cast<int>(model.Lines().size()); ++n)
            for (CProvParamGroup& group : model.Lines()[static_cast<std::size_t>(n)].Groups())
                valid = group.Validate() && valid;
    }

private:
    std::vector<CProvModel>& models_;
    std::size_t& current_;
    CProvModelGridSource rows_;
};

} // namespace

// Returns false both when there is nothing to edit and when the dialog is cancelled; true means
// that defaults were saved.
bool EditDefaultSettings()
{
    CProvisioning* provisioning = CProvisioning::GetInstance();
    if (!provisioning || provisioning->Models().empty()) return false;
    // A reference, not a copy: typing in the grid changes the provisioning object's models
    // directly.
    std::vector<CProvModel>& models = provisioning->Models();
    std::size_t current = 0;
    CDefaultModelChooser chooser(models, current);
    CDefaultsSource source(models, current);
    // The checks are off only while the dialog runs; they are on again before defaults are saved
    // or reloaded.
    provisioning->SetUniquenessChecksOff(true);
    const int result = EditValueDialog(Text(IDS_DEFAULT_SETTINGS), u"", &source, &chooser, false);
    provisioning->SetUniquenessChecksOff(false);
    if (result == QDialog::Accepted) {
        // The model's id is made current before its defaults are saved, just as the loop below
        // does before loading them. Only the model chosen at the time of OK is saved.
        provisioning->SetCurrentModelId(models[current].Id());
        models[current].SaveAsDefaults();
        return true;
    }
    // What was typed in goes: every model shows its stored defaults again.
    for (CProvModel& model : models) {
        // The current id is put back after each model, so cancelling leaves the provisioning
        // object's current model as it was.
        const std::string kept = provisioning->GetCurrentModelId();
        provisioning->SetCurrentModelId(model.Id());
        model.LoadDefaults();
        provisioning->SetCurrentModelId(kept);
    }
    return false;
}

} // namespace KELvo::ServerConsole
