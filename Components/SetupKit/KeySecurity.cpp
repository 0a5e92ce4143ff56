#include "Components/SetupKit/KeySecurity.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Registry/HiveFile.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Sddl.h"

#include <algorithm>
#include <sys/stat.h>
#include <tuple>

namespace KELvo::SetupKit {

using Platform::Registry::Key;
using Platform::Registry::RootKey;
using namespace Platform::Security;

namespace {

constexpr AccessMask kKeyAll = 0xF003F;
constexpr AccessMask kKeyRead = 0x20019;

struct RootName {
    std::u16string_view name;
    int root;  // a RootKey, or -1 for a root the store has not
};

constexpr RootName kRoots[] = {
    {u"HKLM", static_cast<int>(RootKey::LocalMachine)},
    {u"HKCU", static_cast<int>(RootKey::CurrentUser)},
    {u"HKCR", static_cast<int>(RootKey::ClassesRoot)},
    {u"HKEY_LOCAL_MACHINE", static_cast<int>(RootKey::LocalMachine)},
    {u"HKEY_CURRENT_USER", static_cast<int>(RootKey::CurrentUser)},
    {u"HKEY_CLASSES_ROOT", static_cast<int>(RootKey::ClassesRoot)},
    {u"HKEY_USERS", -1},
    {u"HKEY_CURRENT_CONFIG", -1},
};

// The entries that apply to the key itself, in one order, to compare what two lists grant.
std::vector<std::tuple<AceType, Sid, AccessMask>> Granted(const Acl& acl)
{
    std::vector<std::tuple<AceType, Sid, AccessMask>> out;
    for (const Ace& ace : acl)
        if (!(ace.flags & INHERIT_ONLY_ACE))
            out.emplace_back(ace.type, ace.sid, ace.mask);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

Key OpenKeyOfPath(std::u16string_view keyName, RootKey* rootOut)
{
    std::size_t slash = keyName.find(u'\\');
    std::u16string_view rootName = keyName.substr(0, slash);
    const RootName* found = nullptr;
    for (const auto& r : kRoots)
        if (r.name == rootName)
            found = &r;
    if (!found)
        ThrowComError(Platform::E_INVALIDARG);
    if (found->root < 0)
        ThrowComErrorDescription(HresultFromWin32(Platform::ERROR_NOT_SUPPORTED),
                                 "The settings store has no users or current-configuration hive");
    std::u16string_view subKey;
    if (slash != std::u16string_view::npos) {
        subKey = keyName.substr(slash);
        while (!subKey.empty() && subKey.front() == u'\\')
            subKey.remove_prefix(1);
    }
    RootKey root = static_cast<RootKey>(found->root);
    Key key;
    Platform::LONG rc = Key::Root(root).Open(Platform::Utf16ToUtf8(subKey), key, Platform::Registry::KEY_ALL_ACCESS);
    if (rc != Platform::ERROR_SUCCESS)
        RaiseComError(HresultFromWin32(rc), nullptr);
    if (rootOut)
        *rootOut = root;
    return key;
}

Acl HiveAccess(RootKey root)
{
    struct stat st {};
    if (::stat(Platform::Registry::HiveFilePath(root).c_str(), &st) != 0)
        RaiseComError(HresultFromWin32(Platform::ERROR_FILE_NOT_FOUND), nullptr);
    Acl acl;
    acl.push_back({AceType::Allow, st.st_uid == 0 ? WellKnown::LocalSystem() : Sid::UnixUser(st.st_uid), kKeyAll});
    if (st.st_mode & S_IWGRP)
        acl.push_back({AceType::Allow, Sid::UnixGroup(st.st_gid), kKeyAll});
    else if (st.st_mode & S_IRGRP)
        acl.push_back({AceType::Allow, Sid::UnixGroup(st.st_gid), kKeyRead});
    if (st.st_mode & S_IROTH)
        acl.push_back({AceType::Allow, WellKnown::Everyone(), kKeyRead});
    return acl;
}

Platform::Bstr GetKeySecurity(std::u16string_view keyName)
{
    RootKey root{};
    OpenKeyOfPath(keyName, &root);
    SecurityDescriptor d;
    d.dacl = HiveAccess(root);
    return Platform::Bstr::FromUtf8(ToSddl(d, DACL_SECURITY_INFORMATION));
}

void SetKeySecurity(std::u16string_view keyName, std::u16string_view sddl)
{
    RootKey root{};
    OpenKeyOfPath(keyName, &root);
    SecurityDescriptor d;
    try {
        d = ParseSddl(Platform::Utf16ToUtf8(sddl));
    } catch (const SecurityError& e) {
        RaiseComError(e.Error(), nullptr);
    }
    // Owner, group and SACL of the text play no part; only what the DACL grants does.
    if (d.dacl && Granted(*d.dacl) == Granted(HiveAccess(root)))
        return;
    ThrowComErrorDescription(HresultFromWin32(Platform::ERROR_NOT_SUPPORTED),
                             "A settings key has no access list of its own: its access is that of the hive file "
                             "and the server's group");
}

} // namespace KELvo::SetupKit
