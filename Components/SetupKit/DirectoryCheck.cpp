/*
 * Binds to the computer's directory domain and proves that the connection works by reading a few
 * objects from it. DirectoryConnection keeps the domain name and the connection together: Init
 * sets both, Connect binds when needed, and the open methods call Connect themselves.
 * RunDirectoryCheck goes through these steps once and reports any failure by raising.
 */
#include "Components/SetupKit/DirectoryCheck.h"

#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::SetupKit {

std::u16string ComputerDnsDomain()
{
    std::u16string host;
    try {
        host = AccountBook::FullyQualifiedHostName();
    } catch (const Platform::ComError&) {
        // No host name: the settings alone may still name the domain.
    }
    return AccountBook::ReadSystemFacts(AccountBook::CDirectorySettings(), host).dnsDomain;
}

void DirectoryConnection::Init(std::optional<std::u16string_view> user, std::optional<std::u16string_view> password)
{
    // Drops an earlier connection, so Init may be called again with another user.
    Reset();
    m_dnsDomain = ComputerDnsDomain();
    m_connection = std::make_unique<AccountBook::CDomainConnection>(m_dnsDomain);
    // A password without a user is ignored, and a user without a password is configured with an
    // empty one.
    if (user && !user->empty())
        m_connection->Configure(user, password.value_or(u""));
}

void DirectoryConnection::Connect()
{
    // Connect works without a prior Init; no user is configured then.
    if (!m_connection)
        Init(std::nullopt, std::nullopt);
    if (m_dnsDomain.empty()) {
        // Not in a domain: nothing to bind to, whatever controller the settings name.
        const std::u16string user = m_connection->UserName();
        ThrowComErrorFormat(Platform::E_FAIL,
                            u"Error binding to the domain controller, possibly user name or password is incorrect "
                            u"(error code:%1, user:%2)",
                            u"0xffffffff", user.empty() ? std::u16string(u"(none)") : user);
    }
    // Repeated calls, one for each object opened, bind just once.
    if (!m_connection->Bound())
        m_connection->Bind();
}

AccountBook::DirectoryEntryPtr DirectoryConnection::OpenObject(std::u16string_view path, bool relative)
{
    // An empty path gives null without connecting.
    if (path.empty())
        return nullptr;
    Connect();
    return m_connection->OpenObject(path, relative);
}

AccountBook::DirectoryEntryPtr DirectoryConnection::OpenRequiredObject(std::u16string_view path)
{
    auto object = OpenObject(path, true);
    if (!object)
        ThrowComErrorFormat(Platform::E_FAIL, u"ActiveDirectory object not found: %1", path);
    return object;
}

std::u16string DirectoryConnection::GetRequiredString(AccountBook::IDirectoryEntry& object, std::u16string_view name)
{
    // Stays empty when Get reports the attribute as not found, so a missing attribute and an empty
    // one end in the same message below. Other errors pass through.
    AccountBook::AttributeValue value;
    try {
        value = object.Get(name);
    } catch (const Platform::ComError& e) {
        if (e.Error() != AccountBook::E_ADS_PROPERTY_NOT_FOUND)
            throw;
    }
    if (std::holds_alternative<std::monostate>(value))
        ThrowComErrorFormat(Platform::E_FAIL, u"AD attribute not found: %1", name);
    if (const auto* text = std::get_if<std::u16string>(&value))
        return *text;
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        // Digits and a minus sign are ASCII, so widening them one by one gives valid UTF-16.
        std::string digits = std::to_string(*number);
        return std::u16string(digits.begin(), digits.end());
    }
    ThrowComErrorFormat(Platform::E_FAIL, u"Invalid AD attribute type: %1", name);
}

void DirectoryConnection::Disconnect()
{
    // Keeps the connection object and its configured user, so a later Connect binds again; Reset
    // discards both.
    if (m_connection)
        m_connection->Unbind();
}

void DirectoryConnection::Reset()
{
    m_connection.reset();
    m_dnsDomain.clear();
}

void RunDirectoryCheck(std::optional<std::u16string_view> user, std::optional<std::u16string_view> password)
{
    DirectoryConnection connection;
    connection.Init(user, password);
    connection.Connect();
    auto root = connection.OpenRequiredObject(u"rootDSE");
    const std::u16string namingContext = DirectoryConnection::GetRequiredString(*root, u"defaultNamingContext");
    // The well-known GUID finds the container even where it has been renamed, so its actual name
    // is read back from the object.
    auto users = connection.OpenRequiredObject(u"<WKGUID=A9D1CA15768811D1ADED00C04FD8D5CD," + namingContext + u">");
    const std::u16string dn = DirectoryConnection::GetRequiredString(*users, u"distinguishedName");
    // The object itself is not needed: the check passes if opening it does not raise.
    connection.OpenRequiredObject(dn);
}

} // namespace KELvo::SetupKit
