/*
 * Edits access lists kept as binary security descriptors in registry values, and stores a RunAs
 * account and password for each application. CDcomPermissions hands out a CDcomAppPerms for an
 * identifier, and both hand out CDcomPermList objects, which hold a location and no copy of the
 * list. Queries therefore read the registry afresh, while a change reads the DACL, merges one
 * entry and writes a full descriptor back. Helpers report failure by raising, so the code that
 * calls them runs inside Platform::ComBoundary.
 */
#include "Components/SetupKit/DcomPermissions.h"

#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/SystemHelpers.h"
#include "Components/Configuration/SettingsKitSupport/AccountResolution.h"
#include "Components/SetupKit/SecurityDescriptorHelper.h"
#include "Components/SetupKit/SetupKitModule.h"
#include "Platform/Com/Guid.h"
#include "Platform/Registry/Key.h"
#include "Platform/Registry/Text.h"
#include "Platform/Security/DescriptorBytes.h"
#include "Platform/Security/Error.h"

namespace KELvo::SetupKit {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Registry::Key;
using Platform::Registry::RootKey;
using namespace Platform::Security;

namespace {

// Read and Write compare a location's path with this text to recognise the machine's default
// lists, the ones whose key may be absent.
constexpr const char* kOleKey = "Software\\Microsoft\\Ole";
// The merge modes of MergeExplicitAccess.
constexpr std::int32_t kGrantAccess = 1, kDenyAccess = 3, kRevokeAccess = 4;
constexpr AccessMask kComRightsExecute = 1;
constexpr std::u16string_view kInteractiveUser = u"Interactive User";

std::string Utf8(std::u16string_view text)
{
    std::string out;
    Platform::Registry::Text::Utf16ToUtf8(text, out);
    return out;
}

// Raises for any code but success. A caller for whom a missing key or value is ordinary has to
// test for ERROR_FILE_NOT_FOUND first.
void CheckWin32(Platform::LONG rc)
{
    if (rc != Platform::ERROR_SUCCESS)
        RaiseComError(HresultFromWin32(rc), nullptr);
}

// Folds ASCII letters alone, which is enough for its one use, the comparison with the fixed text
// "Interactive User".
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The identifier goes into the path as given. GetAppPerms has checked that it parses as a GUID
// before it makes an object; AppLaunchList and AppAccessList do no check of their own.
std::string AppIdKeyPath(std::u16string_view appId) { return "APPID\\" + Utf8(appId); }

Bstr PrivateDataName(std::u16string_view appId) { return Bstr(u"SCM:" + std::u16string(appId)); }

// The out pointer is cleared before anything can fail, so a failed call leaves null there.
// QueryInterface gives the caller its own reference, which the caller must release.
HRESULT HandOutList(IDcomPermList** out, DcomListLocation where)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        auto made = CDcomPermList::Make(std::move(where));
        return made->QueryInterface(IID_IDcomPermList, reinterpret_cast<void**>(out));
    });
}

} // namespace

DcomListLocation DefaultLaunchList() { return {RootKey::LocalMachine, kOleKey, "DefaultLaunchPermission"}; }
DcomListLocation DefaultAccessList() { return {RootKey::LocalMachine, kOleKey, "DefaultAccessPermission"}; }
DcomListLocation AppLaunchList(std::u16string_view appId)
{
    return {RootKey::ClassesRoot, AppIdKeyPath(appId), "LaunchPermission"};
}
DcomListLocation AppAccessList(std::u16string_view appId)
{
    return {RootKey::ClassesRoot, AppIdKeyPath(appId), "AccessPermission"};
}

// The form of the text decides the route. One that looks like a string SID but does not parse
// fails at once and is not tried as an account name; sid is then left as it was.
bool ConvertNameToSid(std::u16string_view account, Sid* sid)
{
    if (Security::IsStringSid(account)) {
        auto parsed = Sid::TryParse(Utf8(account));
        if (!parsed)
            return false;
        *sid = std::move(*parsed);
        return true;
    }
    return ResolveAccountName(account, sid, nullptr, nullptr);
}

std::vector<std::uint8_t> BuildSystemOwnedDescriptor(const Acl& dacl)
{
    Sid system;
    if (!ConvertNameToSid(u"SYSTEM", &system))
        ThrowAssertionFailed(Platform::E_FAIL, "ConvertNameToSid (CComBSTR(L\"SYSTEM\"), spSystemSid)");
    SecurityDescriptor sd;
    sd.owner = system;
    sd.group = system;
    // Set even when the list has no entries, because the two cases mean opposite things: a present
    // but empty DACL grants nobody access, while an absent DACL grants everybody access.
    sd.dacl = dacl;
    sd.sacl.reset();
    try {
        return DescriptorToBytes(sd);
    } catch (const SecurityError&) {
        ThrowAssertionFailed(Platform::E_FAIL, "MakeSelfRelativeSD (pSD, spRelSD, &sdBufSize)");
    }
}

