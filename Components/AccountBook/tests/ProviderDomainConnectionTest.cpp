// The domain connection: the account's name forms and the "DC" setting's forms on their
// own, and against the test run's directory domain: binds with good and bad passwords and
// with the process's Kerberos identity, the certificate check, a controller that offers no
// TLS never receiving a bind, SIDs (and SID history) to names, and the path rules.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Platform/Dns/Resolver.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ProviderTests {
namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

class DomainConnectionNamesTest : public Testing::TempStateRootTest {};

TEST_F(DomainConnectionNamesTest, AccountNamesGetTheDomainUnlessTheyHoldAnAtSign)
{
    struct Case {
        // An absent account and an empty one are different arguments to Configure, yet both must
        // end as an empty name and not as a bare "@kelvo.test".
        std::optional<std::u16string> given;
        std::u16string stored;
    };
    const Case cases[] = {
        {u"alice", u"alice@kelvo.test"},
        {u"KELVO\\alice", u"KELVO\\alice@kelvo.test"}, // only the at sign is looked for
        {u"alice@other.test", u"alice@other.test"},
        {u"", u""},
        {std::nullopt, u""},
    };
    for (const Case& c : cases) {
        CDomainConnection connection(u"kelvo.test");
        connection.Configure(u"someone", u"secret");
        connection.Configure(c.given, u"pw");
        EXPECT_EQ(Utf16ToUtf8(connection.UserName()), Utf16ToUtf8(c.stored));
    }
    CDomainConnection connection(u"kelvo.test");
    // This connection was never given an account. The path comes from the domain name alone: the
    // scheme, the domain, a slash, then the distinguished name.
    EXPECT_EQ(Utf16ToUtf8(connection.GetPath(u"CN=Users,DC=kelvo,DC=test")), "LDAP://kelvo.test/CN=Users,DC=kelvo,DC=test");
}

TEST_F(DomainConnectionNamesTest, ControllerSettingFormsAreParsedAndBadOnesIgnored)
{
    struct Case {
        const char16_t* text;
        const char* host; // null: not a server
        // 389 is expected when the text names no port. Rows with a null host never have their port
        // compared.
        std::uint16_t port;
        // The setting has no scheme, so the port decides: 636 gives true, while 389 and 3890 give
        // false.
        bool ldaps;
    };
    const Case cases[] = {
        {u"dc1.kelvo.test", "dc1.kelvo.test", 389, false},
        {u"127.0.0.1:3890", "127.0.0.1", 3890, false},
        {u" 10.0.0.5:636 ", "10.0.0.5", 636, true},
        {u"[::1]:389", "[::1]", 389, false},
        {u"", nullptr, 0, false},
        {u"dc1:0", nullptr, 0, false},
        {u"dc1:99999", nullptr, 0, false},
        {u"dc1:ldap", nullptr, 0, false},
        {u"dc1/evil", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        auto server = ParseControllerSetting(c.text);
        if (!c.host) {
            EXPECT_FALSE(server);
            continue;
        }
        // An assertion and not an expectation, because the lines below dereference the result.
        ASSERT_TRUE(server);
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->port, c.port);
        EXPECT_EQ(server->ldaps, c.ldaps);
    }
}

// A plain LDAP listener that offers no TLS: it either refuses StartTLS or drops the
// connection after the first request, and keeps everything it was sent.
class NoTlsController {
public:
    // Refuse answers in LDAP and keeps the connection open, so a client that went on in plain text
    // would be recorded doing it. Close shows the client a connection lost in the middle of its
    // request.
    enum class Answer { Refuse, Close };

