// The directory's settings and start-up rules: the "DirectoryMode" values, value types,
// cache time-outs, the machine facts, the directory's private data, the SID classes and
// the credentials read in AD mode (without any secret reaching an error or the event log).
#include "ProviderTestSupport.h"

#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Platform/Base/StateRoot.h"
#include "Testing/TempStateRoot.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace ProviderTests {
namespace {

// The bytes are read unchanged, nulls included. A file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsTest : public Testing::TempStateRootTest {
protected:
    // Identities and roles are the same for each test here. The AccountBook key is left to the
    // tests, because its values are what they vary.
    void SetUp() override { WriteIdentitiesAndRoles(); }

    // The start-up's result: the mode, or the error's HRESULT and description.
    struct StartResult {
        // Empty exactly when the start-up threw a ComError; hr and description are filled in that
        // case alone.
        std::optional<DirectoryMode> mode;
        HRESULT hr = 0;
        std::string description;
    };
    // Each call without an argument gets a fresh machine. A test that wants to look at the
    // environment afterwards passes its own and keeps it.
    StartResult Start(std::shared_ptr<CFakeEnvironment> environment = std::make_shared<CFakeEnvironment>())
    {
        try {
            CDirectoryInfoPtr directory(new CDirectoryInfo(environment));
            // The mode is read while the directory exists; it is released on return, so the result
            // does not keep a namespace alive.
            return {directory->Mode(), 0, {}};
        } catch (const Platform::ComError& e) {
            return {std::nullopt, e.Error(), e.Description().Utf8()};
        }
    }
};

struct ModeCase {
    const char* name;
    std::optional<std::string> value; // nothing: the key is missing
    std::optional<DirectoryMode> mode;
    // The text expected twice on failure: inside the brackets of the description and as the single
    // insert of the event.
    const char* insert;
};

TEST_F(SettingsTest, DirectoryModeValuesAreReadWithoutRegardToCaseAndOthersFailWithAnEvent)
{
    // Case is ignored but blanks are not trimmed, so "AD " fails and is reported with its blank.
    // An empty value and a missing key are reported alike, as "is empty".
    const ModeCase cases[] = {
        {"lower-case ad", "ad", kModeAD, ""},
        {"upper-case standalone", "STANDALONE", kModeStandalone, ""},
        {"mixed case", "Standalone", kModeStandalone, ""},
        {"domain is not a stored mode", "Domain", std::nullopt, "Domain"},
        {"trailing blank", "AD ", std::nullopt, "AD "},
        {"empty text", "", std::nullopt, "is empty"},
        {"missing key", std::nullopt, std::nullopt, "is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a value has to delete the key, because the case before it left one
        // behind.
        if (c.value)
            WriteAccountBookKey({{"DirectoryMode", *c.value}});
        else
            Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kAccountBookKeyPath);
        // Made anew for each case and after the settings are written, so it holds the events of
        // this one start.
        EventCapture events;
        const StartResult result = Start();
        EXPECT_EQ(result.mode, c.mode);
        const auto logged = events.WithId(0xC0040502);
        // A good mode must leave no such event; the checks below are for the cases that fail.
        if (c.mode) {
            EXPECT_TRUE(logged.empty());
            continue;
        }
        EXPECT_EQ(result.hr, Platform::E_FAIL);
        // For the value "Domain" this is "Directory mode not set or set incorrectly (Domain)".
        EXPECT_EQ(result.description, std::string("Directory mode not set or set incorrectly (") + c.insert + ")");
        // ASSERT, because the lines below index the first entry. Exactly one also rules out a
        // failure that is reported twice.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].type, Platform::EventLog::EventType::Error);
        EXPECT_EQ(logged[0].category, 0);
        EXPECT_EQ(logged[0].inserts, std::vector<std::string>{c.insert});
    }
}