// ---- one list -------------------------------------------------------------------------

CDcomPermList::CDcomPermList(DcomListLocation where) : lock_(Module()), where_(std::move(where)) {}

std::optional<std::vector<std::uint8_t>> CDcomPermList::Read() const
{
    Key key;
    Platform::LONG rc = Key::Root(where_.root).Open(where_.path, key, Platform::Registry::KEY_READ);
    // The machine's defaults live under a key nothing else makes: without it no default
    // list has been set.
    if (rc == Platform::ERROR_FILE_NOT_FOUND && where_.root == RootKey::LocalMachine && where_.path == kOleKey)
        return std::nullopt;
    // For an application's list a missing key raises here; the exception above covers the
    // machine's defaults alone.
    CheckWin32(rc);
    Platform::Registry::ValueData data;
    rc = key.QueryValue(where_.value, data);
    // A value of another type counts as no list, so get_IsDefault gives true for it. A later Write
    // stores a binary value under the same name.
    if (rc == Platform::ERROR_FILE_NOT_FOUND || (rc == Platform::ERROR_SUCCESS && data.type != Platform::Registry::REG_BINARY))
        return std::nullopt;
    CheckWin32(rc);
    return std::move(data.bytes);
}

// Gives nothing in two cases: no stored list, and a descriptor without a DACL. Get has to tell
// them apart and so reads the bytes itself. The argument is the text reported when the bytes are
// no valid descriptor.
std::optional<Acl> CDcomPermList::ReadDacl(const char* failedExpression) const
{
    auto bytes = Read();
    if (!bytes)
        return std::nullopt;
    try {
        return DescriptorFromBytes(*bytes).dacl;
    } catch (const SecurityError&) {
        ThrowAssertionFailed(Platform::E_FAIL, failedExpression);
    }
}

void CDcomPermList::Write(const Acl& dacl) const
{
    const std::vector<std::uint8_t> bytes = BuildSystemOwnedDescriptor(dacl);
    Key key;
    Platform::LONG rc;
    // The defaults' key is created on demand. An application's key is only opened, so a write
    // through an object whose application has since been removed raises instead of bringing the
    // key back.
    if (where_.root == RootKey::LocalMachine && where_.path == kOleKey)
        rc = Key::Root(where_.root).Create(where_.path, key, Platform::Registry::KEY_WRITE);
    else
        rc = Key::Root(where_.root).Open(where_.path, key, Platform::Registry::KEY_WRITE);
    CheckWin32(rc);
    CheckWin32(key.SetBinary(where_.value, bytes));
}

// Add and Remove both end here. A location without a list starts from an empty one, so the first
// Add stores a list with that single entry. Remove writes its result back as well, after which
// get_IsDefault gives false.
void CDcomPermList::Merge(const Bstr& account, std::int32_t accessMode, AccessMask mask)
{
    Sid sid;
    // An unknown account raises before the registry is touched.
    if (!ConvertNameToSid(account.View(), &sid))
        ThrowComError(Platform::E_INVALIDARG);
    Acl dacl = ReadDacl("GetSecurityDescriptorDacl (oldSD, &bDaclPresent, &pOldDacl, &bDaclDefaulted)").value_or(Acl{});
    MergeExplicitAccess(dacl, sid, accessMode, mask, 0);
    Write(dacl);
}

HRESULT CDcomPermList::get_IsDefault(Platform::VARIANT_BOOL* pVal)
{
    return Platform::ComBoundary([&] {
        *pVal = Platform::VARIANT_TRUE;
        *pVal = Read() ? Platform::VARIANT_FALSE : Platform::VARIANT_TRUE;
    });
}

HRESULT CDcomPermList::get_Count(std::int32_t* pVal)
{
    return Platform::ComBoundary([&] {
        *pVal = 0;
        auto dacl = ReadDacl("GetSecurityDescriptorDacl (sd, &bDaclPresent, &pDacl, &bDaclDefaulted)");
        *pVal = dacl ? static_cast<std::int32_t>(dacl->size()) : 0;
    });
}

