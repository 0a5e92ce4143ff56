// The services a phone account uses on the computer the console runs on, whichever server it
// manages: a new read-write toolkit connection for every use, the user locator created once
// and kept, the realm of the directory's current mode, and the media service's reload.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"
#include "Platform/Com/ComPtr.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// What the realm is computed from (see PhoneRealm).
struct PhoneRealmFacts {
    int directoryMode = 0;
    std::string dnsDomainSetting; // the directory's "DnsDomainName"
    std::string hostFullName;
    std::string computerName;
};
// The facts as the directory and this computer give them now. A directory whose mode cannot
// be read counts as stand-alone; a name that cannot be read is empty.
PhoneRealmFacts ReadPhoneRealmFacts();

class ConsolePhoneServices final : public PhoneAccountServices {
public:
    // A new read-write connection to this computer's toolkit; null when it cannot be opened.
    static Platform::ComPtr<ICtkConnection> OpenToolkitConnection();
    // This computer's locator, created on the first call and kept; null when it cannot be
    // created, the next call then trying again.
    Platform::ComPtr<ILocationManager> Locator();

    std::optional<std::string> UserAddress(const std::string& displayName) override;
    std::string Realm() override;
    bool ReloadMediaServer() override;
    void AddTerminals(const std::vector<PhoneLineTerminal>& terminals) override;
    void RemoveTerminals(const std::vector<std::string>& addresses) override;

private:
    Platform::ComPtr<ILocationManager> m_locator;
};

} // namespace KELvo::ServerConsole
