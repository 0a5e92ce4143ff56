/*
 * Decides whether a token may reach a class by finding one permission list in the registry and
 * checking its descriptor. The class's registration leads to an AppID, whose own list is tried
 * first, then the machine-wide default. ReadList answers nullopt when it obtains no list, which
 * moves the search on and, after the last place, ends in S_OK; bytes that raise a SecurityError
 * deny instead.
 */
#include "Platform/Ipc/ActivationPermissions.h"

#include "Platform/Com/RegistrationStore.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/AccessCheck.h"
#include "Platform/Security/DescriptorBytes.h"
#include "Platform/Security/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace Platform::Ipc {

namespace {

namespace Reg = Platform::Registry;

// COM's own rights: execute, then local and remote execution and activation.
constexpr Security::AccessMask kComRightsExecute = 0x1;
// Every entry contains bit 0x1 (0x1F is 0x10+8+4+2+1), so whichever generic right is mapped, the
// result covers the right asked for below.
constexpr Security::GenericMapping kComMapping{kComRightsExecute, kComRightsExecute, kComRightsExecute, 0x1F};

std::optional<std::vector<std::uint8_t>> ReadList(Reg::RootKey root, const std::string& path, const char* value)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != ERROR_SUCCESS)
        return std::nullopt;
    Reg::ValueData data;
    // A value of another type counts as absent, but an empty binary value counts as a list and
    // keeps the default from being read.
    if (key.QueryValue(value, data) != ERROR_SUCCESS || data.type != Reg::REG_BINARY)
        return std::nullopt;
    // The move is needed because a member is returned, which would otherwise be copied.
    return std::move(data.bytes);
}

} // namespace

HRESULT CheckClassPermission(REFCLSID clsid, PermissionList list, const Security::Token& token)
{
    // The class's registration, where the class registry keeps it.
    const auto appIdText = GetRegistrationStore()->GetValue("CLSID\\" + GuidToString(clsid), "AppID");
    GUID appId;
    // Only a well-formed id: it is spliced into a key path.
    if (!appIdText || FAILED(GuidFromString(std::string_view(*appIdText), &appId)))
        return S_OK;
    const bool access = list == PermissionList::Access;
    auto bytes = ReadList(Reg::RootKey::ClassesRoot, "APPID\\" + GuidToString(appId),
                          access ? "AccessPermission" : "LaunchPermission");
    // The default replaces a missing list and is never merged with one that was found.
    if (!bytes)
        bytes = ReadList(Reg::RootKey::LocalMachine, "Software\\Microsoft\\Ole",
                         access ? "DefaultAccessPermission" : "DefaultLaunchPermission");
    if (!bytes)
        return S_OK;
    try {
        const Security::SecurityDescriptor descriptor = Security::DescriptorFromBytes(*bytes);
        return Security::AccessCheck(token, descriptor, kComRightsExecute, kComMapping).granted ? S_OK
                                                                                              : E_ACCESSDENIED;
    } catch (const Security::SecurityError&) {
        return E_ACCESSDENIED;
    }
}

} // namespace Platform::Ipc
