#include "Components/Configurator/FirstRunConsole/ServerAccountServices.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/Provider/DirectoryModeSetup.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

namespace KELvo::FirstRun {
namespace {

using Platform::Bstr;
using Platform::ComPtr;

template <class T>
ComPtr<T> Create(const Platform::GUID& clsid, const Platform::GUID& iid, Platform::DWORD context = Platform::CLSCTX_ALL)
{
    ComPtr<T> object;
    CheckComResult(Platform::CoCreateInstance(clsid, nullptr, context, iid, object.PutVoid()));
    return object;
}

// A directory connected to its provider, in domain mode when the account is to go there.
ComPtr<IAccountBook> ConnectDirectory(bool domain)
{
    auto book = Create<IAccountBook>(CLSID_AccountBook, IID_IAccountBook, Platform::CLSCTX_INPROC_SERVER);
    auto provider = Create<IAccountBookProvider>(CLSID_AccountBookProvider, IID_IAccountBookProvider);
    if (domain)
        CheckComResult(provider->SetDirectoryMode(UD_DIRECTORY_MODE_DOMAIN));
    CheckComResult(book->Connect(provider.Get()));
    return book;
}

ComPtr<ICtkConnection> ToolkitConnection()
{
    auto kit = Create<ISettingsKit>(CLSID_SettingsKit, IID_ISettingsKit, Platform::CLSCTX_INPROC_SERVER);
    ComPtr<ICtkConnection> connection;
    CheckComResult(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()));
    return connection;
}

ComPtr<IUdGroup> RoleGroup(IAccountBook& book, const std::u16string& group)
{
    ComPtr<IUdObject> object;
    CheckComResult(book.GetObject(UD_OBJECT_TYPE_GROUP, UD_ID_TYPE_WKNAME, Bstr(group), object.Put()));
    ComPtr<IUdGroup> found;
    CheckComResult(object->QueryInterface(IID_IUdGroup, found.PutVoid()));
    return found;
}

} // namespace

struct CServerAccountServices::Objects {
    ComPtr<ILocationManager> locator;
    ComPtr<Acd::IACDConnection> distributor;
    ComPtr<IAccountBook> local;
};

CServerAccountServices::CServerAccountServices() : m_objects(std::make_unique<Objects>()) {}
CServerAccountServices::~CServerAccountServices() = default;

int CServerAccountServices::DirectoryMode()
{
    auto provider = Create<IAccountBookProvider>(CLSID_AccountBookProvider, IID_IAccountBookProvider);
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    CheckComResult(provider->get_DirectoryMode(&mode));
    return static_cast<int>(mode);
}

std::uint32_t CServerAccountServices::DomainRole()
{
    try {
        return AccountBook::MachineSystemInfo()->DomainRole();
    } catch (const Platform::ComError&) {
        throw;
    } catch (const std::exception& e) {
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
    }
}

bool CServerAccountServices::AccountNameExists(const WindowsAccountParams& account)
{
    auto book = ConnectDirectory(!account.createLocal);
    ComPtr<IUdObject> found;
    const Platform::HRESULT hr =
        book->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ACCOUNT_NAME, Bstr(account.userName), found.Put());
    CheckComResult(hr);
    return hr == Platform::S_OK && found;
}

std::u16string CServerAccountServices::CreateAccount(const WindowsAccountParams& account)
{
    auto book = ConnectDirectory(!account.createLocal);
    ComPtr<IUdUser> user;
    CheckComResult(book->CreateUser(Bstr(account.fullName), Bstr(account.userName), user.Put()));
    CheckComResult(user->SetPassword(Bstr(account.password)));
    CheckComResult(user->put_Description(Bstr(account.description)));
    CheckComResult(user->SetInfo());
    Bstr sid;
    CheckComResult(user->get_SID(&sid));
    return std::u16string(sid.View());
}

void CServerAccountServices::OpenLocator()
{
    if (!m_objects->locator)
        m_objects->locator = Create<ILocationManager>(CLSID_LocationManager, IID_ILocationManager);
}

bool CServerAccountServices::LineExists(const std::u16string& number)
{
    ComPtr<ILmLineInfo> line;
    // Any failure of the look-up means no line answers to the number.
    return Platform::SUCCEEDED(m_objects->locator->get_LineInfoByNumber(Bstr(number), line.Put())) && line;
}

