#include "Components/AccountBook/Provider/DomainConnection.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Dns/StubResolver.h"
#include "Platform/Security/Sid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace KELvo::AccountBook {

namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

constexpr std::uint16_t kLdapPort = 389;
constexpr std::uint16_t kLdapsPort = 636;
constexpr std::uint16_t kCatalogPort = 3268;
constexpr std::uint16_t kCatalogTlsPort = 3269;

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && ::strcasecmp(Utf16ToUtf8(a).c_str(), Utf16ToUtf8(b).c_str()) == 0;
}

[[noreturn]] void RaiseLdap(const CLdapError& e)
{
    ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
}

} // namespace

std::optional<LdapServer> ParseControllerSetting(std::u16string_view text)
{
    std::string s = Utf16ToUtf8(text);
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t") + 1);
    if (s.empty())
        return std::nullopt;
    LdapServer server;
    std::string port;
    if (s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        server.host = s.substr(0, close + 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':')
                return std::nullopt;
            port = s.substr(close + 2);
        }
    } else {
        auto colon = s.find(':');
        server.host = s.substr(0, colon);
        if (colon != std::string::npos)
            port = s.substr(colon + 1);
    }
    if (server.host.empty() || server.host.find_first_of("/ \t") != std::string::npos)
        return std::nullopt;
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        unsigned long n = std::stoul(port);
        if (n == 0 || n > 65535)
            return std::nullopt;
        server.port = static_cast<std::uint16_t>(n);
    }
    server.ldaps = server.port == kLdapsPort || server.port == kCatalogTlsPort;
    return server;
}

CDomainConnection::CDomainConnection(std::u16string dnsDomain, Platform::Dns::Resolver* resolver)
    : m_dnsDomain(std::move(dnsDomain)), m_resolver(resolver)
{
}

CDomainConnection::~CDomainConnection()
{
    Reset();
}

void CDomainConnection::WipePassword() noexcept
{
    std::memset(m_password.data(), 0, m_password.size());
    m_password.clear();
}

void CDomainConnection::Configure(std::optional<std::u16string_view> user, std::optional<std::u16string_view> password)
{
    std::lock_guard lock(m_lock);
    m_session.reset();
    m_others.clear();
    m_user.clear();
    WipePassword();
    if (!user || user->empty())
        return;
    m_user = user->find(u'@') == std::u16string_view::npos ? std::u16string(*user) + u"@" + m_dnsDomain
                                                           : std::u16string(*user);
    if (password)
        m_password = Utf16ToUtf8(*password);
}

void CDomainConnection::Unbind()
{
    std::lock_guard lock(m_lock);
    m_session.reset();
    m_others.clear();
}

void CDomainConnection::Reset()
{
    std::lock_guard lock(m_lock);
    m_session.reset();
    m_others.clear();
    m_user.clear();
    WipePassword();
}

bool CDomainConnection::Bound() const
{
    std::lock_guard lock(m_lock);
    return m_session != nullptr;
}

std::u16string CDomainConnection::UserName() const
{
    std::lock_guard lock(m_lock);
    return m_user;
}

std::u16string CDomainConnection::GetPath(std::u16string_view relative) const
{
    return u"LDAP://" + m_dnsDomain + u"/" + std::u16string(relative);
}

std::optional<LdapServer> CDomainConnection::Controller() const
{
    CDirectorySettings settings;
    if (auto dc = settings.ReadString("DC"))
        if (auto server = ParseControllerSetting(*dc))
            return server;
    // The domain's directory servers, the most preferred first.
    Platform::Dns::Resolver& resolver = m_resolver ? *m_resolver : Platform::Dns::SystemResolver();
    auto answer = resolver.Query("_ldap._tcp." + Utf16ToUtf8(m_dnsDomain), Platform::Dns::TypeSrv);
    if (answer.status != Platform::Dns::Status::Ok)
        return std::nullopt;
    const Platform::Dns::Record* best = nullptr;
    for (const auto& r : answer.records)
        if (r.type == Platform::Dns::TypeSrv && !r.target.empty() && r.target != "." &&
            (!best || r.priority < best->priority || (r.priority == best->priority && r.weight > best->weight)))
            best = &r;
    if (!best)
        return std::nullopt;
    LdapServer server;
    server.host = best->target;
    server.port = best->port;
    server.ldaps = server.port == kLdapsPort;
    return server;
}

std::shared_ptr<CLdapSession> CDomainConnection::Connect(const LdapServer& server) const
{
    auto session = std::make_shared<CLdapSession>(server);
    if (m_user.empty())
        session->BindGssapi();
    else
        session->BindSimple(Utf16ToUtf8(m_user), m_password);
    return session;
}

