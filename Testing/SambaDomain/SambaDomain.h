// A throw-away directory domain for the tests: Debian's samba-ad-dc provisioned offline
// into a fresh temporary directory, listening on the loopback address only (LDAP with
// StartTLS, LDAPS and Kerberos) at an address of 127/8 of its own, started and stopped by
// its process id. One domain serves
// a whole CTest run (SambaFixture.cmake); cases that change it use names of their own.
//
// What the domain holds besides the defaults, made before the server starts:
//   - the administrator's password: random for each run, kept in a 0600 file;
//   - no password rules (complexity, history, age), so cases can set any password;
//   - a test CA and a server certificate for the loopback address, the server's TLS;
//   - the user "historic" with one "sIDHistory" value, written with the relax control
//     (the server accepts and drops an LDAP modify of it), a member of the global group
//     "Night Shift", which is a member of the global group "Phone Operators";
//   - the service name ldap/<address> on the controller's account, a krb5.conf that
//     neither canonicalises nor reverse-resolves host names, and a credential cache
//     holding the administrator's ticket, for binds with the process's own Kerberos
//     identity.
//
// Where samba-ad-dc is not installed, starting fails in CI (the environment variable CI is
// set) and is recorded as skipped with the reason elsewhere; the cases then skip with it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace Testing {

struct SambaDomain {
    std::filesystem::path base; // the temporary directory of the domain
    std::string address;        // the loopback address the server listens on (127.x.y.z)
    std::string realm;          // KELVO.TEST
    std::string dnsDomain;      // kelvo.test
    std::string netbiosDomain;  // KELVO
    std::string baseDn;         // DC=kelvo,DC=test
    std::string domainSid;      // S-1-5-21-x-y-z
    std::string adminUser;      // administrator@kelvo.test
    std::string adminPassword;
    std::filesystem::path caFile;     // the test CA, the only issuer the server's certificate has
    std::filesystem::path krb5Conf;   // for KRB5_CONFIG
    std::filesystem::path credentials; // for KRB5CCNAME (FILE:...)
    // The pre-made accounts (see above) and the SID history value of "historic".
    std::string historicUser = "historic";
    std::string historicSidHistory;
    std::string innerGroup = "Night Shift";
    std::string outerGroup = "Phone Operators";
};

// Provisions and starts a domain and records it under stateDir, first stopping one an
// earlier run left recorded there. Throws std::runtime_error, with the server's output,
// when a step fails. Without samba-ad-dc: throws in CI, else records the reason and
// returns false.
bool StartSambaDomain(const std::filesystem::path& stateDir);

// Stops the recorded server, removes its directory and the record; nothing when none is
// recorded. Throws when the server does not stop in time.
void StopSambaDomain(const std::filesystem::path& stateDir);

// The fixture's domain for a test case, from the state directory the fixture gives the
// cases in KELVO_TEST_SAMBA. Nothing when there is none, with the reason in *whyNot.
std::optional<SambaDomain> FixtureSambaDomain(std::string* whyNot);

// True when the run is a CI run, where a missing server is a failure, never a skip.
bool RunningInCi();

} // namespace Testing

// In a test body or SetUp: binds `var` (a Testing::SambaDomain) to the fixture's domain,
// or ends the test: a failure in CI, a skip with the reason elsewhere.
#define KELVO_REQUIRE_SAMBA_DOMAIN(var)                                                     \
    std::string var##WhyNot;                                                                \
    std::optional<Testing::SambaDomain> var##Found = Testing::FixtureSambaDomain(&var##WhyNot); \
    if (!var##Found) {                                                                      \
        if (Testing::RunningInCi())                                                         \
            FAIL() << var##WhyNot;                                                          \
        GTEST_SKIP() << var##WhyNot;                                                        \
    }                                                                                       \
    const Testing::SambaDomain& var = *var##Found