TEST_F(SettingsTest, StringValuesOfOtherTypesOrTooLongCountAsMissing)
{
    // Gives the code units as they lie in memory and adds no terminator; the cases append their
    // own. "AD" with its null makes 6 bytes, without it 4.
    auto bytes16 = [](std::u16string text) {
        return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         reinterpret_cast<const std::uint8_t*>(text.data() + text.size()));
    };
    struct Case {
        const char* name;
        Reg::DWORD type;
        std::vector<std::uint8_t> bytes;
        // Nothing means that ReadString must treat the value as missing, though the key does hold
        // one under that name.
        std::optional<std::u16string> read;
    } cases[] = {
        {"REG_SZ", Reg::REG_SZ, bytes16(std::u16string(u"AD") + u'\0'), u"AD"},
        {"REG_EXPAND_SZ is not expanded", Reg::REG_EXPAND_SZ, bytes16(std::u16string(u"%X%") + u'\0'), u"%X%"},
        {"REG_MULTI_SZ gives its first string", Reg::REG_MULTI_SZ,
         bytes16(std::u16string(u"AD") + u'\0' + u"Standalone" + u'\0' + u'\0'), u"AD"},
        {"REG_MULTI_SZ without its final null", Reg::REG_MULTI_SZ, bytes16(std::u16string(u"AD") + u'\0'), std::nullopt},
        {"REG_SZ without terminator", Reg::REG_SZ, bytes16(u"AD"), std::nullopt},
        {"odd length", Reg::REG_SZ, {'A', 0, 0}, std::nullopt},
        {"255 characters fit", Reg::REG_SZ, bytes16(std::u16string(255, u'x') + u'\0'), std::u16string(255, u'x')},
        {"256 characters do not", Reg::REG_SZ, bytes16(std::u16string(256, u'x') + u'\0'), std::nullopt},
        {"REG_DWORD", Reg::REG_DWORD, {3, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAccountBookKey({});
        // SetValue takes type and bytes separately, so a case can store text that lacks its null
        // or has an odd length such as 3 bytes.
        ASSERT_EQ(AccountBookKey().SetValue("DirectoryMode", c.type, c.bytes), Reg::ERROR_SUCCESS);
        // The limit counts characters without the null: 255 and a null are read, 256 and a null
        // are not. The value is then dropped whole, not cut short.
        EXPECT_EQ(CDirectorySettings().ReadString("DirectoryMode"), c.read);
    }
}

TEST_F(SettingsTest, CacheTimeoutsAreClampedAndTakeOnlyDwords)
{
    struct Case {
        const char* name;
        std::function<void(const Reg::Key&)> write;
        bool controller;
        // Local first, then domain. Values from 1 to 29999 are raised to 30000, but 0 is exempt
        // from that lower bound because it has a meaning of its own.
        CacheTimeouts expected;
    } cases[] = {
        {"defaults", [](const Reg::Key&) {}, false, {600000, 600000}},
        {"1000 acts as 30000", [](const Reg::Key& k) { k.SetDword("LocalCacheTimeout", 1000); }, false, {30000, 600000}},
        {"1 acts as 30000", [](const Reg::Key& k) { k.SetDword("DomainCacheTimeout", 1); }, false, {600000, 30000}},
        {"29999 acts as 30000", [](const Reg::Key& k) { k.SetDword("LocalCacheTimeout", 29999); }, false, {30000, 600000}},
        {"30000 stays", [](const Reg::Key& k) { k.SetDword("LocalCacheTimeout", 30000); }, false, {30000, 600000}},
        {"0 keeps for ever", [](const Reg::Key& k) { k.SetDword("LocalCacheTimeout", 0); }, false, {0, 600000}},
        {"a string is ignored", [](const Reg::Key& k) { k.SetString("LocalCacheTimeout", "60000"); }, false,
         {600000, 600000}},
        {"a controller keeps local entries for ever",
         [](const Reg::Key& k) { k.SetDword("LocalCacheTimeout", 45000); }, true, {0, 600000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAccountBookKey({});
        c.write(AccountBookKey());
        // Whether the machine is a controller comes in as an argument. It overrides the local
        // time-out alone: 45000 becomes 0 while the domain value keeps its default.
        const CacheTimeouts read = ReadCacheTimeouts(CDirectorySettings(), c.controller);
        // Both values are checked in each case, so a setting that changed the wrong one would
        // show.
        EXPECT_EQ(read.local, c.expected.local);
        EXPECT_EQ(read.domain, c.expected.domain);
    }
}

TEST_F(SettingsTest, AccessChecksAreDisabledOnlyByANonZeroDword)
{
    struct Case {
        const char* name;
        std::function<void(const Reg::Key&)> write;
        // The string "1" must leave the checks on: a value of the wrong type counts as not set,
        // and not set means that access is checked.
        bool disabled;
    } cases[] = {
        {"missing", [](const Reg::Key&) {}, false},
        {"dword 1", [](const Reg::Key& k) { k.SetDword("DisableAccessChecks", 1); }, true},
        {"dword 0", [](const Reg::Key& k) { k.SetDword("DisableAccessChecks", 0); }, false},
        {"string 1", [](const Reg::Key& k) { k.SetString("DisableAccessChecks", "1"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAccountBookKey({});
        c.write(AccountBookKey());
        EXPECT_EQ(AccessChecksDisabled(CDirectorySettings()), c.disabled);
    }
}

TEST_F(SettingsTest, SystemFactsComeFromTheHostNameUnlessTheSettingsSayOtherwise)
{
    struct Case {
        const char* name;
        const char16_t* host;
        std::vector<std::pair<std::string, std::string>> strings;
        // Nothing means that no DomainRole is written. The role then follows from the domain:
        // "pbx.corp.local" gives corp.local and a member, "pbx" gives no domain and no role.
        std::optional<std::uint32_t> role;
        const char16_t* domain;
        DomainRole expectedRole;
    } cases[] = {
        {"full name gives the domain", u"pbx.corp.local", {}, std::nullopt, u"corp.local", kRoleMember},
        {"short name: no domain", u"pbx", {}, std::nullopt, u"", kRoleNone},
        {"the setting names the domain", u"pbx", {{"DnsDomainName", "example.org"}}, std::nullopt, u"example.org",
         kRoleMember},
        {"a controller", u"dc1.corp.local", {}, 2, u"corp.local", kRoleController},
        {"no domain by setting", u"pbx.corp.local", {}, 0, u"corp.local", kRoleNone},
        {"an unknown role counts as none given", u"pbx.corp.local", {}, 7, u"corp.local", kRoleMember},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAccountBookKey(c.strings);
        // Has to follow WriteAccountBookKey, which deletes the key first and writes strings only.
        if (c.role)
            AccountBookKey().SetDword("DomainRole", *c.role);
        // The host name is passed in, so the result does not depend on the machine that runs the
        // test. Role 0 takes the role away but leaves the domain name, and 7 falls back to the
        // rule for no role.
        const SystemFacts facts = ReadSystemFacts(CDirectorySettings(), c.host);
        EXPECT_EQ(facts.hostName, c.host);
        EXPECT_EQ(facts.dnsDomain, c.domain);
        EXPECT_EQ(facts.role, c.expectedRole);
        EXPECT_EQ(facts.IsDomainController(), c.expectedRole == kRoleController);
    }
    // This one asks the real machine, whose name the test cannot know, so it checks no more than
    // that there is one.
    EXPECT_FALSE(FullyQualifiedHostName().empty());
}

TEST_F(SettingsTest, StandaloneOnADomainControllerFailsWithoutAnEvent)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    auto environment = std::make_shared<CFakeEnvironment>();
    // Set before Start, because the role is looked at while the directory is being constructed.
    environment->facts.role = kRoleController;
    EventCapture events;
    const StartResult result = Start(environment);
    EXPECT_EQ(result.hr, Platform::E_FAIL);
    EXPECT_EQ(result.description, "Cannot set standalone mode on domain controller");
    EXPECT_TRUE(events.WithId(0xC0040503).empty());
    // The environment is held here, so its counter can still be read after the constructor threw;
    // no namespace may be left.
    EXPECT_EQ(environment->alive.load(), 0);
}

TEST_F(SettingsTest, ClassifySidAndTheAccountDomainTest)
{
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    // The fake machine's account domain is S-1-5-21-100-200-300, and the cases below are built
    // around it.
    CDirectoryInfoPtr directory(new CDirectoryInfo(std::make_shared<CFakeEnvironment>()));
    struct Case {
        const char16_t* sid;
        // An account of the domain has exactly one number after the domain's own. The domain SID
        // by itself and the one with two more numbers, 1000-1, both count as another domain's.
        int sidClass;
    } cases[] = {
        {u"S-1-1-0", kSidWorld},
        {u"S-1-5-32-544", kSidBuiltIn},
        {u"S-1-5-18", kSidBuiltIn},
        {u"S-1-5-21-100-200-300-1000", kSidAccountDomain},
        {u"S-1-5-21-100-200-300-500", kSidAccountDomain},
        {u"S-1-5-21-7-8-9-1105", kSidOtherDomain},
        {u"S-1-5-21-100-200-300-1000-1", kSidOtherDomain},
        {u"S-1-5-21-100-200-300", kSidOtherDomain},
        {u"S-1-3-0", kSidOtherAuthority},
        {u"S-1-22-1-1000", kSidOtherAuthority},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.sid));
        EXPECT_EQ(directory->ClassifySid(std::u16string_view(c.sid)), c.sidClass);
    }
    try {
        // Takes the overload for a Sid object, here one of authority 5 with no sub-authority at
        // all. There is no first number to class it by, so the call must throw.
        directory->ClassifySid(Platform::Security::Sid(5, {}));
        ADD_FAILURE() << "an NT SID without sub-authorities was classed";
    } catch (const Platform::ComError& e) {
        // The description is compared word for word, so a new wording of that check needs a new
        // text here.
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - pRid0 != NULL");
    }
    try {
        // Takes the overload for text, which has to turn the string into a SID before it can class
        // it.
        directory->ClassifySid(std::u16string_view(u"not a SID"));
        ADD_FAILURE() << "a text that is no SID was classed";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)");
    }
}

// The private data of the directory.
class SecretTest : public Testing::TempStateRootTest {};

TEST_F(SecretTest, StoredInA0600FileWithItsNullCharacterAndReadBackWithIt)
{
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(u"s3cr\u00e9t"));
    // The key name itself is the file name, which is why the names tested further down matter.
    const auto path = PrivateDataFolder() / "L$KELvoADPassword";
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The owner may read and write, nobody else may do anything. The folder is held to the same
    // rule below: no bits for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(PrivateDataFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Six characters and the null, two bytes each with the low byte first, make 14. The literal is
    // split after the first \0 because "\03" would be read as one octal character, and the length
    // is given because the text contains nulls.
    EXPECT_EQ(FileBytes(path), std::string("s\0""3\0c\0r\0\xe9\0t\0\0\0", 14));

    Bstr read;
    RetrieveLsaPrivateData(Bstr(kDirectoryPasswordKey), &read);
    // The null is part of what was stored, so it is counted: 6 + 1.
    EXPECT_EQ(read.Length(), 7u);
    EXPECT_EQ(read.View(), std::u16string_view(u"s3cr\u00e9t\0", 7));

    // Storing again replaces the file whole. With no text just the null is left: two bytes in the
    // file, one character when read back.
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr());
    EXPECT_EQ(FileBytes(path), std::string(2, '\0'));
    RetrieveLsaPrivateData(Bstr(kDirectoryPasswordKey), &read);
    EXPECT_EQ(read.View(), std::u16string_view(u"\0", 1));
}

