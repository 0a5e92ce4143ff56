// The Locales key as a server reads it: from the machine's settings store.
#include "Platform/EventLog/Language.h"

#include "Platform/Registry/Key.h"

namespace Platform::EventLog {

namespace {

class RegistryLocaleSource : public LocaleSource {
public:
    LocalesSnapshot Read() override
    {
        using namespace Platform::Registry;
        LocalesSnapshot snapshot;
        Key key;
        if (Key::Root(RootKey::LocalMachine).Open(kLocalesKey, key, KEY_READ) != ERROR_SUCCESS)
            return snapshot;
        snapshot.keyExists = true;
        std::string text;
        // Only a string fits the 260-character buffer the value is read into.
        if (key.QueryString("", text) == ERROR_SUCCESS && text.size() <= 259)
            snapshot.defaultValue = text;
        key.ValueNames(snapshot.valueNames);
        return snapshot;
    }
};

} // namespace

std::shared_ptr<LocaleSource> MakeDefaultLocaleSource()
{
    return std::make_shared<RegistryLocaleSource>();
}

} // namespace Platform::EventLog
