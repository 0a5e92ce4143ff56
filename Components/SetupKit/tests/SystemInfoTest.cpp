// The system facts: each source of the domain role and of the minimum password length, the
// one load per process seen through the helper's objects, and the four plain functions
// called from C.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/SetupKit/ComputerName.h"
#include "Components/SetupKit/SystemInfoCache.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/ScopedEnv.h"

#include <filesystem>
#include <fstream>

namespace KELvo::SetupKit::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;

// Sets up the two inputs of the system facts, directory settings in the registry and password
// policy files on disk, and checks what is derived from them. Some tests call the gathering
// functions directly and see each new set-up at once. Others go through the helper's objects or a
// separate program, where the facts are loaded once per process, so the set-up has to be written
// before the first load. The last test needs a real directory server, while the others use a
// domain whose port is closed.
void WriteDirectorySettings(const std::vector<std::pair<std::string, std::string>>& texts,
                            std::optional<std::uint32_t> role = std::nullopt)
{
    // Clears what an earlier call wrote. Without this a DomainRole of 0 would still be there for
    // the case that gives none, and the path that asks the domain would not be tested.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(AccountBook::kAccountBookKeyPath);
    Reg::Key key;
    // A failed assertion returns from this function only; the calling test goes on with its next
    // line.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(AccountBook::kAccountBookKeyPath, key),
              Reg::ERROR_SUCCESS);
    for (const auto& [name, value] : texts)
        ASSERT_EQ(key.SetString(name, value), Reg::ERROR_SUCCESS);
    // With no role given the value stays absent, which is different from writing 0: absent means
    // the domain itself has to be asked.
    if (role)
        ASSERT_EQ(key.SetDword("DomainRole", *role), Reg::ERROR_SUCCESS);
}

// Creates the missing folders first and replaces an existing file whole, so a test can write the
// same path again with a new value.
void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A domain nobody answers for: its controller's port is closed, and so is the name's.
const std::vector<std::pair<std::string, std::string>> kSilentDomain = {{"DnsDomainName", "localhost"},
                                                                       {"DC", "127.0.0.1:9"}};

class SystemInfoTest : public SetupKitTest {};

TEST_F(SystemInfoTest, DomainRoleFromTheSettingOrFromADomainThatDoesNotAnswer)
{
    struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> texts;
        // Values 0 to 2 are taken as the role without an answer from the domain. 7 is treated like
        // an absent value, so the silent domain decides and the result is no role.
        std::optional<std::uint32_t> role;
        std::int32_t expected;
    } cases[] = {
        {"the setting names a controller", kSilentDomain, 2u, DOMAIN_ROLE_CONTROLLER},
        {"the setting names a member", kSilentDomain, 1u, DOMAIN_ROLE_MEMBER},
        {"the setting says none", kSilentDomain, 0u, DOMAIN_ROLE_NONE},
        {"a domain that does not answer", kSilentDomain, std::nullopt, DOMAIN_ROLE_NONE},
        {"a setting out of range is no setting", kSilentDomain, 7u, DOMAIN_ROLE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDirectorySettings(c.texts, c.role);
        // Gathered anew for each case: the expected role changes from case to case within one
        // process, which a result kept from the first call could not follow.
        const SystemFacts facts = GatherSystemFacts();
        EXPECT_EQ(facts.domainRole, c.expected);
        EXPECT_EQ(facts.osType, OS_TYPE_W2K_SERVER);
        EXPECT_EQ(facts.computerName, ComputerName());
        EXPECT_EQ(facts.localDomainName, ComputerName());
        EXPECT_EQ(facts.localDomainSid, u"S-1-22-1");
    }
    const std::u16string name = ComputerName();
    EXPECT_FALSE(name.empty());
    // 15 characters is the limit of a NetBIOS computer name; together with the checks below this
    // wants a short upper-case name and not a dotted host name.
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find(u'.'), std::u16string::npos);
    for (char16_t c : name)
        EXPECT_FALSE(c >= u'a' && c <= u'z');
}

