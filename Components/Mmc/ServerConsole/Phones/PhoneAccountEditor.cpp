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

bool CSipPhoneEditor::SelectUserName(IProvActionEdit& edit)
{
    std::vector<std::u16string> filter;
    for (int n = 1; n <= ActiveLineCount(); ++n) {
        std::string extension;
        if (Model().GetParamText("{extension." + std::to_string(n) + "}", ParamWhat::Text, extension))
            filter.push_back(Utf8ToUtf16(extension));
    }
    CProvActionGridParam row(edit);
    const Platform::ComPtr<ILocationManager> locator = m_locator ? m_locator() : Platform::ComPtr<ILocationManager>();
    return SelectUserDialog(locator.Get(), row, filter);
}

bool CSipPhoneEditor::SelectWorkstationName(IProvActionEdit& edit)
{
    CProvActionGridParam row(edit);
    return WorkstationsDialog(row);
}

void CSipPhoneEditor::Refresh() { m_lineCount.Set(Model(), ActiveLineCount()); }

void CSipPhoneEditor::UseModel(const CProvModel& model)
{
    SetModel(model);
    Model().LoadValues();
    m_lineCount = {};
    Refresh();
}

int CPhoneModelChooser::Get()
{
    for (std::size_t i = 0; i < models_.size(); ++i)
        if (models_[i].Id() == device_.GetModelId()) return static_cast<int>(i);
    return 0;
}

void CPhoneModelChooser::Set(int index)
{
    if (Validate(index)) device_.UseModel(models_[static_cast<std::size_t>(index)]);
}

void CPhoneModelChooser::EnumOptions(const GridEnumOption& option)
{
    for (std::size_t i = 0; i < models_.size(); ++i) option(Utf8ToUtf16(models_[i].Name()), static_cast<int>(i));
}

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

bool EditPhoneAccount(CSipPhoneEditor& device, bool newAccount)
{
    std::vector<CProvModel> models;
    if (newAccount) {
        if (CProvisioning* provisioning = CProvisioning::GetInstance()) models = provisioning->Models();
        if (models.empty()) return false;
    } else {
        device.Load();
        models = device.Candidates();
        if (models.empty()) models.push_back(device.Model());
    }
    // The stored account keeps its values when its own model comes first.
    if (newAccount || models.front().Id() != device.GetModelId())
        device.UseModel(models.front());
    else
        device.Refresh();
    CPhoneModelChooser chooser(device, std::move(models));
    CProvModelGridSource source([&device]() -> CProvModel& { return device.Model(); },
                                [&device] { return device.ActiveLineCount(); }, [&device] { device.Refresh(); });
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
    if (!newAccount) device.Load();
    return false;
}

} // namespace KELvo::ServerConsole
