#include "Components/Common/Module/RegistryHelpers.h"

#include "Platform/Registry/Text.h"

namespace KELvo {

using Platform::Registry::Key;
using Platform::Registry::RootKey;

std::string SuiteKeyPath(std::string_view subKey)
{
    std::string path(kSuiteKeyPath);
    if (!subKey.empty()) {
        path += '\\';
        path.append(subKey);
    }
    return path;
}

Platform::Registry::LONG OpenSuiteKey(std::string_view subKey, Platform::Registry::REGSAM access, Key& out)
{
    return Key::Root(RootKey::LocalMachine).Open(SuiteKeyPath(subKey), out, access);
}

Platform::Bstr ReadMachineHostName(std::u16string_view valueName)
{
    std::string name;
    Key hosts;
    std::string value;
    if (!Platform::Registry::Text::Utf16ToUtf8(valueName, name) ||
        OpenSuiteKey("Hosts", Platform::Registry::KEY_READ, hosts) != Platform::ERROR_SUCCESS ||
        hosts.QueryString(name, value) != Platform::ERROR_SUCCESS)
        return Platform::Bstr(u"");
    return Platform::Bstr::FromUtf8(value);
}

} // namespace KELvo