bool CServerAccountServices::PrefixGroupHolds(const std::u16string& number)
{
    auto connection = ToolkitConnection();
    ComPtr<ICtkSwitchboard> switchboard;
    CheckComResult(connection->get_Switchboard(switchboard.Put()));
    ComPtr<ICtkSwitchboardAddressTranslator2> translator;
    // The switchboard finds a translator only under a group that is the whole number; any
    // other answer (none found, a number the groups cannot take) holds no group.
    return switchboard->GetChildAddressTranslator(Bstr(number), translator.Put()) == Platform::S_OK && translator;
}

void CServerAccountServices::AddConfigurationUser(const std::u16string& accountSid)
{
    auto connection = ToolkitConnection();
    ComPtr<ICtkUsers> users;
    CheckComResult(connection->get_Users(users.Put()));
    ComPtr<ICtkUser> user;
    CheckComResult(users->AddNew(UT_NORMAL_USER, Bstr(accountSid), user.Put()));
    CheckComResult(connection->CommitTransaction());
}

void CServerAccountServices::SetUserExtension(const std::u16string& accountSid, const std::u16string& number)
{
    auto connection = ToolkitConnection();
    ComPtr<ICtkUsers> users;
    CheckComResult(connection->get_Users(users.Put()));
    ComPtr<ICtkUser> user;
    CheckComResult(users->get_Item(Platform::Variant(Bstr(accountSid)), user.Put()));
    CheckComResult(user->put_UserDialableAddresses(Bstr(number)));
    CheckComResult(connection->CommitTransaction());
}

IAccountBook& CServerAccountServices::LocalDirectory()
{
    if (!m_objects->local) {
        auto book = Create<IAccountBook>(CLSID_AccountBook, IID_IAccountBook, Platform::CLSCTX_INPROC_SERVER);
        CheckComResult(book->OpenLocal());
        m_objects->local = std::move(book);
    }
    return *m_objects->local;
}

void CServerAccountServices::OpenRoleServices()
{
    if (!m_objects->distributor)
        m_objects->distributor = Create<Acd::IACDConnection>(Acd::CLSID_ACDConnection, Acd::IID_IACDConnection);
    LocalDirectory();
}

void CServerAccountServices::ReplaceAgent(const std::u16string& accountSid, std::optional<int> agentType)
{
    ComPtr<IUdObject> object;
    CheckComResult(LocalDirectory().FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(accountSid), object.Put()));
    if (!object)
        ThrowComErrorDescription(Platform::E_FAIL, "The account " + Platform::Utf16ToUtf8(accountSid) + " is not in the directory");
    ComPtr<IUdUser> user;
    CheckComResult(object->QueryInterface(IID_IUdUser, user.PutVoid()));
    Bstr accountName;
    Bstr displayName;
    CheckComResult(user->get_AccountName(&accountName));
    CheckComResult(user->get_DisplayName(&displayName));
    ComPtr<Acd::IACDAdministratorSession> session;
    CheckComResult(m_objects->distributor->OpenAdministratorSession(session.Put()));
    ComPtr<Acd::IACDAgent> existing;
    if (m_objects->distributor->GetAgentByLoginName(accountName, existing.Put()) == Platform::S_OK && existing)
        CheckComResult(session->DeleteAgent(existing.Get()));
    Platform::SetErrorInfo(0, nullptr);  // a missing agent is no error of this call
    if (!agentType)
        return;
    ComPtr<Acd::IACDAgent> agent;
    CheckComResult(session->CreateAgent(accountName, displayName, agent.Put()));
    CheckComResult(agent->put_AgentType(static_cast<Acd::ACDAgentType>(*agentType)));
}

std::vector<std::u16string> CServerAccountServices::GroupUserMembers(const std::u16string& group)
{
    auto found = RoleGroup(LocalDirectory(), group);
    ComPtr<IUdObjects> members;
    CheckComResult(found->ListMembers(UD_OBJECT_TYPE_USER, members.Put()));
    std::int32_t count = 0;
    CheckComResult(members->get_Count(&count));
    std::vector<std::u16string> sids;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> member;
        CheckComResult(members->get_Item(i, member.Put()));
        Bstr sid;
        CheckComResult(member->get_SID(&sid));
        sids.emplace_back(sid.View());
    }
    return sids;
}

void CServerAccountServices::AddGroupMember(const std::u16string& group, const std::u16string& accountSid)
{
    CheckComResult(RoleGroup(LocalDirectory(), group)->AddMember(Bstr(accountSid)));
}

void CServerAccountServices::DelGroupMember(const std::u16string& group, const std::u16string& accountSid)
{
    CheckComResult(RoleGroup(LocalDirectory(), group)->DelMember(Bstr(accountSid)));
}

} // namespace KELvo::FirstRun
