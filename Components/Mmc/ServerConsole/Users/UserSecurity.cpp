#include "Components/Mmc/ServerConsole/Users/UserSecurity.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Mmc/ServerConsole/Users/Directory.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr char16_t kPersonalAttendant[] = u"PersonalAttendant";

} // namespace

ComPtr<ICtkSwitchboardGenericLine> PersonalAttendantLine(ICtkUser* user)
{
    if (!user) throw ComError(E_POINTER);
    ComPtr<ICtkUserVirtualLines> lines;
    CheckComResult(user->get_VirtualLines(lines.Put()));
    std::int32_t count = 0;
    CheckComResult(lines->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkUserVirtualLine> userLine;
        CheckComResult(lines->get_Item(Variant(i), userLine.Put()));
        ComPtr<ICtkSwitchboardVirtualLine> line;
        CheckComResult(userLine->get_SwitchboardLine(line.Put()));
        ComPtr<ICtkService> service;
        if (!line || line->get_Service(service.Put()) != S_OK || !service) continue;
        ComPtr<ICtkServiceType> type;
        CheckComResult(service->get_Type(type.Put()));
        Bstr name;
        CheckComResult(type->get_Name(&name));
        if (name.View() == kPersonalAttendant) return ComPtr<ICtkSwitchboardGenericLine>(line.Get());
    }
    return nullptr;
}

std::optional<std::vector<std::u16string>> PickDirectoryAccounts()
{
    std::int32_t count = 0;
    ComPtr<IUdObjects> chosen = ChooseDirectoryUsers(OpenAccountBook().Get(), count);
    if (count <= 0) return std::nullopt;
    std::vector<std::u16string> accounts;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> object;
        CheckComResult(chosen->get_Item(i, object.Put()));
        if (!object) throw ComError(E_POINTER);
        Bstr sid;
        CheckComResult(object->get_SID(&sid));
        Bstr account;
        accounts.emplace_back(Security::StringSidToAccountID(sid.View(), &account) ? account.View() : sid.View());
    }
    return accounts;
}

CLineSecurityTargets::CLineSecurityTargets(std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines)
    : lines_(std::move(lines))
{
}

std::vector<std::u16string> CLineSecurityTargets::Texts()
{
    std::vector<std::u16string> texts;
    if (lines_.empty()) return texts;
    CConfigEditTransaction read(lines_.front().Get());
    for (const ComPtr<ICtkSwitchboardGenericLine>& line : lines_) {
        Bstr text;
        CheckComResult(line->get_SecurityDescriptor(&text));
        texts.emplace_back(text.View());
    }
    return texts;
}

void CLineSecurityTargets::Begin() { edit_ = std::make_unique<CConfigEditTransaction>(lines_.front().Get()); }

void CLineSecurityTargets::Write(std::size_t index, const std::u16string& text)
{
    CheckComResult(lines_.at(index)->put_SecurityDescriptor(Bstr(text)));
}

void CLineSecurityTargets::Commit()
{
    edit_->Commit();
    edit_.reset();
}

} // namespace KELvo::ServerConsole