TEST_F(SystemInfoTest, MinimumPasswordLengthFromEachSource)
{
    // The reader takes the root to search as an argument, so these cases use a folder of their own
    // and never see the policy files of the machine.
    const auto root = Root() / "minlen";
    struct {
        const char* what;
        // Files are written in the order listed, which need not be the order they are read in. In
        // the folder case 20-site.conf is written before 10-base.conf, yet 14 must win over 11
        // because names are taken in sorted order and the last value counts. The .txt file's 30
        // must be ignored.
        std::vector<std::pair<std::string, std::string>> files;
        // 6 is the result when no source gives a usable number. Where both sources do, pwquality
        // wins: 9 over the 8 of pam_unix, with the commented-out 20 skipped and the blanks around
        // the value ignored.
        std::int32_t expected;
    } cases[] = {
        {"nothing says", {}, 6},
        {"pam_unix", {{"etc/pam.d/common-password",
                       "# here\npassword [success=1 default=ignore] pam_unix.so obscure yescrypt minlen=8\n"}}, 8},
        {"another module's minlen is not pam_unix's",
         {{"etc/pam.d/common-password", "password requisite pam_other.so minlen=12\npassword required pam_unix.so\n"}},
         6},
        {"pwquality before pam_unix",
         {{"etc/pam.d/common-password", "password required pam_unix.so minlen=8\n"},
          {"etc/security/pwquality.conf", "# minlen = 20\n  minlen = 9  \n"}}, 9},
        {"the folder's files after the file, in order",
         {{"etc/security/pwquality.conf", "minlen = 9\n"},
          {"etc/security/pwquality.conf.d/20-site.conf", "minlen=14\n"},
          {"etc/security/pwquality.conf.d/10-base.conf", "minlen=11\n"},
          {"etc/security/pwquality.conf.d/30-notes.txt", "minlen=30\n"}}, 14},
        {"a value that is no number is none", {{"etc/security/pwquality.conf", "minlen = ten\n"}}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty root; otherwise a pwquality.conf left by an earlier case
        // would override the pam_unix value under test.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const auto& [path, text] : c.files)
            WriteFile(root / path, text);
        EXPECT_EQ(ReadMinPasswordLength(root), c.expected);
    }
}

TEST_F(SystemInfoTest, OneLoadPerProcessSeenByEveryObject)
{
    // Role and length must both be in place before the first get_SystemInfo below, because that
    // call fixes them for the rest of the process.
    WriteDirectorySettings(kSilentDomain, 2u);
    WriteFile(Root() / "etc/security/pwquality.conf", "minlen = 10\n");
    auto helper = Helper();
    EXPECT_EQ(helper->get_SystemInfo(nullptr), Platform::E_INVALIDARG);
    ComPtr<ISystemInfo> first, second;
    ASSERT_EQ(helper->get_SystemInfo(first.Put()), Platform::S_OK);
    // Whatever changes afterwards, the process keeps what it read first.
    WriteDirectorySettings(kSilentDomain, 0u);
    WriteFile(Root() / "etc/security/pwquality.conf", "minlen = 3\n");
    // Asks through a new helper object, so equal answers show that the facts belong to the process
    // and not to one helper.
    ASSERT_EQ(Helper()->get_SystemInfo(second.Put()), Platform::S_OK);
    for (ISystemInfo* info : {first.Get(), second.Get()}) {
        Bstr name, sid, domain;
        // The starting values of os, role and minlen all differ from the expected ones, so a
        // getter that returned S_OK without writing its result would be caught.
        _OS_TYPE os = OS_TYPE_W2K_WORKSTATION;
        _DOMAIN_ROLE role = DOMAIN_ROLE_NONE;
        std::int32_t minlen = 0;
        EXPECT_EQ(info->get_ComputerName(&name), Platform::S_OK);
        EXPECT_EQ(info->get_OSType(&os), Platform::S_OK);
        EXPECT_EQ(info->get_DomainRole(&role), Platform::S_OK);
        EXPECT_EQ(info->get_LocalDomainSid(&sid), Platform::S_OK);
        EXPECT_EQ(info->get_LocalDomainName(&domain), Platform::S_OK);
        EXPECT_EQ(info->get_MinPasswordLength(&minlen), Platform::S_OK);
        EXPECT_EQ(std::u16string(name.View()), ComputerName());
        EXPECT_EQ(os, OS_TYPE_W2K_SERVER);
        EXPECT_EQ(role, DOMAIN_ROLE_CONTROLLER);
        EXPECT_EQ(sid.Utf8(), "S-1-22-1");
        EXPECT_EQ(std::u16string(domain.View()), ComputerName());
        // 10 comes from the first file; a second load would have given 3 here and role 0 above.
        EXPECT_EQ(minlen, 10);
    }
    // The directory check with the process's own identity fails where no domain answers.
    EXPECT_EQ(first->TestADConnection(), Platform::E_FAIL);
    EXPECT_NE(Testing::ErrorDescription().find("Error binding to the domain controller"), std::string::npos)
        << Testing::ErrorDescription();
}

TEST_F(SystemInfoTest, ThePlainFunctionsCalledFromC)
{
    WriteDirectorySettings(kSilentDomain, 2u);
    WriteFile(Root() / "etc/security/pwquality.conf", "minlen = 12\n");
    // The probe runs as a process of its own and so does its own first load. It sees the 2 and the
    // 12 written just above, whatever this process has already kept.
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_SETUPKIT_EXPORTS_PROBE, {KELVO_SETUPKIT_MODULE});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The role is 2 although the connection check gives 0: a role taken from the setting does not
    // depend on the domain answering.
    EXPECT_EQ(run.out, "CheckADConnection=0\nGetComputerDomainRole=2\nGetMinPasswordLength=12\nGetLocalDomainName=" +
                           Bstr(ComputerName()).Utf8() + "\n");
}

class DirectoryServerSystemInfoTest : public SetupKitTest {};

TEST_F(DirectoryServerSystemInfoTest, AMemberWhenTheDomainAnswersTheProcesssKerberosIdentity)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    // Both variables stay set until the end of the test, because the check made here and the
    // probe's later one need the same Kerberos configuration and credentials.
    Testing::ScopedEnv krb5("KRB5_CONFIG", d.krb5Conf.string());
    Testing::ScopedEnv cache("KRB5CCNAME", "FILE:" + d.credentials.string());
    // No role is passed, so the member result can only come from the domain's answer.
    WriteDirectorySettings({{"DnsDomainName", d.dnsDomain}, {"DC", d.address}, {"LdapCaFile", d.caFile.string()}});
    EXPECT_EQ(GatherSystemFacts().domainRole, DOMAIN_ROLE_MEMBER);
    // The same domain checked from C, with the process's identity.
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_SETUPKIT_EXPORTS_PROBE, {KELVO_SETUPKIT_MODULE});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The comparison stops before the password length, since this test writes no policy file to
    // fix that value.
    EXPECT_EQ(run.out.substr(0, run.out.find("GetMinPasswordLength")),
              "CheckADConnection=1\nGetComputerDomainRole=1\n");
}

} // namespace
} // namespace KELvo::SetupKit::Tests
