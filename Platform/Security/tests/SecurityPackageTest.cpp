// The sign-on package table, directory-account tokens, and how GSSAPI outcomes reach clients.
#include "Platform/Security/Error.h"
#include "Platform/Security/GssapiPackage.h"

#include <gssapi/gssapi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Platform;
using namespace Platform::Security;

// The spellings differ on purpose: the package is registered as "Example", looked up as "EXAMPLE"
// and removed as "example", so each step has to ignore case.
TEST(SecurityPackage, FoundByNameWithoutRegardToCaseAndRemovable)
{
    struct Dummy final : ISecurityCredentials {
        std::unique_ptr<ISecurityContext> NewContext() override { return nullptr; }
    };
    RegisterSecurityPackage("Example", [] { return std::make_shared<Dummy>(); });
    EXPECT_NE(AcquireInboundCredentials("EXAMPLE"), nullptr);
    // A null factory takes the entry out. The table outlives this test, so Dummy would otherwise
    // stay registered.
    RegisterSecurityPackage("example", nullptr);
    try {
        AcquireInboundCredentials("Example");
        ADD_FAILURE() << "a removed package is not found";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.Error(), SEC_E_SECPKG_NOT_FOUND);
    }
    // The product's packages are there from the start: without a key they may refuse, but
    // they are found.
    for (const char* name : {"Kerberos", "Negotiate"}) {
        // Success and refusal both pass, since the outcome depends on the keys this machine has;
        // the not-found status is what fails the test.
        try {
            AcquireInboundCredentials(name);
        } catch (const SecurityError& e) {
            EXPECT_NE(e.Error(), SEC_E_SECPKG_NOT_FOUND) << name;
        }
    }
}

TEST(SecurityPackage, GssapiOutcomesAsTheStatusesClientsKnow)
{
    struct Case {
        OM_uint32 major;
        HRESULT expected;
    } cases[] = {
        {GSS_S_DEFECTIVE_TOKEN, SEC_E_INVALID_TOKEN},
        {GSS_S_BAD_SIG, SEC_E_INVALID_TOKEN},
        {GSS_S_BAD_MECH, SEC_E_UNSUPPORTED_FUNCTION}, // NTLM inside SPNEGO
        {GSS_S_NO_CRED, SEC_E_NO_CREDENTIALS},
        {GSS_S_CREDENTIALS_EXPIRED, SEC_E_LOGON_DENIED},
        {GSS_S_DEFECTIVE_CREDENTIAL, SEC_E_LOGON_DENIED},
        {GSS_S_FAILURE, SEC_E_INTERNAL_ERROR},
    };
    // Hex makes a failing status readable, because GSSAPI keeps routine errors above bit 15:
    // GSS_S_FAILURE is 13 << 16, printed as d0000.
    for (const auto& c : cases) EXPECT_EQ(SecurityStatusOfGss(c.major), c.expected) << std::hex << c.major;
}

TEST(SecurityPackage, AKeytabOthersMayReadIsRefused)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array. It creates
    // the file with mode 0600; the chmod is what lets others read it.
    char path[] = "/tmp/keytab-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(path, 0644);
    SetAcceptorKeytab(path);
    try {
        AcquireInboundCredentials("Kerberos");
        ADD_FAILURE() << "refused";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.Error(), SEC_E_NO_CREDENTIALS);
    }
    // ADD_FAILURE, unlike FAIL, does not return, so a missing refusal still reaches this cleanup.
    SetAcceptorKeytab("");
    ::unlink(path);
}

TEST(Token, ADirectoryAccountHoldsItsSidAndGroups)
{
    const Sid user = Sid::Parse("S-1-5-21-1-2-3-1104");
    const Sid group = Sid::Parse("S-1-5-21-1-2-3-513");
    // The one group passed in also becomes the primary group; Everyone and Authenticated Users are
    // members without being listed.
    Token t = Token::ForAccount(user, {group});
    EXPECT_EQ(t.User(), user);
    EXPECT_EQ(t.PrimaryGroup(), group);
    EXPECT_TRUE(t.IsMember(group));
    EXPECT_TRUE(t.IsMember(WellKnown::Everyone()));
    EXPECT_TRUE(t.IsMember(WellKnown::AuthenticatedUsers()));
    EXPECT_FALSE(t.IsMember(WellKnown::Administrators()));
}

} // namespace