TEST_F(SecretTest, BadKeyNamesAreRefusedBeforeAnythingIsTouched)
{
    // The key becomes a file name, so an empty one, "..", or one with a slash would name something
    // other than a file in the folder.
    for (const Bstr& key : {Bstr(), Bstr(u""), Bstr(u".."), Bstr(u"../escape"), Bstr(u"a/b")}) {
        SCOPED_TRACE(key.Utf8());
        try {
            StoreLsaPrivateData(key, Bstr(u"x"));
            ADD_FAILURE() << "stored";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
        }
        Bstr out;
        try {
            RetrieveLsaPrivateData(key, &out);
            ADD_FAILURE() << "read";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
        }
    }
    // The folder itself is not there either, so the name has to be checked before anything is
    // created.
    EXPECT_FALSE(std::filesystem::exists(PrivateDataFolder()));
    EXPECT_FALSE(std::filesystem::exists(Platform::StateDir() / "escape"));
    try {
        // The key is good but was never stored. The error is still the one for a bad argument, so
        // the pointer is checked before the file is looked for.
        RetrieveLsaPrivateData(Bstr(kDirectoryPasswordKey), nullptr);
        ADD_FAILURE() << "no out";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
    }
}

TEST_F(SecretTest, AKeyNeverStoredFailsWithFileNotFound)
{
    // Starts with a text so that the last check can show that a failed read empties it and does
    // not leave an old value for the caller to use.
    Bstr out(u"old");
    try {
        RetrieveLsaPrivateData(Bstr(kDirectoryPasswordKey), &out);
        ADD_FAILURE() << "read";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::HRESULT_FROM_WIN32(Platform::Win32Errors::ERROR_FILE_NOT_FOUND));
    }
    EXPECT_TRUE(out.View().empty());
}