// Gives S_FALSE when no list is stored and DISP_E_BADINDEX when the list has no entry at that
// position, so a script can tell a default list from the end of a stored one.
HRESULT CDcomPermList::Get(std::int32_t nIdx, Bstr* pVal)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        *pVal = Bstr();
        auto bytes = Read();
        if (!bytes)
            return Platform::S_FALSE;
        std::optional<Acl> dacl;
        try {
            dacl = DescriptorFromBytes(*bytes).dacl;
        } catch (const SecurityError&) {
            ThrowAssertionFailed(Platform::E_FAIL, "GetSecurityDescriptorDacl (sd, &bDaclPresent, &pDacl, &bDaclDefaulted)");
        }
        if (!dacl)
            return Platform::DISP_E_BADINDEX;
        // Positions count the list's own entries. With an own entry, an inherited one and another
        // own entry, index 1 gives the third.
        std::vector<const Ace*> explicitEntries;
        for (const Ace& ace : *dacl)
            if (!(ace.flags & INHERITED_ACE))
                explicitEntries.push_back(&ace);
        // A negative index turns into a very large number, -1 into 4294967295, so the one range
        // test below refuses it too.
        const auto index = static_cast<std::uint32_t>(nIdx);
        if (index >= explicitEntries.size())
            return Platform::DISP_E_BADINDEX;
        const Sid& sid = explicitEntries[index]->sid;
        Bstr name, domain;
        // An account that can no longer be resolved is given as its string SID. ConvertNameToSid
        // accepts that form, so the text can be passed on to Remove or Find.
        if (LookupAccountBySid(sid, &name, &domain, nullptr))
            *pVal = JoinDomainAndName(domain.View(), name.View());
        else
            Security::ConvertSidToBstr(sid, pVal);
        return Platform::S_OK;
    });
}

// The first of the list's own entries for the account decides. An unknown account, a missing list
// and a list without the account all give S_FALSE with DCOM_PERM_INVALID.
HRESULT CDcomPermList::Find(const Bstr& strAccount, _DCOM_PERM* pVal)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        *pVal = DCOM_PERM_INVALID;
        Sid sid;
        if (!ConvertNameToSid(strAccount.View(), &sid))
            return Platform::S_FALSE;
        auto dacl = ReadDacl("GetSecurityDescriptorDacl (sd, &bDaclPresent, &pDacl, &bDaclDefaulted)");
        if (!dacl)
            return Platform::S_FALSE;
        for (const Ace& ace : *dacl) {
            if ((ace.flags & INHERITED_ACE) || ace.sid != sid)
                continue;
            *pVal = ace.type == AceType::Deny ? DCOM_PERM_DENY : DCOM_PERM_ALLOW;
            return Platform::S_OK;
        }
        return Platform::S_FALSE;
    });
}

HRESULT CDcomPermList::Clear()
{
    // Stores a list that grants nobody access. This is not the same as SetDefault, which deletes
    // the value so that the default applies again.
    return Platform::ComBoundary([&] { Write(Acl{}); });
}

HRESULT CDcomPermList::SetDefault()
{
    return Platform::ComBoundary([&] {
        Key key;
        CheckWin32(Key::Root(where_.root).Open(where_.path, key, Platform::Registry::KEY_WRITE));
        CheckWin32(key.DeleteValue(where_.value));
    });
}

HRESULT CDcomPermList::Add(const Bstr& strAccount, _DCOM_PERM nPerm)
{
    return Platform::ComBoundary([&] {
        // DCOM_PERM_INVALID, which Find gives for an account it did not find, is refused here
        // before anything is read or written.
        if (nPerm != DCOM_PERM_ALLOW && nPerm != DCOM_PERM_DENY)
            ThrowComError(Platform::E_INVALIDARG);
        if (nPerm == DCOM_PERM_ALLOW)
            Merge(strAccount, kGrantAccess, kComRightsExecute);
        else
            Merge(strAccount, kDenyAccess, GENERIC_ALL);
    });
}

HRESULT CDcomPermList::Remove(const Bstr& strAccount)
{
    return Platform::ComBoundary([&] { Merge(strAccount, kRevokeAccess, 0); });
}

// S_OK tells the caller, such as a script host, that error details may be fetched after a method
// of this interface has failed.
HRESULT CDcomPermList::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IDcomPermList ? Platform::S_OK : Platform::S_FALSE;
}

// ---- one application ------------------------------------------------------------------

CDcomAppPerms::CDcomAppPerms(std::u16string appId) : lock_(Module()), appId_(std::move(appId)) {}