    explicit NoTlsController(Answer answer) : m_answer(answer)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the kernel pick a free one; getsockname below reads back
        // which it was. Test runs side by side therefore do not compete for a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no listener");
        m_port = ntohs(a.sin_port);
        // Started last, when the socket is already listening and the members Serve reads are set.
        // A client may connect before the thread first polls, because the backlog holds it until
        // accept4.
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting the listener down wakes the poll in Serve, so the join need not sit out the whole
    // patience time. The descriptor is closed only after the join, since the thread uses it until
    // then. If Received ran before, the thread is already joined and just the close is left to do.
    ~NoTlsController()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    std::uint16_t Port() const { return m_port; }
    // Everything received, once the listener has ended.
    std::string Received()
    {
        // The server thread appends to m_received without a lock, so the text may be read only
        // after the join. A connection still open is not cut off here: the join then waits until
        // the client closes it or stays silent for kPatience. No client is served after this call.
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    // Runs on m_thread and serves one connection at a time, until the listener is shut down or no
    // client comes within kPatience.
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // The shutdown makes poll return as well, so the flag is looked at again before the
            // wake-up is taken for a client.
            if (::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) <= 0 || m_stop)
                return;
            int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // The destructor shuts the listener down before it sets m_stop, so the loop can get
            // here with the flag still unset; accept4 then fails and ends the thread.
            if (c < 0)
                return;
            // Kept per connection: a client that connects again gets an answer to its first bytes
            // there too.
            bool answered = false;
            char buffer[4096];
            while (true) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, static_cast<int>(Testing::kPatience.count())) <= 0)
                    break;
                ssize_t n = ::read(c, buffer, sizeof buffer);
                // Zero means that the client closed its end, below zero that the connection
                // failed; both just lead on to the next client.
                if (n <= 0)
                    break;
                // Stored before any answer is given, so Close keeps the request it hangs up on.
                // The bytes of later connections are added behind those of earlier ones.
                m_received.append(buffer, static_cast<std::size_t>(n));
                // After its one answer the loop only records. This is what would catch a bind sent
                // in plain text after the refusal.
                if (answered)
                    continue;
                answered = true;
                if (m_answer == Answer::Close)
                    break;
                // An extended response "protocolError" to the first request, whose
                // message id is its fifth byte in the short form the library sends.
                const unsigned char id = static_cast<unsigned char>(m_received.size() > 4 ? m_received[4] : 1);
                // The id has to be echoed, because an LDAP client matches a response to its
                // request by the message id and would go on waiting for any other.
                const unsigned char refusal[] = {0x30, 0x0c, 0x02, 0x01, id, 0x78, 0x07, 0x0a, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00};
                if (::write(c, refusal, sizeof refusal) < 0)
                    break;
            }
            ::close(c);
        }
    }

    Answer m_answer;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    // Atomic because the test's thread sets it while the server thread reads it.
    std::atomic<bool> m_stop{false};
    // Belongs to the server thread until that is joined.
    std::string m_received;
    std::thread m_thread;
};