// AD mode reads the directory account and its password.
class CredentialsTest : public SettingsTest {};

TEST_F(CredentialsTest, AnAccountWithoutStoredPasswordFailsStartUp)
{
    WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", "svc-kelvo"}});
    // No password is stored in this test, so the error of the missing file has to come out of the
    // constructor unchanged.
    const StartResult result = Start();
    EXPECT_EQ(result.hr, Platform::HRESULT_FROM_WIN32(Platform::Win32Errors::ERROR_FILE_NOT_FOUND));
}

TEST_F(CredentialsTest, AccountNamesGetTheDnsDomainUnlessTheyCarryOne)
{
    // Stored once for the three cases; the test above shows that a named account without it fails
    // the start.
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(u"pw"));
    struct Case {
        const char* account; // empty: not set
        const char16_t* bound;
    } cases[] = {
        {"", u""},
        {"svc-kelvo", u"svc-kelvo@corp.local"},
        {"svc-kelvo@other.example", u"svc-kelvo@other.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", c.account}});
        CDirectoryInfoPtr directory(new CDirectoryInfo(std::make_shared<CFakeEnvironment>()));
        EXPECT_EQ(directory->Mode(), kModeAD);
        EXPECT_EQ(directory->DomainUserName(), c.bound);
    }
}

