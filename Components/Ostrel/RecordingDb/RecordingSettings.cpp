#include "Components/Ostrel/RecordingDb/RecordingSettings.h"

#include "Platform/Registry/Key.h"

namespace KELvo::Ostrel {

std::optional<std::string> FindRecordingConnectString()
{
    namespace Reg = Platform::Registry;
    const Reg::Key hklm = Reg::Key::Root(Reg::RootKey::LocalMachine);
    for (const char* path : {kOstrelSettingsKeyPath, kConfigurationSettingsKeyPath}) {
        Reg::Key key;
        std::string text;
        if (hklm.Open(path, key, Reg::KEY_READ) == 0 && key.QueryString("ConnectString", text) == 0 &&
            text.size() < 1024)
            return text;
    }
    return std::nullopt;
}

} // namespace KELvo::Ostrel
