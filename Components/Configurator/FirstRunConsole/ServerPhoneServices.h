// The phone wizard's services on this computer: the configuration toolkit's users and
// terminals, the user directory's mode, the host's names, and the process-wide provisioning
// object (which the console starts when it starts).
#pragma once
#include "Components/Configurator/FirstRunConsole/PhoneAccount.h"

namespace KELvo::FirstRun {

class CServerPhoneServices : public IPhoneServices {
public:
    void ListUsers(std::vector<PhoneUser>& users) override;
    std::vector<std::u16string> ProvisionedExtensions() override;
    std::vector<std::u16string> ConfiguredMacs() override;
    std::map<std::u16string, std::u16string> ModelNames() override;
    std::vector<std::u16string> DetectedMacs(const std::u16string& modelId) override;
    std::u16string NewPassword() override;
    std::string NewRegistrationId() override;
    int DirectoryMode() override;
    std::u16string DnsDomain() override;
    std::u16string NetBiosName() override;
    void AddTerminal(const std::u16string& type, const std::u16string& address, const std::u16string& displayName,
                     const std::u16string& aliases, const std::u16string& pinHash) override;
    bool Apply(Platform::HRESULT& result) override;
    void SendReload() override;
    Platform::HRESULT CreateDeviceRecord(const std::u16string& mac, const std::u16string& number,
                                         const std::u16string& modelId, const std::u16string& authName,
                                         const std::u16string& password, bool roaming,
                                         const std::u16string& userOrAliases, const std::string& registrationId) override;
};

// The process-wide provisioning object, started when it is not running yet: false when it
// cannot be loaded, when it is ended again; the message of damaged provisioning files goes
// to `damage` (other failures leave it empty).
bool StartProvisioning(std::string& damage);
void StopProvisioning();
// The provisioned phones by model name, of the models the library knows; empty while it is
// not running.
std::map<std::string, std::int32_t> ProvisionedPhoneModels();

// The host's short name in upper case, at most 15 characters.
std::u16string HostNetBiosName();
// The host's DNS domain: what follows the first point of its fully qualified name; empty
// when it has none.
std::u16string HostDnsDomain();

} // namespace KELvo::FirstRun