TEST_F(CredentialsTest, NoSecretReachesAnErrorOrTheEventLogAfterAFailingRun)
{
    const std::u16string secret = u"Tr0ub4dor&3-never-shown";
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(secret));
    WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", "svc-kelvo"}});
    // Kept by the test, because the namespace counter is read after the failed start.
    auto environment = std::make_shared<CFakeEnvironment>();
    // The start-up fails after the credentials were read.
    environment->seedDirectory = [](CFakeNamespace&) {
        KELvo::ThrowComErrorDescription(Platform::E_FAIL, std::string_view("the directory cannot be reached"));
    };
    EventCapture events;
    const StartResult result = Start(environment);
    EXPECT_EQ(result.hr, Platform::E_FAIL);
    const std::string needle = Platform::Utf16ToUtf8(secret);
    EXPECT_EQ(result.description.find(needle), std::string::npos);
    // Goes through the captured events of every source and id, since a secret must not turn up in
    // another component's entry either. The text and the inserts are searched separately.
    for (const auto& entry : events.Entries()) {
        EXPECT_EQ(entry.text.find(needle), std::string::npos);
        for (const auto& insert : entry.inserts)
            EXPECT_EQ(insert.find(needle), std::string::npos);
    }
    // The log file is searched too, in case something is written there that the captured entries
    // do not show.
    EXPECT_EQ(FileBytes(Platform::EventLog::EventLogPath()).find(needle), std::string::npos);
    // The seed threw after its namespace was made, so 0 shows that this one and the local one were
    // both destroyed.
    EXPECT_EQ(environment->alive.load(), 0);
}

} // namespace
} // namespace ProviderTests
