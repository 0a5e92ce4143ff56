/*
 * Reads the directory facts behind the phone realm and gives the phone account code its COM
 * services: a toolkit connection, the user locator and the lookup of a user's address. Realm
 * collects the facts anew on every call, while UserAddress walks a fresh enumeration of the one
 * locator that Locator keeps. AddTerminals and RemoveTerminals each open a connection for that
 * single call and hand it to the functions of PhoneTerminals. A COM call that fails turns into a
 * null pointer, an empty name or no value, so callers test results.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneServices.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneTerminals.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <exception>

namespace KELvo::ServerConsole {

using namespace Platform;

PhoneRealmFacts ReadPhoneRealmFacts()
{
    PhoneRealmFacts facts;
    ComPtr<IAccountBookProvider> provider;
    if (SUCCEEDED(CoCreateInstance(CLSID_AccountBookProvider, nullptr, CLSCTX_ALL, IID_IAccountBookProvider,
            provider.PutVoid())) && provider) {
        _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
        // Until this succeeds directoryMode keeps its initial 0, whether the provider could not be
        // created or did not answer.
        if (SUCCEEDED(provider->get_DirectoryMode(&mode))) facts.directoryMode = static_cast<int>(mode);
        if (facts.directoryMode == kPhoneDirectoryModeAd) {
            Bstr host;
            if (SUCCEEDED(provider->get_HostName(&host))) facts.hostFullName = host.Utf8();
        }
    }
    // Just the facts the mode needs are read: host name and registry setting for
    // kPhoneDirectoryModeAd, otherwise the computer name. The rest stay empty.
    if (facts.directoryMode == kPhoneDirectoryModeAd) {
        Registry::Key key;
        if (Registry::Key::Root(Registry::RootKey::LocalMachine).Open(SuiteKeyPath("AccountBook"), key, Registry::KEY_READ) ==
            Registry::ERROR_SUCCESS)
            (void)key.QueryString("DnsDomainName", facts.dnsDomainSetting);
    } else {
        try {
            facts.computerName = AccountBook::CAccountStore::HostComputerName();
        } catch (const std::exception&) {
            // An exception from the store ends here as an empty name, so the realm can still be
            // computed.
            facts.computerName.clear();
        }
    }
    return facts;
}

ComPtr<ICtkConnection> ConsolePhoneServices::OpenToolkitConnection()
{
    ComPtr<ISettingsKit> kit;
    if (FAILED(CoCreateInstance(CLSID_SettingsKit, nullptr, CLSCTX_ALL, IID_ISettingsKit, kit.PutVoid())) || !kit)
        return {};
    ComPtr<ICtkConnection> connection;
    if (FAILED(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()))) return {};
    return connection;
}

ComPtr<ILocationManager> ConsolePhoneServices::Locator()
{
    if (!m_locator) {
        ComPtr<ILocationManager> made;
        if (SUCCEEDED(CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_ILocationManager, made.PutVoid())))
            m_locator = made;
    }
    return m_locator;
}

std::optional<std::string> ConsolePhoneServices::UserAddress(const std::string& displayName)
{
    const ComPtr<ILocationManager> locator = Locator();
    if (!locator) return std::nullopt;
    ComPtr<IEnumLmUser> users;
    if (FAILED(locator->EnumerateUsers(users.Put())) || !users) return std::nullopt;
    const std::u16string wanted = Utf8ToUtf16(displayName);
    for (;;) {
        ComPtr<ILmUserInfo> user;
        std::uint32_t fetched = 0;
        // The enumerator reports its end with S_FALSE, which SUCCEEDED would accept, hence the
        // comparison with S_OK. This is also the way out when nobody matches.
        if (users->Next(1, user.Put(), &fetched) != S_OK || fetched != 1 || !user) return std::nullopt;
        Bstr name;
        // Names must match exactly, including case; a user whose name cannot be read is passed
        // over.
        if (FAILED(user->get_DisplayName(&name)) || name.View() != wanted) continue;
        Bstr address;
        // The first match decides: if its address cannot be read, later users of the same name are
        // not tried.
        if (FAILED(user->get_DialableAddress(&address))) return std::nullopt;
        return address.Utf8();
    }
}

std::string ConsolePhoneServices::Realm()
{
    const PhoneRealmFacts facts = ReadPhoneRealmFacts();
    return PhoneRealm(facts.directoryMode, facts.dnsDomainSetting, facts.hostFullName, facts.computerName);
}

bool ConsolePhoneServices::ReloadMediaServer()
{
    return ReloadPhoneMediaServer();
}

void ConsolePhoneServices::AddTerminals(const std::vector<PhoneLineTerminal>& terminals)
{
    if (terminals.empty()) return;
    // The temporary connection lives until the call returns, which is as long as the raw pointer
    // is used. A null one is accepted and adds nothing.
    AddPhoneTerminals(OpenToolkitConnection().Get(), terminals);
}

void ConsolePhoneServices::RemoveTerminals(const std::vector<std::string>& addresses)
{
    if (addresses.empty()) return;
    RemovePhoneTerminals(OpenToolkitConnection().Get(), addresses);
}

} // namespace KELvo::ServerConsole
