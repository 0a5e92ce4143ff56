#include "Components/Switchboard/LineBridge/Registration.h"
#include "Platform/Registry/Key.h"
#include "Platform/Telephony/ProviderList.h"

#include <strings.h>

#include <vector>

namespace KELvo {

namespace Reg = Platform::Registry;
namespace T = Platform::Telephony;
using Platform::DWORD;
using Platform::LONG;

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

DWORD FindProviderId(std::string_view fileName)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(T::kProvidersKey, key, Reg::KEY_READ) != 0)
        return 0;
    std::uint32_t count = 0;
    if (key.QueryDword("NumProviders", count) != 0)
        return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (key.QueryString("ProviderFilename" + std::to_string(i), name) != 0 || name.size() > 260)
            return 0;
        if (SameName(name, fileName)) {
            std::uint32_t id = 0;
            return key.QueryDword("ProviderID" + std::to_string(i), id) == 0 ? id : 0;
        }
    }
    return 0;
}

LONG RegisterLineBridge()
{
    if (FindProviderId(kLineBridgeFileName) != 0)
        return 0;
    DWORD id = 0;
    return T::lineAddProvider(kLineBridgeFileName, &id);
}

LONG UnregisterLineBridge()
{
    DWORD id = FindProviderId(kLineBridgeFileName);
    return id ? T::lineRemoveProvider(id) : 0;
}

LONG InstallLineBridge()
{
    std::vector<std::uint8_t> buffer(240);
    for (;;) {
        auto* list = reinterpret_cast<T::LINEPROVIDERLIST*>(buffer.data());
        list->dwTotalSize = static_cast<DWORD>(buffer.size());
        if (T::lineGetProviderList(0x00020000, list) != 0)
            return T::LINEERR_OPERATIONFAILED;
        if (list->dwNeededSize > list->dwTotalSize) {
            buffer.assign(list->dwNeededSize, 0);
            continue;
        }
        const auto* entries = reinterpret_cast<const T::LINEPROVIDERENTRY*>(buffer.data() + list->dwProviderListOffset);
        for (DWORD i = 0; i < list->dwNumProviders; ++i) {
            std::string_view name(reinterpret_cast<const char*>(buffer.data() + entries[i].dwProviderFilenameOffset));
            auto slash = name.find_last_of("\\/");
            if (slash != std::string_view::npos)
                name.remove_prefix(slash + 1);
            if (SameName(name, kLineBridgeFileName))
                return T::LINEERR_NOMULTIPLEINSTANCE;
        }
        break;
    }
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(T::kTelephonyKey, key, Reg::KEY_ALL_ACCESS) != 0)
        return T::LINEERR_OPERATIONFAILED;
    return 0;
}

LONG RemoveLineBridge()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(T::kTelephonyKey, key, Reg::KEY_ALL_ACCESS) != 0)
        return T::LINEERR_OPERATIONFAILED;
    return 0;
}

} // namespace KELvo