HRESULT CDcomAppPerms::get_RunAsAccount(Bstr* pVal)
{
    if (!pVal)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *pVal = Bstr(u"");
        Key key;
        CheckWin32(Key::Root(RootKey::ClassesRoot).Open(AppIdKeyPath(appId_), key, Platform::Registry::KEY_READ));
        Platform::Registry::ValueData data;
        // A value that is missing, not a REG_SZ or longer than 1023 bytes leaves the empty text
        // set above without raising. A missing application key does raise, in the line that opens
        // it.
        if (key.QueryValue("RunAs", data) != Platform::ERROR_SUCCESS || data.type != Platform::Registry::REG_SZ ||
            data.bytes.size() > 1023)
            return;
        std::string text;
        if (key.QueryString("RunAs", text) == Platform::ERROR_SUCCESS)
            *pVal = Bstr::FromUtf8(text);
    });
}

HRESULT CDcomAppPerms::get_RunAsPassword(Bstr* pVal)
{
    if (!pVal)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *pVal = Bstr();
        AccountBook::RetrieveLsaPrivateData(PrivateDataName(appId_), pVal);
    });
}

// The account is checked first, then RunAs is changed, then the password is stored, so a name that
// is not a user leaves both as they were. A null password is stored as empty text.
HRESULT CDcomAppPerms::SetRunAsAccount(const Bstr& strAccount, const Bstr& strPassword)
{
    return Platform::ComBoundary([&] {
        const std::u16string_view account = strAccount.View();
        // Empty text clears the account and "Interactive User" stands for whoever is logged on;
        // neither is an account that could be resolved.
        if (!account.empty() && !EqualsIgnoringCase(account, kInteractiveUser)) {
            // Starts as something other than User, so the test passes only if the lookup itself
            // reports a user.
            SidType type = SidType::Group;
            if (!ResolveAccountName(account, nullptr, nullptr, &type) || type != SidType::User)
                ThrowComErrorFormat(Platform::E_FAIL, u"Invalid account name: %1", account);
        }
        Key key;
        CheckWin32(Key::Root(RootKey::ClassesRoot)
                       .Open(AppIdKeyPath(appId_), key, Platform::Registry::KEY_READ | Platform::Registry::KEY_WRITE));
        if (!account.empty()) {
            CheckWin32(key.SetString("RunAs", Utf8(account)));
        } else {
            // Clearing an account that was not set is no error.
            const Platform::LONG rc = key.DeleteValue("RunAs");
            if (rc != Platform::ERROR_FILE_NOT_FOUND)
                CheckWin32(rc);
        }
        // The logon right the account would need has no counterpart here: nothing is
        // started as it, so nothing more is granted.
        AccountBook::StoreLsaPrivateData(PrivateDataName(appId_), strPassword.IsNull() ? Bstr(u"") : strPassword);
    });
}

HRESULT CDcomAppPerms::get_LaunchPermissions(IDcomPermList** pVal)
{
    return HandOutList(pVal, AppLaunchList(appId_));
}

HRESULT CDcomAppPerms::get_AccessPermissions(IDcomPermList** pVal)
{
    return HandOutList(pVal, AppAccessList(appId_));
}

HRESULT CDcomAppPerms::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IDcomAppPerms ? Platform::S_OK : Platform::S_FALSE;
}

// ---- the machine ----------------------------------------------------------------------

CDcomPermissions::CDcomPermissions() : lock_(Module()) {}

// The identifier must parse as a GUID and its key must open. Failing either gives E_INVALIDARG,
// whatever the registry's own reason was, and leaves null in pVal.
HRESULT CDcomPermissions::GetAppPerms(const Bstr& strAppID, IDcomAppPerms** pVal)
{
    if (!pVal)
        return Platform::E_INVALIDARG;
    *pVal = nullptr;
    Platform::GUID guid;
    if (strAppID.View().empty() || Platform::FAILED(Platform::GuidFromString(strAppID.View(), &guid)))
        return Platform::E_INVALIDARG;
    Key key;
    if (Key::Root(RootKey::ClassesRoot).Open(AppIdKeyPath(strAppID.View()), key, Platform::Registry::KEY_READ) !=
        Platform::ERROR_SUCCESS)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        auto made = CDcomAppPerms::Make(std::u16string(strAppID.View()));
        return made->QueryInterface(IID_IDcomAppPerms, reinterpret_cast<void**>(pVal));
    });
}

// Needs no existing key: while the Ole key is absent, the list handed out reports itself as
// default, and its first write makes the key.
HRESULT CDcomPermissions::get_DefaultLaunchPermissions(IDcomPermList** pVal)
{
    return HandOutList(pVal, DefaultLaunchList());
}

HRESULT CDcomPermissions::get_DefaultAccessPermissions(IDcomPermList** pVal)
{
    return HandOutList(pVal, DefaultAccessList());
}

HRESULT CDcomPermissions::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IDcomPermissions ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::SetupKit
