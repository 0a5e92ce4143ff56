#include "Components/Configurator/FirstRunConsole/ServerImportDirectory.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::FirstRun {

using Platform::Bstr;
using Platform::ComPtr;

struct CServerImportDirectory::Objects {
    ComPtr<IAccountBook> book;
};

CServerImportDirectory::CServerImportDirectory() : m_objects(std::make_unique<Objects>()) {}
CServerImportDirectory::~CServerImportDirectory() = default;

namespace {

IAccountBook& Local(ComPtr<IAccountBook>& book)
{
    if (!book) {
        ComPtr<IAccountBook> made;
        CheckComResult(Platform::CoCreateInstance(CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                                  IID_IAccountBook, made.PutVoid()));
        CheckComResult(made->OpenLocal());
        book = std::move(made);
    }
    return *book;
}

} // namespace

std::vector<std::u16string> CServerImportDirectory::PickUsers()
{
    ComPtr<IUdObjectPicker> picker;
    CheckComResult(Local(m_objects->book).GetObjectPicker(picker.Put()));
    ComPtr<IUdObjects> picked;
    const Platform::HRESULT hr = picker->SelectUsers(picked.Put());
    CheckComResult(hr);
    std::vector<std::u16string> sids;
    if (hr != Platform::S_OK || !picked)
        return sids;
    std::int32_t count = 0;
    CheckComResult(picked->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> object;
        CheckComResult(picked->get_Item(i, object.Put()));
        Bstr sid;
        CheckComResult(object->get_SID(&sid));
        sids.emplace_back(sid.View());
    }
    return sids;
}

bool CServerImportDirectory::IsSystemAccount(const std::u16string& sid)
{
    Bstr id;
    return Security::StringSidToAccountID(sid, &id) && id.View() != std::u16string_view(sid);
}

std::set<std::u16string> CServerImportDirectory::ImportedSids()
{
    ComPtr<ISettingsKit> kit;
    CheckComResult(Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                              IID_ISettingsKit, kit.PutVoid()));
    ComPtr<ICtkConnection> connection;
    CheckComResult(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()));
    ComPtr<ICtkUsers> users;
    CheckComResult(connection->get_Users(users.Put()));
    ComPtr<IEnumCtkUser> walk;
    CheckComResult(users->EnumerateUsers(walk.Put()));
    std::set<std::u16string> sids;
    while (true) {
        ComPtr<ICtkUser> user;
        std::uint32_t fetched = 0;
        if (walk->Next(1, user.Put(), &fetched) != Platform::S_OK || fetched == 0)
            return sids;
        Bstr sid;
        if (Platform::SUCCEEDED(user->get_SID(&sid)))
            sids.emplace(sid.View());
    }
}

IImportDirectory::AccountInfo CServerImportDirectory::Account(const std::u16string& sid)
{
    ComPtr<IUdObject> object;
    CheckComResult(Local(m_objects->book).FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(sid), object.Put()));
    if (!object)
        ThrowComErrorDescription(Platform::E_FAIL, "The account " + Platform::Utf16ToUtf8(sid) + " is not in the directory");
    AccountInfo info;
    Bstr text;
    ComPtr<IUdUser> user;
    if (Platform::SUCCEEDED(object->QueryInterface(IID_IUdUser, user.PutVoid())) &&
        Platform::SUCCEEDED(user->get_LoginName(&text)))
        info.loginName = text.View();
    CheckComResult(object->get_DisplayName(&text));
    info.displayName = text.View();
    if (Platform::SUCCEEDED(object->get_Description(&text)))
        info.description = text.View();
    return info;
}

} // namespace KELvo::FirstRun
