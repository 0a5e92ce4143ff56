/*
 * Decides which roles a token holds by running access checks against descriptors built from
 * registry text. BuildRoleMap parses the values into a CRoleMap, which the shared cache keeps
 * until the Roles or Identities key changes; the free functions pick a token, enter a CCacheUse
 * scope, fetch the map through GetRolesMap and ask it. Fetching the map is also what sends its
 * pending warnings to the event log. An access check that fails with an error counts as not
 * granted, whereas a failure to open the Roles key or to parse a list is raised to the caller.
 */
#include "Components/Common/Security/Roles.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/RegistryCache.h"
#include "Components/Common/Security/SecurityMessages.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Text.h"
#include "Platform/Security/Error.h"

#include <atomic>
#include <optional>

namespace KELvo::Security {

using namespace Platform::Registry;
using Platform::Security::SecurityDescriptor;

namespace {

constexpr std::size_t kMaxRoleValueBytes = 2048;

const char16_t* const kRoleNames[4] = {u"KelvoUsers", u"KelvoAdmins", u"LineBridge", u"Owner"};

// The account IDs in the lists are resolved when the map is built, so an Identities change
// makes the map stale as well.
CSharedRegistryCache<CRoleMap>& RolesCache()
{
    static CSharedRegistryCache<CRoleMap> cache(std::string(kRolesKey), &BuildRoleMap, {std::string(kIdentitiesKey)});
    return cache;
}

// The Roles key's last-write time whose warnings the event log has had.
std::atomic<std::uint64_t> g_warnedKeyTime{~std::uint64_t{0}};

// The descriptor of the access list held in the value `name`. No entries would mean no
// access list, which lets everyone in: such a role is held by nobody instead, and `empty`
// says so.
RCPtr::Ptr<CSecurityDescriptorPtr> BuildRoleDescriptor(CRoleMap& map, std::u16string_view name,
                                                       const std::u16string& text, bool& empty)
{
    RCPtr::Ptr<CStringACL> acl(new CStringACL);
    acl->Parse(text);
    RCPtr::Ptr<CSecurityDescriptorPtr> descriptor = ToSecurityDescriptor(*acl);
    for (const auto& entry : acl->Entries())
        if (entry->Type() == ACE_TYPE_DENY && !entry->TextWithIgnoredLetters().empty())
            map.AddIgnoredLetters(name, entry->TextWithIgnoredLetters());
    empty = acl->GetCount() == 0;
    if (empty) {
        // The copy keeps the descriptor's other fields and swaps in an access list that is present
        // but has no entries, which grants nothing.
        SecurityDescriptor nobody = descriptor->Get();
        nobody.dacl = Platform::Security::Acl{};
        descriptor = RCPtr::Ptr<CSecurityDescriptorPtr>(new CSecurityDescriptorPtr(std::move(nobody)));
    }
    return descriptor;
}

// True only when all five rights are granted together, so a list giving a token just some of them
// does not confer the role. An absent descriptor and an error in the check both read as not
// granted.
bool Check(const Token& token, const RCPtr::Ptr<CSecurityDescriptorPtr>& descriptor)
{
    if (!descriptor)
        return false;
    try {
        return Platform::Security::AccessCheck(token, descriptor->Get(), RIGHTS_ALL, kRoleGenericMapping).granted;
    } catch (const Platform::Security::SecurityError&) {
        return false;
    }
}

[[noreturn]] void Raise(const Platform::Security::SecurityError& e)
{
    ThrowComErrorDescription(e.Error(), std::string_view(e.what()));
}

// The token a check without one uses: the thread's impersonation token, else the process's.
template <class F>
auto WithThreadToken(const Token* token, F&& use)
{
    if (token)
        return use(*token);
    if (const Token* thread = ThreadImpersonationToken())
        return use(*thread);
    // Declared outside the try block so that the token is still alive while use runs. Only a
    // failure to open the process token is converted by Raise; errors from use itself pass through
    // unchanged.
    std::optional<Token> process;
    try {
        process = Token::OfProcess();
    } catch (const Platform::Security::SecurityError& e) {
        Raise(e);
    }
    return use(*process);
}

} // namespace

const char16_t* GetRoleGroupName(std::uint32_t role)
{
    return role >= 1 && role <= 4 ? kRoleNames[role - 1] : u"";
}

bool CRoleMap::IsInRole(const Token& token, std::uint32_t role) const
{
    if (role < 1 || role > 4)
        return false;
    return Check(token, m_roles[role - 1]);
}

bool CRoleMap::IsInRole(const Token& token, std::u16string_view name) const
{
    auto it = m_named.find(name);
    return it != m_named.end() && Check(token, it->second);
}

std::uint32_t CRoleMap::GetRoles(const Token& token) const
{
    // A token holding roles 2 and 3 gives 0x2 | 0x4 = 0x6.
    std::uint32_t mask = 0;
    for (std::uint32_t role = 1; role <= 4; ++role)
        if (IsInRole(token, role))
            mask |= 1u << (role - 1);
    return mask;
}

void CRoleMap::AddIgnoredLetters(std::u16string_view valueName, const std::u16string& entry)
{
    // The four roles' values are read once as roles and once more as named lists.
    for (const auto& known : m_ignoredLetters)
        if (known.entry == entry && BstrEqualsNoCase(known.valueName, valueName))
            return;
    m_ignoredLetters.push_back({std::u16string(valueName), entry});
}

void CRoleMap::ReportWarningsOnce() const
{
    // The exchange tests and records the key time in one step, so when several threads arrive
    // together with the same new time, one of them reports. A map without warnings stops at the
    // first test and leaves the recorded time alone.
    if ((m_emptyRoles.empty() && m_ignoredLetters.empty()) || g_warnedKeyTime.exchange(m_keyTime) == m_keyTime)
        return;
    namespace Log = Platform::EventLog;
    // The texts are in the table of the module this code is linked into.
    Log::RegisterSource(kSecurityEventSource, Log::ThisModule());
    std::string key = SuiteKeyPath(kRolesKey);
    for (const auto& role : m_emptyRoles)
        Log::ReportEvent(kSecurityEventSource, Log::CategoryConfiguration, KELVO_W_EMPTY_ROLE,
                         {Platform::Utf16ToUtf8(role), key});
    for (const auto& found : m_ignoredLetters)
        Log::ReportEvent(kSecurityEventSource, Log::CategoryConfiguration, KELVO_W_IGNORED_RIGHTS_LETTERS,
                         {Platform::Utf16ToUtf8(found.valueName), key, Platform::Utf16ToUtf8(found.entry)});
}

void CRoleMap::SetRole(std::uint32_t role, RCPtr::Ptr<CSecurityDescriptorPtr> descriptor)
{
    if (role >= 1 && role <= 4)
        m_roles[role - 1] = std::move(descriptor);
}

void CRoleMap::AddNamed(const std::u16string& name, RCPtr::Ptr<CSecurityDescriptorPtr> descriptor)
{
    // Two value names can become equal through the lossy conversion to UTF-16; emplace then leaves
    // the earlier entry in place.
    m_named.emplace(name, std::move(descriptor));
}

RCPtr::Ptr<CRoleMap> BuildRoleMap(const Key& roles)
{
    RCPtr::Ptr<CRoleMap> map(new CRoleMap);
    std::uint64_t keyTime = 0;
    // The time is read before the values, so a write during the build leaves this map with the
    // earlier time, and the next build can report its own warnings.
    roles.LastWriteTime(keyTime);
    map->SetKeyTime(keyTime);
    for (std::uint32_t role = 1; role <= 4; ++role) {
        ValueData data;
        // A missing value or one above 2048 bytes leaves the role without a descriptor, which
        // Check answers with false; no warning is recorded for it.
        if (roles.QueryValue(Platform::Utf16ToUtf8(kRoleNames[role - 1]), data, StringBytes::Utf16) != ERROR_SUCCESS ||
            data.bytes.size() > kMaxRoleValueBytes)
            continue;
        bool empty = false;
        map->SetRole(role, BuildRoleDescriptor(*map, kRoleNames[role - 1], Utf16TextOf(data.bytes), empty));
        if (empty)
            map->AddEmptyRole(kRoleNames[role - 1]);
    }
    // This pass also meets the four roles' own values, so their lists can be asked for by name as
    // well as by number. A value with empty text is left out, and a lookup of its name finds
    // nothing.
    for (DWORD index = 0;; ++index) {
        std::string name;
        ValueData data;
        if (roles.EnumValue(index, name, &data, StringBytes::Utf16) != ERROR_SUCCESS)
            break;
        if (data.type != REG_SZ || name.empty())
            continue;
        std::u16string text = Utf16TextOf(data.bytes);
        if (text.empty())
            continue;
        bool empty = false;
        std::u16string wideName = Text::Utf8ToUtf16Lossy(name);
        map->AddNamed(wideName, BuildRoleDescriptor(*map, wideName, text, empty));
    }
    return map;
}

void AcquireRolesCache() { RolesCache().Acquire(); }
void ReleaseRolesCache() { RolesCache().Release(); }
RCPtr::Ptr<CRoleMap> GetRolesMap()
{
    RCPtr::Ptr<CRoleMap> map = RolesCache().GetMap();
    map->ReportWarningsOnce();
    return map;
}

std::uint32_t GetTokenRoles(const Token* token)
{
    return WithThreadToken(token, [](const Token& t) {
        // The scope must be entered before GetRolesMap, which needs the cache to exist. The
        // temporary reference that call returns keeps the map alive until the check is done.
        CCacheUse<CRoleMap> use(RolesCache());
        return GetRolesMap()->GetRoles(t);
    });
}

bool IsCallerInRole(std::uint32_t role, const Token* token)
{
    // A number outside 1 to 4 gives false only after the map has been fetched, so a missing Roles
    // key still raises for it.
    return WithThreadToken(token, [role](const Token& t) {
        CCacheUse<CRoleMap> use(RolesCache());
        return GetRolesMap()->IsInRole(t, role);
    });
}

bool IsCallerInRole(std::u16string_view roleName, const Token* token)
{
    return WithThreadToken(token, [roleName](const Token& t) {
        CCacheUse<CRoleMap> use(RolesCache());
        return GetRolesMap()->IsInRole(t, roleName);
    });
}

} // namespace KELvo::Security
