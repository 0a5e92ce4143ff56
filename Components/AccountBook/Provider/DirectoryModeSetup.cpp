#include "Components/AccountBook/Provider/DirectoryModeSetup.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/LocalStore/DirectoryNamespace.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/MessageSource.h"
#include "Platform/Registry/Key.h"

#include <cstring>

namespace KELvo::AccountBook {

namespace {

namespace Reg = Platform::Registry;
using AccountBookClient::UserPickerEntry;
using AccountBookClient::UserPickerListing;

constexpr std::u16string_view kUsersContainerGuid = u"A9D1CA15768811D1ADED00C04FD8D5CD";
// Where Browse looks: the joined domain, the enterprise's domains, the global catalog,
// external domains and a domain the administrator names.
constexpr std::uint32_t kBrowseScopes = 0x13A;

class CMachineSystemInfo final : public ISystemInfo {
public:
    std::uint32_t DomainRole() override
    {
        return ReadSystemFacts(CDirectorySettings(), FullyQualifiedHostName()).role;
    }
};

void Wipe(std::u16string& s)
{
    std::memset(s.data(), 0, s.size() * sizeof(char16_t));
    s.clear();
}

// The domain connection of a test or of Browse, with the account given (none: the
// process's own identity).
std::unique_ptr<CDomainConnection> Connection(const std::u16string& user, const std::u16string& password)
{
    const SystemFacts facts = ReadSystemFacts(CDirectorySettings(), FullyQualifiedHostName());
    auto connection = std::make_unique<CDomainConnection>(facts.dnsDomain);
    connection->Configure(user, password);
    return connection;
}

DirectoryEntryPtr UsersContainer(CDomainConnection& connection)
{
    DirectoryEntryPtr rootDse = connection.OpenRelativeObject(u"rootDSE");
    const std::u16string namingContext = GetRequiredStringAttribute(*rootDse, u"defaultNamingContext");
    DirectoryEntryPtr wellKnown =
        connection.OpenRelativeObject(u"<WKGUID=" + std::u16string(kUsersContainerGuid) + u"," + namingContext + u">");
    return connection.OpenRelativeObject(GetRequiredStringAttribute(*wellKnown, u"distinguishedName"));
}

// The account name of a chosen user: its principal name, else its account name at the DNS
// form of its distinguished name.
std::u16string AccountNameOf(IDirectoryEntry& user)
{
    std::u16string upn;
    if (GetStringAttribute(user, u"userPrincipalName", &upn) && !upn.empty())
        return upn;
    const std::u16string account = GetRequiredStringAttribute(user, u"sAMAccountName");
    const std::u16string dn = GetRequiredStringAttribute(user, u"distinguishedName");
    return account + u"@" + DistinguishedNameToDnsName(dn).value_or(u"");
}

} // namespace

std::shared_ptr<ISystemInfo> MachineSystemInfo()
{
    return std::make_shared<CMachineSystemInfo>();
}

std::u16string SetupText(SetupString id)
{
    std::u16string text = Detail::FormatMessageWithInserts(id, {}).value_or(u"");
    // The table ends lines as messages do; the dialog's texts break lines with "\n".
    for (std::size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;)
        text.replace(at, 2, u"\n");
    return text;
}

bool TestDirectoryCredentials(const std::u16string& user, const std::u16string& password)
{
    try {
        auto connection = Connection(user, password);
        connection->Bind();
        UsersContainer(*connection);
        return true;
    } catch (const std::exception&) {
        return false; // not shown: the dialog says the credentials did not work
    }
}

CDirectoryModeDialog::CDirectoryModeDialog(std::uint32_t domainRole, DirectoryMode mode, std::u16string userName,
                                           IDirectoryModeFrontEnd& frontEnd, CredentialTester tester)
    : m_frontEnd(frontEnd), m_tester(std::move(tester)), m_userName(std::move(userName))
{
    m_standaloneAllowed = domainRole == kRoleNone || domainRole == kRoleMember;
    m_directoryAllowed = domainRole == kRoleMember || domainRole == kRoleController;
    m_accountRequired = domainRole == kRoleMember;
    m_directoryChecked = mode == kModeAD;
    m_standaloneChecked = !m_directoryChecked;
}

CDirectoryModeDialog::~CDirectoryModeDialog()
{
    Wipe(m_password);
    Wipe(m_chosenPassword);
}

void CDirectoryModeDialog::SetPassword(std::u16string_view password)
{
    Wipe(m_password);
    m_password = password;
}

void CDirectoryModeDialog::ClickStandalone()
{
    m_standaloneChecked = true;
    m_directoryChecked = false;
}

void CDirectoryModeDialog::ClickDirectory()
{
    m_directoryChecked = true;
    m_standaloneChecked = false;
}

void CDirectoryModeDialog::Show(MessageIcon icon, SetupString caption, SetupString text)
{
    m_frontEnd.ShowMessage(icon, SetupText(caption), SetupText(text));
}

void CDirectoryModeDialog::Browse()
{
    AccountBookClient::IUserChooser* chooser = m_frontEnd.Chooser();
    if (!chooser)
        return;
    try {
        auto connection = Connection(m_userName, m_password);
        UserPickerListing listing;
        listing.mode = UD_DIRECTORY_MODE_AD;
        listing.scopeTypes = kBrowseScopes;
        listing.multiSelect = false;
        DirectoryEntryPtr users = UsersContainer(*connection);
        auto children = users->AsContainer()->Children({u"user"});
        while (DirectoryEntryPtr user = children->Next()) {
            if (CAdsNamespace::ObjectTypeOf(*user) != kObjectTypeUser)
                continue; // computers are users too
            UserPickerEntry entry;
            if (!GetStringAttribute(*user, u"displayName", &entry.name) || entry.name.empty())
                entry.name = GetRequiredStringAttribute(*user, u"cn");
            entry.path = user->Path();
            entry.className = u"user";
            GetStringAttribute(*user, u"userPrincipalName", &entry.upn);
            entry.scopeType = AccountBookClient::kScopeUplevelJoinedDomain;
            listing.users.push_back(std::move(entry));
        }
        auto chosen = chooser->ChooseUsers(listing);
        if (!chosen || chosen->empty())
            return;
        DirectoryEntryPtr user = connection->OpenObjectRequired(chosen->front());
        m_userName = AccountNameOf(*user);
        SetPassword(u"");
    } catch (const std::exception&) {
        // The fields stay as they were.
    }
}

std::optional<bool> CDirectoryModeDialog::TestAccount()
{
    if (m_userName.empty() && m_accountRequired) {
        Show(MessageIcon::Error, kStringError, kStringAccountRequired);
        return std::nullopt;
    }
    // Without a name the process's own identity is tested (a controller).
    return m_tester(m_userName, m_userName.empty() ? std::u16string() : m_password);
}

void CDirectoryModeDialog::Test()
{
    auto passed = TestAccount();
    if (!passed)
        return;
    if (*passed)
        Show(MessageIcon::Information, kStringSuccess, kStringConnected);
    else
        Show(MessageIcon::Error, kStringError, kStringBadCredentials);
}

bool CDirectoryModeDialog::Ok()
{
    if (m_directoryChecked) {
        if (!m_directoryAllowed) {
            Show(MessageIcon::Error, kStringError, kStringInvalidMode);
            return false;
        }
        auto passed = TestAccount();
        if (!passed)
            return false;
        if (!*passed) {
            Show(MessageIcon::Error, kStringError, kStringBadCredentials);
            return false;
        }
        m_chosenMode = kModeAD;
        m_chosenUser = m_userName;
        m_chosenPassword = m_userName.empty() ? std::u16string() : m_password;
        return true;
    }
    if (m_standaloneChecked && m_standaloneAllowed) {
        m_chosenMode = kModeStandalone;
        m_chosenUser.clear();
        Wipe(m_chosenPassword);
        return true;
    }
    Show(MessageIcon::Error, kStringError, kStringInvalidMode);
    return false;
}

Platform::HRESULT SelectDirectoryMode(IDirectoryModeFrontEnd& frontEnd, ISystemInfo& systemInfo,
                                      const CredentialTester& tester, DirectoryMode* chosen)
{
    const CDirectorySettings settings;
    const ModeReading reading = ParseDirectoryMode(settings.ReadString("DirectoryMode"));
    const DirectoryMode mode = reading.mode.value_or(kModeUnknown);
    std::u16string userName = settings.ReadString("ADUserName").value_or(u"");
    const std::uint32_t role = systemInfo.DomainRole();

    CDirectoryModeDialog dialog(role, mode, std::move(userName), frontEnd, tester);
    if (!frontEnd.Run(dialog))
        return Platform::S_FALSE;

    Reg::Key key;
    long status = Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAccountBookKeyPath, key);
    if (status != Reg::ERROR_SUCCESS)
        ThrowComError(Platform::HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status)));
    const bool directory = dialog.ChosenMode() == kModeAD;
    status = key.SetString("DirectoryMode", directory ? "AD" : "Standalone");
    if (status == Reg::ERROR_SUCCESS)
        status = key.SetString("ADUserName", Platform::Utf16ToUtf8(dialog.ChosenUserName()));
    if (status != Reg::ERROR_SUCCESS)
        ThrowComError(Platform::HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status)));
    // After the two values, as the provider reads them; standalone clears the password.
    StoreLsaPrivateData(Platform::Bstr(kDirectoryPasswordKey), Platform::Bstr(dialog.ChosenPassword()));
    if (chosen)
        *chosen = dialog.ChosenMode();
    return Platform::S_OK;
}

} // namespace KELvo::AccountBook