void CDomainConnection::Bind()
{
    std::lock_guard lock(m_lock);
    m_session.reset();
    m_others.clear();
    const std::string caFile = Utf16ToUtf8(CDirectorySettings().ReadString("LdapCaFile").value_or(u""));

    int lastError = -1;
    std::optional<LdapServer> first = Controller();
    if (first) {
        first->caFile = caFile;
        try {
            m_session = Connect(*first);
            m_server = *first;
        } catch (const CLdapError& e) {
            lastError = e.Code();
        }
    }
    if (!m_session) {
        LdapServer second;
        second.host = Utf16ToUtf8(m_dnsDomain);
        second.port = kLdapPort;
        second.caFile = caFile;
        try {
            if (second.host.empty())
                throw CLdapError(-1, "no DNS domain");
            m_session = Connect(second);
            m_server = second;
        } catch (const CLdapError& e) {
            lastError = e.Code();
        }
    }
    if (!m_session) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(lastError));
        ThrowComErrorFormat(Platform::E_FAIL,
                            u"Error binding to the domain controller, possibly user name or password is incorrect "
                            u"(error code:%1, user:%2)",
                            Utf8ToUtf16(code), m_user.empty() ? std::u16string(u"(none)") : m_user);
    }
    try {
        auto root = m_session->Search("", LdapScope::Base, "(objectClass=*)", {"defaultNamingContext"});
        const auto* values = root.empty() ? nullptr : root.front().Values("defaultNamingContext");
        m_defaultNamingContext = values && !values->empty() ? values->front() : std::string();
    } catch (const CLdapError& e) {
        m_session.reset();
        RaiseLdap(e);
    }
}

std::shared_ptr<CLdapSession> CDomainConnection::Session()
{
    {
        std::lock_guard lock(m_lock);
        if (m_session)
            return m_session;
    }
    Bind();
    std::lock_guard lock(m_lock);
    return m_session;
}

std::shared_ptr<CLdapSession> CDomainConnection::SessionFor(const LdapPath& path)
{
    auto main = Session();
    const bool catalog = path.scheme == u"GC";
    if (!catalog && (path.server.empty() || EqualNoCase(path.server, m_dnsDomain)))
        return main;
    std::lock_guard lock(m_lock);
    LdapServer server = m_server;
    if (!path.server.empty() && !EqualNoCase(path.server, m_dnsDomain)) {
        auto named = ParseControllerSetting(path.server);
        if (!named)
            ThrowComError(E_ADS_BAD_PATHNAME);
        server.host = named->host;
        server.port = named->port;
    }
    if (catalog && server.port != kCatalogPort && server.port != kCatalogTlsPort)
        server.port = server.ldaps ? kCatalogTlsPort : kCatalogPort;
    server.ldaps = server.port == kLdapsPort || server.port == kCatalogTlsPort;
    auto& session = m_others[{server.host, server.port}];
    if (!session) {
        try {
            session = Connect(server);
        } catch (const CLdapError& e) {
            m_others.erase({server.host, server.port});
            RaiseLdap(e);
        }
    }
    return session;
}

DirectoryEntryPtr CDomainConnection::OpenObject(std::u16string_view path, bool relative)
{
    if (path.empty())
        return nullptr;
    std::u16string full;
    if (relative)
        full = GetPath(path);
    else if (path.starts_with(u"LDAP://") && path.substr(7).find(u'/') == std::u16string_view::npos)
        full = GetPath(path.substr(7));
    else
        full = path;
    auto parsed = LdapPath::Parse(full);
    if (!parsed)
        return nullptr;
    try {
        return ReadLdapEntry(SessionFor(*parsed), *parsed);
    } catch (const CLdapError& e) {
        Unbind();
        RaiseLdap(e);
    }
}

DirectoryEntryPtr CDomainConnection::OpenObjectRequired(std::u16string_view path)
{
    DirectoryEntryPtr entry = OpenObject(path, false);
    if (!entry)
        ThrowComErrorFormat(Platform::E_FAIL, u"ActiveDirectory object not found: %1", path);
    return entry;
}

DirectoryEntryPtr CDomainConnection::OpenRelativeObject(std::u16string_view path)
{
    DirectoryEntryPtr entry = OpenObject(path, true);
    if (!entry)
        ThrowComErrorFormat(Platform::E_FAIL, u"ActiveDirectory object not found: %1", path);
    return entry;
}

std::vector<LdapObject> CDomainConnection::Search(const std::string& base, LdapScope scope, const std::string& filter,
                                                  const std::vector<std::string>& attributes)
{
    auto session = Session();
    std::string root = base;
    if (root.empty()) {
        std::lock_guard lock(m_lock);
        root = m_defaultNamingContext;
    }
    try {
        return session->Search(root, scope, filter, attributes);
    } catch (const CLdapError& e) {
        if (e.NotFound())
            return {};
        Unbind();
        RaiseLdap(e);
    }
}

bool CDomainConnection::SidToDistinguishedName(std::u16string_view stringSid, std::u16string* dn)
{
    auto sid = Platform::Security::Sid::TryParse(Utf16ToUtf8(stringSid));
    if (!sid)
        return false;
    const std::vector<std::uint8_t> bytes = SidToBytes(*sid);
    const std::string value = LdapFilterBytes(std::string(bytes.begin(), bytes.end()));
    auto session = Session();
    std::string base;
    {
        std::lock_guard lock(m_lock);
        base = m_defaultNamingContext;
    }
    try {
        auto found = session->Search(base, LdapScope::Subtree, "(|(objectSid=" + value + ")(sIDHistory=" + value + "))",
                                     {"distinguishedName"});
        if (found.empty())
            return false;
        *dn = Utf8ToUtf16(found.front().dn);
        return true;
    } catch (const CLdapError& e) {
        if (e.NotFound())
            return false;
        Unbind();
        RaiseLdap(e);
    }
}

} // namespace KELvo::AccountBook