TEST_F(DomainConnectionNamesTest, ControllerWithoutTlsNeverReceivesABindOrThePassword)
{
    for (auto answer : {NoTlsController::Answer::Refuse, NoTlsController::Answer::Close}) {
        NoTlsController controller(answer);
        // The key is written before the connection is made, and anew for each controller, as the
        // kernel hands out the port.
        WriteAccountBookKey({{"DC", "127.0.0.1:" + std::to_string(controller.Port())}});
        // A domain whose name resolves nowhere, so the second attempt reaches no server.
        CDomainConnection connection(u"kelvo.invalid");
        connection.Configure(u"alice", u"Pa55-never-on-the-wire");
        auto failure = Catch([&] { connection.Bind(); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->hr, Platform::E_FAIL);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // text begins with these words; the code after "0x" is left open.
        EXPECT_EQ(failure->text.rfind("Error binding to the domain controller, possibly user name or password is "
                                      "incorrect (error code:0x",
                                      0),
                  0u)
            << failure->text;
        // The error names the account in its stored form: "alice" was given, and the domain was
        // added to it.
        EXPECT_NE(failure->text.find("user:alice@kelvo.invalid)"), std::string::npos) << failure->text;
        const std::string received = controller.Received();
        // Without this the searches below would prove nothing, since an empty record holds no
        // password either.
        ASSERT_FALSE(received.empty()); // the StartTLS request reached it
        EXPECT_EQ(received.find("Pa55-never-on-the-wire"), std::string::npos);
        EXPECT_EQ(received.find("alice@kelvo.invalid"), std::string::npos);
        // A bind request is application tag 0 (0x60) right after the message id.
        EXPECT_NE(static_cast<unsigned char>(received.size() > 5 ? received[5] : 0), 0x60);
        EXPECT_FALSE(connection.Bound());
    }
}

// A resolver with one answer: the domain's directory servers.
class SrvResolver : public Platform::Dns::Resolver {
public:
    explicit SrvResolver(std::uint16_t port) : m_port(port) {}
    Platform::Dns::Answer Query(std::string_view name, std::uint16_t type) override
    {
        // Noted before the type is looked at, so a lookup of another type would show in the list
        // as well.
        asked.emplace_back(name);
        Platform::Dns::Answer answer;
        if (type != Platform::Dns::TypeSrv) {
            answer.status = Platform::Dns::Status::NoData;
            return answer;
        }
        answer.status = Platform::Dns::Status::Ok;
        Platform::Dns::Record preferred;
        preferred.type = Platform::Dns::TypeSrv;
        // An address in place of a host name, so that reaching the server takes no further lookup.
        preferred.target = "127.0.0.1";
        preferred.port = m_port;
        preferred.priority = 0;
        Platform::Dns::Record backup = preferred;
        backup.priority = 10;
        // Nothing is expected to listen on port 1: a client that tried the backup alone would
        // leave the controller's record empty.
        backup.port = 1;
        // The backup comes first on purpose. Taking the records in the order of the answer would
        // pick port 1; only ordering by priority, 0 before 10, leads to the controller.
        answer.records = {backup, preferred};
        return answer;
    }
    std::vector<std::string> asked;

private:
    std::uint16_t m_port;
};

TEST_F(DomainConnectionNamesTest, WithoutTheControllerSettingTheDomainsSrvRecordsNameIt)
{
    NoTlsController controller(NoTlsController::Answer::Refuse);
    // No "DC" value is written, which is what sends the connection to the resolver.
    WriteAccountBookKey({});
    SrvResolver resolver(controller.Port());
    // The resolver is passed by pointer and declared before the connection, so it outlives it.
    CDomainConnection connection(u"kelvo.invalid", &resolver);
    connection.Configure(u"alice", u"Pa55-never-on-the-wire");
    EXPECT_TRUE(Catch([&] { connection.Bind(); }));
    // The whole list is compared: a second lookup, or one under another name, fails the test.
    EXPECT_EQ(resolver.asked, std::vector<std::string>{"_ldap._tcp.kelvo.invalid"});
    // The preferred server was asked for TLS, and got no password.
    const std::string received = controller.Received();
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(received.find("Pa55-never-on-the-wire"), std::string::npos);
}

// Against the test run's directory domain.
class DirectoryServerConnectionTest : public Testing::TempStateRootTest {
protected:
    // Has to run before the connection is made. Without trustTestCa the "LdapCaFile" value is left
    // out, so nothing in the settings vouches for the test domain's certificate.
    void UseController(const Testing::SambaDomain& d, bool trustTestCa = true)
    {
        std::vector<std::pair<std::string, std::string>> values{{"DC", d.address}};
        if (trustTestCa)
            values.push_back({"LdapCaFile", d.caFile.string()});
        WriteAccountBookKey(values);
    }
};

TEST_F(DirectoryServerConnectionTest, BindsWithGoodCredentialsOrKerberosAndFailsOtherwiseWithoutThePassword)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    // Both variables stay set for every row, not just the Kerberos one. The rows with a bad
    // password therefore also show that a failed bind does not fall back on the ticket in the
    // cache.
    Testing::ScopedEnv krb5("KRB5_CONFIG", d.krb5Conf.string());
    Testing::ScopedEnv cache("KRB5CCNAME", "FILE:" + d.credentials.string());
    struct Case {
        const char* name;
        std::optional<std::string> user; // nothing: the process's own identity
        std::string password;
        bool trustTestCa;
        bool binds;
    };
    // The empty password has a row of its own because LDAP servers may accept a name without a
    // password as an anonymous bind, which must not count as success. The row with the untrusted
    // certificate uses the right password, so trust is all that can make it fail.
    const Case cases[] = {
        {"administrator's UPN", d.adminUser, d.adminPassword, true, true},
        {"plain name gets the domain", std::string("administrator"), d.adminPassword, true, true},
        {"wrong password", d.adminUser, "Wrong-" + d.adminPassword, true, false},
        {"empty password", d.adminUser, "", true, false},
        {"unknown user", std::string("nobody-here"), d.adminPassword, true, false},
        {"certificate not trusted", d.adminUser, d.adminPassword, false, false},
        {"Kerberos without an account", std::nullopt, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseController(d, c.trustTestCa);
        CDomainConnection connection(Utf8ToUtf16(d.dnsDomain));
        // For the Kerberos row Configure is not called at all; a connection without an account
        // binds as the process.
        if (c.user)
            connection.Configure(Utf8ToUtf16(*c.user), Utf8ToUtf16(c.password));
        auto failure = Catch([&] { connection.Bind(); });
        EXPECT_EQ(connection.Bound(), c.binds);
        if (c.binds) {
            EXPECT_FALSE(failure) << failure->text;
            // Reading the root entry shows that the bound connection can be used, beyond what
            // Bound reports.
            EXPECT_TRUE(connection.OpenObject(u"LDAP://rootDSE", false));
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->hr, Platform::E_FAIL);
        EXPECT_NE(failure->text.find("possibly user name or password is incorrect (error code:0x"), std::string::npos);
        // UserName gives the stored form, so for "nobody-here" the text must hold the name with
        // the domain added.
        EXPECT_NE(failure->text.find("user:" + Utf16ToUtf8(connection.UserName()) + ")"), std::string::npos)
            << failure->text;
        // An empty string is found at position 0 of any text, so the check would fail for the row
        // with the empty password.
        if (!c.password.empty())
            EXPECT_EQ(failure->text.find(c.password), std::string::npos);
    }
}

TEST_F(DirectoryServerConnectionTest, SidsAndSidHistoryFindTheirNamesAndPathsFollowTheRootingRules)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    UseController(d);
    CDomainConnection connection(Utf8ToUtf16(d.dnsDomain));
    // Bind is not called in this test: the first SID lookup has to open the connection by itself.
    connection.Configure(Utf8ToUtf16(d.adminUser), Utf8ToUtf16(d.adminPassword));

    struct SidCase {
        std::string sid;
        std::optional<std::string> dn;
    };
    // The second row's SID is one the account carries in its history and not as its own, and it
    // must still lead to the account. The last two find nothing: one has the domain's prefix with
    // a number no account holds, the other belongs to a different domain.
    const SidCase sids[] = {
        {d.domainSid + "-500", "CN=Administrator,CN=Users," + d.baseDn},
        {d.historicSidHistory, "CN=historic,CN=Users," + d.baseDn},
        {d.domainSid + "-987654", std::nullopt},
        {"S-1-5-21-1-2-3-4", std::nullopt},
    };
    for (const SidCase& c : sids) {
        SCOPED_TRACE(c.sid);
        std::u16string dn;
        EXPECT_EQ(connection.SidToDistinguishedName(Utf8ToUtf16(c.sid), &dn), c.dn.has_value());
        if (c.dn)
            EXPECT_EQ(Utf16ToUtf8(dn), *c.dn);
    }

    const std::string users = "CN=Users," + d.baseDn;
    // A server-less path is rooted at the domain; relative paths follow the root path.
    auto rooted = connection.OpenObject(Utf8ToUtf16("LDAP://" + users), false);
    ASSERT_TRUE(rooted);
    EXPECT_EQ(Utf16ToUtf8(rooted->Path()), "LDAP://" + d.dnsDomain + "/" + users);
    auto relative = connection.OpenRelativeObject(Utf8ToUtf16(users));
    EXPECT_EQ(Utf16ToUtf8(relative->Path()), "LDAP://" + d.dnsDomain + "/" + users);
    // A path naming a server goes to that server as it is.
    auto named = connection.OpenObject(Utf8ToUtf16("LDAP://" + d.address + "/" + users), false);
    ASSERT_TRUE(named);
    // The server stays the address that was given and is not replaced by the domain name.
    EXPECT_EQ(Utf16ToUtf8(named->Path()), "LDAP://" + d.address + "/" + users);

    // A missing object or an empty path is an empty result here, not an exception.
    // OpenObjectRequired below throws for the same missing object.
    EXPECT_FALSE(connection.OpenObject(Utf8ToUtf16("LDAP://CN=Nobody," + users), false));
    EXPECT_FALSE(connection.OpenObject(u"", false));
    auto failure = Catch([&] { connection.OpenObjectRequired(Utf8ToUtf16("LDAP://CN=Nobody," + users)); });
    ASSERT_TRUE(failure);
    // The text quotes the path as the caller gave it, without the domain that rooting would add.
    EXPECT_EQ(failure->text, "ActiveDirectory object not found: LDAP://CN=Nobody," + users);
}

} // namespace
} // namespace ProviderTests
