#include "Components/Configurator/FirstRunConsole/ServerPhoneServices.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/ProvTemplateFile.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/ClassRegistry.h"

#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace KELvo::FirstRun {
namespace {

using Platform::Bstr;
using Platform::ComPtr;

std::u16string Wide(const std::string& text)
{
    return Platform::Utf8ToUtf16(text);
}

std::vector<std::u16string> Wide(const std::vector<std::string>& texts)
{
    std::vector<std::u16string> wide;
    for (const auto& text : texts)
        wide.push_back(Wide(text));
    return wide;
}

std::string Narrow(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

CProvisioning* Provisioning()
{
    return CProvisioning::GetInstance();
}

ComPtr<ICtkConnection> ToolkitConnection()
{
    ComPtr<ISettingsKit> kit;
    CheckComResult(Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit,
                                              kit.PutVoid()));
    ComPtr<ICtkConnection> connection;
    CheckComResult(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()));
    return connection;
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

bool StartProvisioning(std::string& damage)
{
    damage.clear();
    if (CProvisioning::GetInstance())
        return true;
    try {
        return CProvisioning::Initialize();
    } catch (const CProvTemplateIntegrityError& e) {
        damage = e.what();
    } catch (const std::exception&) {
        // Not installed, or no language set: no phone table.
    }
    CProvisioning::Terminate();
    return false;
}

void StopProvisioning()
{
    CProvisioning::Terminate();
}

std::map<std::string, std::int32_t> ProvisionedPhoneModels()
{
    std::map<std::string, int> counts;
    if (Provisioning())
        Provisioning()->CountDevicesPerModel(counts);
    return {counts.begin(), counts.end()};
}

std::u16string HostNetBiosName()
{
    std::string name = HostName();
    name = name.substr(0, name.find('.')).substr(0, 15);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Wide(name);
}

std::u16string HostDnsDomain()
{
    std::string full = HostName();
    if (full.find('.') == std::string::npos) {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (getaddrinfo(full.c_str(), nullptr, &hints, &found) == 0 && found) {
            if (found->ai_canonname)
                full = found->ai_canonname;
            freeaddrinfo(found);
        }
    }
    const std::size_t point = full.find('.');
    return point == std::string::npos ? std::u16string() : Wide(full.substr(point + 1));
}

void CServerPhoneServices::ListUsers(std::vector<PhoneUser>& users)
{
    ComPtr<ICtkConnection> connection = ToolkitConnection();
    ComPtr<IEnumCtkUser> walk;
    CheckComResult(connection->EnumerateUsers(walk.Put()));
    while (true) {
        ComPtr<ICtkUser> user;
        std::uint32_t fetched = 0;
        const Platform::HRESULT hr = walk->Next(1, user.Put(), &fetched);
        CheckComResult(hr);
        if (hr != Platform::S_OK || fetched == 0)
            return;
        Bstr number, name;
        CheckComResult(user->get_DialableAddress(&number));
        CheckComResult(user->get_DisplayName(&name));
        users.push_back({std::u16string(name.View()), std::u16string(number.View())});
    }
}

std::vector<std::u16string> CServerPhoneServices::ProvisionedExtensions()
{
    std::vector<std::string> extensions;
    if (Provisioning())
        Provisioning()->GetAllExtensions(extensions);
    return Wide(extensions);
}

std::vector<std::u16string> CServerPhoneServices::ConfiguredMacs()
{
    std::vector<std::string> unconfigured, configured;
    if (Provisioning())
        Provisioning()->ListDevices(unconfigured, configured);
    return Wide(configured);
}

std::map<std::u16string, std::u16string> CServerPhoneServices::ModelNames()
{
    std::map<std::string, std::string> names;
    if (Provisioning())
        Provisioning()->GetModelNames(names);
    std::map<std::u16string, std::u16string> wide;
    for (const auto& [name, id] : names)
        wide.emplace(Wide(name), Wide(id));
    return wide;
}

std::vector<std::u16string> CServerPhoneServices::DetectedMacs(const std::u16string& modelId)
{
    std::vector<std::string> macs;
    if (Provisioning())
        Provisioning()->ListDetectedDevices(Narrow(modelId), macs);
    return Wide(macs);
}

std::u16string CServerPhoneServices::NewPassword()
{
    return Wide(GenerateRandomHexString(6));
}

std::string CServerPhoneServices::NewRegistrationId()
{
    return NewGuidHexString();
}

int CServerPhoneServices::DirectoryMode()
{
    ComPtr<IAccountBookProvider> provider;
    CheckComResult(Platform::CoCreateInstance(CLSID_AccountBookProvider, nullptr, Platform::CLSCTX_ALL,
                                              IID_IAccountBookProvider, provider.PutVoid()));
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    CheckComResult(provider->get_DirectoryMode(&mode));
    return static_cast<int>(mode);
}

std::u16string CServerPhoneServices::DnsDomain()
{
    return HostDnsDomain();
}

std::u16string CServerPhoneServices::NetBiosName()
{
    return HostNetBiosName();
}

void CServerPhoneServices::AddTerminal(const std::u16string& type, const std::u16string& address,
                                       const std::u16string& displayName, const std::u16string& aliases,
                                       const std::u16string& pinHash)
{
    ComPtr<ICtkConnection> connection = ToolkitConnection();
    ComPtr<ICtkTerminals> terminals;
    CheckComResult(connection->get_Terminals(terminals.Put()));
    ComPtr<ICtkTerminal> terminal;
    CheckComResult(terminals->AddNew(Bstr(type), Bstr(address), Bstr(displayName), Bstr(aliases), Bstr(pinHash),
                                     terminal.Put()));
    CheckComResult(connection->CommitTransaction());
}

bool CServerPhoneServices::Apply(Platform::HRESULT& result)
{
    if (!Provisioning() || !Provisioning()->Apply())
        return false;
    result = Provisioning()->Apply()();
    return true;
}

void CServerPhoneServices::SendReload()
{
    msc::SendVoxcoreReload();
}

Platform::HRESULT CServerPhoneServices::CreateDeviceRecord(const std::u16string& mac, const std::u16string& number,
                                                           const std::u16string& modelId, const std::u16string& authName,
                                                           const std::u16string& password, bool roaming,
                                                           const std::u16string& userOrAliases,
                                                           const std::string& registrationId)
{
    if (!Provisioning())
        return Platform::E_FAIL;
    return Provisioning()->ProvisionDevice(Narrow(mac), Narrow(number), Narrow(modelId), Narrow(authName),
                                           Narrow(password), roaming ? 1 : 0, Narrow(userOrAliases), registrationId);
}

} // namespace KELvo::FirstRun
