#include "Components/AccountBook/Provider/DirectoryInfo.h"

#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Security/Account.h"
#include "Platform/Security/Error.h"

#include <cstdio>
#include <cstring>

namespace KELvo::AccountBook {

namespace {

constexpr std::uint32_t kMsgBadDirectoryMode = 0xC0040502;
constexpr std::uint32_t kMsgStandaloneOnController = 0xC0040503;
constexpr std::uint32_t kMsgInvalidObjectId = 0xC0040504;
constexpr std::uint32_t kMsgInvalidIdFormat = 0xC0040506;
constexpr std::uint32_t kMsgCannotModifySpecial = 0xC0040507;
constexpr std::uint32_t kMsgCannotDeleteSpecial = 0xC0040508;
constexpr std::uint32_t kMsgInvalidObjectSid = 0xC0040509;
constexpr std::uint32_t kMsgInvalidObjectPath = 0xC004050A;

constexpr std::uint64_t kWorldAuthority = 1;
constexpr std::uint64_t kNtAuthority = 5;
constexpr std::uint32_t kDomainSubAuthority = 21;
// Appended to the account domain SID to make a prefix of the same length as an account's
// SID; only the part before it is ever compared.
constexpr std::uint32_t kPrefixRid = 546;

Sid ParseStringSid(std::u16string_view text)
{
    auto sid = Sid::TryParse(Platform::Utf16ToUtf8(text));
    if (!sid)
        ThrowAssertionFailed(Platform::E_FAIL, "::ConvertStringSidToSid(stringSid, & m_pSid)");
    return *sid;
}

Sid AppendRid(const Sid& domain, std::uint32_t rid)
{
    std::vector<std::uint32_t> subs(domain.SubAuthorities().begin(), domain.SubAuthorities().end());
    subs.push_back(rid);
    return Sid(domain.Authority(), subs);
}

// "WinNT://", "LDAP://": a scheme and nothing after it, which no object's path is.
bool IsSchemeOnly(std::u16string_view path)
{
    constexpr std::u16string_view separator = u"://";
    return path.size() > separator.size() && path.find(separator) == path.size() - separator.size();
}

} // namespace

CDirectoryInfo::CDirectoryInfo(std::shared_ptr<IDirectoryEnvironment> environment)
    : m_environment(std::move(environment))
{
    try {
        Start();
    } catch (...) {
        WipeCredentials();
        throw;
    }
}

CDirectoryInfo::~CDirectoryInfo()
{
    WipeCredentials();
    // The namespaces go first (secondary, then primary) while the event source is still open.
    m_secondary.Reset();
    m_primary.Reset();
}

void CDirectoryInfo::WipeCredentials() noexcept
{
    std::memset(m_domainPassword.data(), 0, m_domainPassword.size() * sizeof(char16_t));
    m_domainPassword.clear();
}

void CDirectoryInfo::Start()
{
    ReadDirectoryMode();
    m_facts = m_environment->Facts();
    m_connection = std::make_shared<CDomainConnection>(m_facts.dnsDomain);
    const bool controller = m_facts.IsDomainController();
    m_accountDomainPrefix = AppendRid(m_environment->LocalAccountDomainSid(), kPrefixRid);
    if (controller && m_mode == kModeStandalone)
        ThrowComErrorMessageId(Platform::E_FAIL, kMsgStandaloneOnController);

    CDirectoryNamespacePtr primary;
    CDirectoryNamespacePtr secondary;
    switch (m_mode) {
    case kModeStandalone:
        primary = m_environment->MakeLocalNamespace(*this);
        secondary = CDirectoryNamespacePtr(new CEmptyNamespace(this));
        break;
    case kModeAD:
        ConfigureDomainConnection(CDirectorySettings());
        if (controller) {
            primary = m_environment->MakeDirectoryNamespace(*this);
            secondary = m_environment->MakeLocalNamespace(*this);
        } else {
            primary = m_environment->MakeLocalNamespace(*this);
            secondary = m_environment->MakeDirectoryNamespace(*this);
        }
        break;
    default:
        ThrowAssertionFailed(Platform::E_FAIL, "false");
    }
    std::lock_guard lock(m_lock);
    m_domainFirst = controller;
    m_primary = std::move(primary);
    m_secondary = std::move(secondary);
}

void CDirectoryInfo::ReadDirectoryMode()
{
    const ModeReading reading = ParseDirectoryMode(CDirectorySettings().ReadString("DirectoryMode"));
    if (reading.mode) {
        m_mode = *reading.mode;
        return;
    }
    m_mode = kModeStandalone;
    WriteDirectoryEvent(kCategoryNone, kMsgBadDirectoryMode, {Platform::Utf16ToUtf8(reading.insert)});
    ThrowComErrorMessageId(Platform::E_FAIL, kMsgBadDirectoryMode, reading.insert);
}

void CDirectoryInfo::ConfigureDomainConnection(const CDirectorySettings& settings)
{
    const std::u16string user = settings.ReadString("ADUserName").value_or(u"");
    if (user.empty())
        return; // binds use the process's own identity, on a controller and a member alike
    Platform::Bstr password;
    RetrieveLsaPrivateData(Platform::Bstr(kDirectoryPasswordKey), &password);
    m_domainUser = user.find(u'@') == std::u16string::npos ? user + u"@" + m_facts.dnsDomain : user;
    m_domainPassword.assign(password.View());
    // The stored form counts the terminating null; the password itself ends before it.
    if (!m_domainPassword.empty() && m_domainPassword.back() == u'\0')
        m_domainPassword.pop_back();
    m_connection->Configure(m_domainUser, m_domainPassword);
    WipeCredentials();
}

std::u16string CDirectoryInfo::SidToAdsPath(std::u16string_view sid)
{
    std::u16string dn;
    if (!m_connection || !m_connection->SidToDistinguishedName(sid, &dn))
        return {};
    return m_connection->GetPath(dn);
}

bool CDirectoryInfo::DomainFirst() const
{
    std::lock_guard lock(m_lock);
    return m_domainFirst;
}

void CDirectoryInfo::SetDirectoryMode(std::int32_t mode)
{
    std::lock_guard lock(m_lock);
    if (m_mode != kModeAD || m_domainFirst || mode != kModeDomain)
        return;
    std::swap(m_primary, m_secondary);
    m_domainFirst = true;
}

CDirectoryInfo::Namespaces CDirectoryInfo::CurrentNamespaces() const
{
    std::lock_guard lock(m_lock);
    return {m_primary, m_secondary};
}

void CDirectoryInfo::InitializeNamespaces()
{
    const Namespaces current = CurrentNamespaces();
    if (current.primary)
        current.primary->EnsureInitialized();
    if (current.secondary)
        current.secondary->EnsureInitialized();
}

bool CDirectoryInfo::IsAccountDomainSid(const Sid& sid) const
{
    if (!m_accountDomainPrefix)
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Domain info was not initialized"));
    const auto prefix = m_accountDomainPrefix->SubAuthorities();
    const auto subs = sid.SubAuthorities();
    return sid.Authority() == m_accountDomainPrefix->Authority() && subs.size() == prefix.size() &&
           std::equal(subs.begin(), subs.end() - 1, prefix.begin());
}

int CDirectoryInfo::ClassifySid(const Sid& sid) const
{
    if (sid.Authority() == kWorldAuthority)
        return kSidWorld;
    if (sid.Authority() != kNtAuthority)
        return kSidOtherAuthority;
    if (sid.SubAuthorities().empty())
        ThrowAssertionFailed(Platform::E_FAIL, "pRid0 != NULL");
    if (sid.SubAuthorities()[0] != kDomainSubAuthority)
        return kSidBuiltIn;
    return IsAccountDomainSid(sid) ? kSidAccountDomain : kSidOtherDomain;
}

int CDirectoryInfo::ClassifySid(std::u16string_view stringSid)
{
    return ClassifySid(ParseStringSid(stringSid));
}

void CDirectoryInfo::ReportNamespaceEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept
{
    try {
        std::vector<std::string> texts;
        for (const auto& insert : inserts)
            texts.push_back(Platform::Utf16ToUtf8(insert));
        WriteDirectoryEvent(kCategoryGeneral, id, texts);
    } catch (...) {
        // A failure to report a failure is not the caller's failure.
    }
}

std::u16string CDirectoryInfo::IdToSid(std::u16string_view id) const
{
    Platform::Bstr sid;
    if (!Security::AccountIDToStringSid(id, &sid))
        ThrowComErrorMessageId(Platform::E_FAIL, kMsgInvalidObjectId, id);
    return std::u16string(sid.View());
}

CDirectoryNamespacePtr CDirectoryInfo::NamespaceForSid(std::u16string_view sid) const
{
    const Namespaces current = CurrentNamespaces();
    for (const auto& space : {current.primary, current.secondary})
        if (space && space->OwnsSid(sid))
            return space;
    ThrowComErrorMessageId(Platform::E_FAIL, kMsgInvalidObjectSid, sid);
}

CDirectoryNamespacePtr CDirectoryInfo::NamespaceForPath(std::u16string_view path) const
{
    const Namespaces current = CurrentNamespaces();
    for (const auto& space : {current.primary, current.secondary})
        if (space && space->OwnsPath(path))
            return space;
    ThrowComErrorMessageId(Platform::E_FAIL, kMsgInvalidObjectPath, path);
}

bool CDirectoryInfo::IsProtectedAccount(std::u16string_view sid) const
{
    Platform::Bstr id;
    return Security::StringSidToAccountID(sid, &id) && id.View() != sid;
}

CPropertyMapPtr CDirectoryInfo::ListObjects(std::u16string_view groupId, std::int32_t type)
{
    if (groupId.empty())
        return CurrentNamespaces().primary->ListObjects(type);
    // An empty ID reaches only the primary namespace; a caller that shows the computer's and
    // the directory's accounts side by side names each by its scheme.
    if (IsSchemeOnly(groupId))
        return NamespaceForPath(groupId)->ListObjects(type);
    const std::u16string groupSid = IdToSid(groupId);
    return NamespaceForSid(groupSid)->ListGroupMembers(groupSid, type);
}

CPropertyMapPtr CDirectoryInfo::FindObject(std::int32_t type, std::int32_t idType, std::u16string_view id)
{
    std::u16string sid;
    switch (idType) {
    case kIdID:
    case kIdWellKnownName: {
        Platform::Bstr found;
        if (!Security::AccountIDToStringSid(id, &found))
            return nullptr;
        sid = found.View();
        break;
    }
    case kIdSid:
        sid = id;
        break;
    case kIdAccountName: {
        std::optional<Platform::Security::Account> account;
        try {
            account = Platform::Security::TryLookupAccountName(Platform::Utf16ToUtf8(id));
        } catch (const Platform::Security::SecurityError& e) {
            ThrowComErrorDescription(e.Error(), std::string_view(e.what()));
        }
        if (!account)
            return nullptr;
        sid = Platform::Utf8ToUtf16(account->sid.ToString());
        break;
    }
    case kIdPath:
        return NamespaceForPath(id)->FindObjectByPath(type, id);
    default:
        ThrowComErrorMessageId(Platform::E_FAIL, kMsgInvalidIdFormat);
    }
    return NamespaceForSid(sid)->FindObjectBySid(type, sid);
}

bool CDirectoryInfo::IsGroupMember(std::u16string_view groupId, std::u16string_view objectId)
{
    const std::u16string groupSid = IdToSid(groupId);
    const std::u16string memberSid = IdToSid(objectId);
    return NamespaceForSid(groupSid)->IsGroupMember(groupSid, memberSid);
}

void CDirectoryInfo::AddGroupMember(std::u16string_view groupId, std::u16string_view objectId)
{
    const std::u16string groupSid = IdToSid(groupId);
    const std::u16string memberSid = IdToSid(objectId);
    NamespaceForSid(groupSid)->AddGroupMember(groupSid, memberSid);
}

void CDirectoryInfo::DelGroupMember(std::u16string_view groupId, std::u16string_view objectId)
{
    const std::u16string groupSid = IdToSid(groupId);
    const std::u16string memberSid = IdToSid(objectId);
    NamespaceForSid(groupSid)->DelGroupMember(groupSid, memberSid);
}

CPropertyMapPtr CDirectoryInfo::CreateObject(std::int32_t type, CPropertyMap& input)
{
    return CurrentNamespaces().primary->CreateObject(type, input);
}

void CDirectoryInfo::RemoveObject(std::int32_t type, std::u16string_view id)
{
    const std::u16string sid = IdToSid(id);
    if (IsProtectedAccount(sid))
        ThrowComErrorMessageId(Platform::E_FAIL, kMsgCannotDeleteSpecial, id);
    NamespaceForSid(sid)->RemoveObject(type, sid);
}

CPropertyMapPtr CDirectoryInfo::ModifyObject(std::int32_t type, std::u16string_view id, CPropertyMap& changes)
{
    const std::u16string sid = IdToSid(id);
    if (IsProtectedAccount(sid))
        ThrowComErrorMessageId(Platform::E_FAIL, kMsgCannotModifySpecial, id);
    return NamespaceForSid(sid)->ModifyObject(type, sid, changes);
}

} // namespace KELvo::AccountBook
