// What a phone's request does to its record and which file it gets: the provisioning side
// over the provisioning test data. The table of a phone's states runs with the user locator
// as the server takes it (created by class id) over a configuration store seeded with the
// base configuration and the directory's users; the cases that need no user, or a locator
// failing in ways a store cannot make it fail, run with the test's in-memory locator.
#include "Components/Locus/LocationManager.h"
#include "Components/Locus/tests/LocatorStoreTest.h"
#include "Components/PhoneConfiguration/PhoneFeeder/ProvisioningRequests.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <functional>
#include <regex>
#include <unistd.h>

namespace KELvo::Tests {
namespace {

const char* kMac = "001122aabbcc";
const char* kFile = "001122aabbcc.cfg";
const char* kPhone = "10.1.2.3";

// The request's result and, when served, the bytes of the file.
struct Answer {
    int rc = -1;
    std::string bytes;
};
Answer Request(const std::string& name, std::size_t recordLimit = kMaxUnassignedDeviceRecords)
{
    ProvisioningResolver resolver(recordLimit);
    Answer answer;
    int fd = -1;
    answer.rc = resolver.Resolve(name, kPhone, fd);
    if (fd >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.bytes.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return answer;
}

std::vector<std::string> DeviceKeys()
{
    std::vector<std::string> keys;
    CProvisioning::GetInstance()->Store().ListDeviceKeys(keys);
    return keys;
}

std::string Value(const std::string& key, const char* name)
{
    std::string text;
    if (ProvisioningInstallation::Key("devices\\" + key).QueryString(name, text) != 0) return "<none>";
    return text;
}

// The phone of kMac registered with the base model, its first line's user named so.
std::string Register(const std::string& userName, const std::string& extension = "201")
{
    EXPECT_EQ(CProvisioning::GetInstance()->ProvisionDevice(kMac, extension, "base", "a b", "", 0, userName, "r1"),
              Platform::S_OK);
    std::string key;
    EXPECT_TRUE(CProvisioning::GetInstance()->Store().FindDeviceByMac(kMac, key));
    return key;
}

class ProvisioningRequestTest : public ProvisioningTest {
protected:
    void TearDown() override
    {
        ReleaseLocationManager();
        ProvisioningTest::TearDown();
    }

    Testing::FakeLocator locator;
};

// ---- The user locator over a seeded store ----------------------------------------------

// The store the locator class reads while a case has it registered.
IConfiguration* g_locatorStore = nullptr;

Platform::HRESULT CreateStoreLocator(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    Platform::ComPtr<ILocationManager> locator;
    if (const Platform::HRESULT hr = Locus::CreateLocationManager(g_locatorStore, nullptr, locator.Put()); Platform::FAILED(hr))
        return hr;
    return locator->QueryInterface(riid, ppv);
}

// Alice and Bob are users of the configuration; the provisioning installation lies under the
// store's state root. LocationManager, created by class id as the server creates it, is the
// locator over that store (the server's process reaches the same locator through its proxy).
class ProvisioningLocatorTest : public Locus::Tests::LocatorStoreTest, public ProvisioningInstallation {
public:
    using ProvisioningInstallation::Devices;
    using ProvisioningInstallation::Provisioning;
    using ProvisioningInstallation::Start;

protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocatorStoreTest::SetUp());
        alice_ = ImportUser(SettingsStore::Tests::kAliceId);
        bob_ = ImportUser(SettingsStore::Tests::kBobId);
        ASSERT_TRUE(alice_ && bob_);
        ASSERT_NO_FATAL_FAILURE(Commit());
        ASSERT_NO_FATAL_FAILURE(Install(Platform::StateRoot()));
        flaky_ = Locus::Tests::CFlakyConfiguration::Make(Configuration(), true);
        g_locatorStore = flaky_.Get();
        auto factory = Platform::MakeClassFactory(&CreateStoreLocator, Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_LocationManager, factory.Get(), Platform::CLSCTX_ALL,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        ReleaseLocationManager();
        CProvisioning::Terminate();
        Platform::CoRevokeClassObject(cookie_);
        g_locatorStore = nullptr;
        flaky_ = nullptr;
        alice_ = bob_ = nullptr;
        LocatorStoreTest::TearDown();
    }

public:
    // The user's number, committed.
    void Number(ICtkUser* user, const char16_t* number)
    {
        ASSERT_EQ(user->put_DialableAddress(Platform::Bstr(number)), Platform::S_OK)
            << Locus::Tests::ErrorDescription().Utf8();
        ASSERT_NO_FATAL_FAILURE(Commit());
    }

    Platform::ComPtr<ICtkUser> alice_, bob_;
    Platform::ComPtr<Locus::Tests::CFlakyConfiguration> flaky_;

private:
    Platform::DWORD cookie_ = 0;
};
KELVO_LOCATOR_STORE_CASES(ProvisioningLocatorTest);

TEST_P(ProvisioningLocatorTest, PhonesAreRecordedAndServedByTheirState)
{
    struct Case {
        const char* what;
        std::function<void(ProvisioningLocatorTest&)> before;
        const char* name;
        int rc;
        std::function<void(ProvisioningLocatorTest&, const Answer&)> after;
    };
    const std::regex time(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)");
    const Case cases[] = {
        {"a new phone gets one record under a braced GUID and is refused", nullptr, kFile, 1,
         [&](ProvisioningLocatorTest&, const Answer&) {
             const auto keys = DeviceKeys();
             ASSERT_EQ(keys.size(), 1u);
             EXPECT_TRUE(std::regex_match(keys[0], std::regex(R"(\{[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\})")))
                 << keys[0];
             EXPECT_EQ(Value(keys[0], "{mac}"), kMac);
             EXPECT_EQ(Value(keys[0], "NetAddress"), kPhone);
             EXPECT_EQ(Value(keys[0], "RequestedFile"), kFile);
             EXPECT_TRUE(std::regex_match(Value(keys[0], "LastTimeRequest"), time)) << Value(keys[0], "LastTimeRequest");
             EXPECT_EQ(Value(keys[0], "ModelID"), "<none>");
             // Asking again finds that record: refused again, no second record.
             EXPECT_EQ(Request(kFile).rc, 1);
             EXPECT_EQ(DeviceKeys(), keys);
         }},
        {"a record whose {mac} is in upper case is never found",
         [](ProvisioningLocatorTest&) {
             Key("devices\\{UPPER}").SetString("{mac}", "001122AABBCC");
             Key("devices\\{UPPER}").SetString("ModelID", "base");
         },
         kFile, 1,
         [](ProvisioningLocatorTest&, const Answer&) {
             EXPECT_EQ(DeviceKeys().size(), 2u);
             EXPECT_EQ(Value("{UPPER}", "NetAddress"), "<none>");
         }},
        {"a record without a model, or with a model not offered for the name, is refused and updated",
         [](ProvisioningLocatorTest&) {
             Key("devices\\{A}").SetString("{mac}", kMac);
             Key("devices\\{A}").SetString("ModelID", "plus");
         },
         kFile, 1,
         [](ProvisioningLocatorTest&, const Answer&) {
             EXPECT_EQ(Value("{A}", "NetAddress"), kPhone);
             EXPECT_EQ(DeviceKeys().size(), 1u);
             Key("devices\\{A}").DeleteValue("ModelID");
             EXPECT_EQ(Request(kFile).rc, 1);
             EXPECT_EQ(DeviceKeys().size(), 1u);
         }},
        {"a registered phone is served the file generated for it",
         [](ProvisioningLocatorTest& t) {
             Register("Alice Archer");
             t.Number(t.alice_.Get(), u"201");
             std::filesystem::remove(t.Devices() / kFile);
         },
         kFile, 0,
         [](ProvisioningLocatorTest&, const Answer& a) {
             EXPECT_EQ(a.bytes, ReadFile(DataDir() / "golden" / "001122aabbcc.cfg"));
         }},
        {"a line's user with a new number: the hash changes and the files are rewritten",
         [](ProvisioningLocatorTest& t) {
             Register("Alice Archer");
             t.Number(t.bob_.Get(), u"202");
             t.Number(t.alice_.Get(), u"305");
             WriteFile(t.Devices() / kFile, "stale");
         },
         kFile, 0,
         [](ProvisioningLocatorTest&, const Answer& a) {
             EXPECT_NE(a.bytes.find("ext1=305\n"), std::string::npos) << a.bytes;
             const std::string key = DeviceKeys().at(0);
             EXPECT_EQ(Value(key, "{extension.1}"), "305");
             EXPECT_NE(Value(key, "HashParams"), "00410b1f3c35c8e52ebbab01b914f55b");
             EXPECT_EQ(Value(key, "RequestedFile"), kFile);
         }},
        {"a known user with the number held: nothing is rewritten, a deleted file is made again",
         [](ProvisioningLocatorTest& t) {
             Register("Alice Archer");
             t.Number(t.alice_.Get(), u"201");
             WriteFile(t.Devices() / kFile, "kept");
         },
         kFile, 0,
         [](ProvisioningLocatorTest& t, const Answer& a) {
             EXPECT_EQ(a.bytes, "kept");
             std::filesystem::remove(t.Devices() / kFile);
             EXPECT_EQ(Request(kFile).bytes, ReadFile(DataDir() / "golden" / "001122aabbcc.cfg"));
         }},
        {"lines naming no known user: no store, and a deleted file stays missing",
         [](ProvisioningLocatorTest& t) {
             Register("Nobody Known");
             std::filesystem::remove(t.Devices() / kFile);
         },
         kFile, 1,
         [](ProvisioningLocatorTest& t, const Answer&) { EXPECT_FALSE(std::filesystem::exists(t.Devices() / kFile)); }},
        {"a user locator that cannot reach its store refuses a registered phone",
         [](ProvisioningLocatorTest& t) {
             Register("Alice Archer");
             t.flaky_->failures = 1;
         },
         kFile, 1,
         [](ProvisioningLocatorTest& t, const Answer&) {
             // The next request builds the locator and is served.
             EXPECT_EQ(Request(kFile).bytes, ReadFile(DataDir() / "golden" / "001122aabbcc.cfg"));
             EXPECT_EQ(t.flaky_->failures, 0);
         }},
        {"a static file is sent from the devices folder", nullptr, "common.cfg", 0,
         [](ProvisioningLocatorTest&, const Answer& a) {
             EXPECT_EQ(a.bytes, "server=kelvo\n");
             EXPECT_TRUE(DeviceKeys().empty());
         }},
        {"a plain file in another letter case is sent from the files folder",
         [](ProvisioningLocatorTest& t) { WriteFile(t.Provisioning() / "files" / "Firmware" / "Boot.BIN", "firmware"); },
         "firmware/boot.bin", 0, [](ProvisioningLocatorTest&, const Answer& a) { EXPECT_EQ(a.bytes, "firmware"); }},
        {"a missing plain file is not served", nullptr, "nothing.bin", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseLocationManager();
        CProvisioning::Terminate();
        std::filesystem::remove_all(Provisioning() / "devices");
        std::filesystem::remove_all(Provisioning() / "files");
        Machine().DeleteTree(std::string(kCurrentVersion) + "\\Provisioning");
        Start();
        if (c.before) c.before(*this);
        const Answer answer = Request(c.name);
        EXPECT_EQ(answer.rc, c.rc);
        if (c.after) c.after(*this, answer);
        flaky_->failures = 0;
    }
}

// What the store cannot make the locator do: two users of one display name (the first the
// locator lists counts) and a user whose display name cannot be read (that line is skipped).
TEST_F(ProvisioningRequestTest, TheFirstUserOfANameCountsAndAnUnreadableUserIsSkipped)
{
    Start();
    Register("alice");
    locator.AddUser(u"u0", u"someone else", u"100");
    locator.AddUser(u"u1", u"alice", u"305");
    locator.AddUser(u"u2", u"alice", u"306");
    std::filesystem::remove(Devices() / kFile);
    Answer answer = Request(kFile);
    EXPECT_EQ(answer.rc, 0);
    EXPECT_NE(answer.bytes.find("ext1=305\n"), std::string::npos) << answer.bytes;

    ReleaseLocationManager();
    locator.AddUser(u"u1", u"alice", u"401");
    locator.FailReads(u"DisplayName", Platform::E_FAIL);
    WriteFile(Devices() / kFile, "kept");
    answer = Request(kFile);
    EXPECT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.bytes, "kept");
    EXPECT_EQ(Value(DeviceKeys().at(0), "{extension.1}"), "305");
}

// No locator in reach (the console's phones fetched while the server is stopped): a phone
// whose lines name no user is served without it; one naming a user is refused, to ask again.
class ProvisioningWithoutLocatorTest : public ProvisioningTest {
protected:
    void TearDown() override
    {
        ReleaseLocationManager();
        ProvisioningTest::TearDown();
    }
};

TEST_F(ProvisioningWithoutLocatorTest, OnlyAPhoneNamingAUserNeedsTheLocator)
{
    Start();
    Register("");
    const Answer served = Request(kFile);
    EXPECT_EQ(served.rc, 0);
    EXPECT_EQ(served.bytes, ReadFile(Devices() / kFile));
    EXPECT_NE(served.bytes.find("ext1=201\n"), std::string::npos) << served.bytes;

    ASSERT_TRUE(CProvisioning::GetInstance()->Store().DeleteDevice(DeviceKeys().at(0)));
    Register("alice");
    EXPECT_EQ(Request(kFile).rc, 1);
}

TEST_F(ProvisioningRequestTest, NamesOutsideTheFoldersAreRefused)
{
    Start();
    WriteFile(Provisioning() / "x", "outside");
    for (const char* name : {"../x", "/etc/passwd", "files/../../x", "c:/x", "..", "a/../../x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Request(name).rc, 1);
    }
    EXPECT_TRUE(DeviceKeys().empty());
}

TEST_F(ProvisioningRequestTest, OnlyTheFirstQualifyingModelsPatternsGiveTheMac)
{
    // The first model matches the name only through a pattern without a group: the name
    // yields no MAC, and the file is sent from the devices folder as it is.
    Start(R"(<?xml version="1.0"?>
<configuration>
  <model id="first" name="First" enable="true" lines="0:minimal">
    <template_file regexp="shared-" type="static" name="common.cfg"><hash>7e826a39f180feb229b061ac68bce5c1</hash></template_file>
  </model>
  <model id="second" name="Second" enable="true" lines="0:minimal">
    <template_file regexp="shared-{\h\h\h\h\h\h\h\h\h\h\h\h}\.txt" type="dynamic" name="plus.txt"><hash>bb294b8d704d98b0cf3e32775ab0a3d3</hash></template_file>
  </model>
</configuration>
)");
    WriteFile(Devices() / "shared-001122aabbcc.txt", "as it is");
    const Answer answer = Request("shared-001122aabbcc.txt");
    EXPECT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.bytes, "as it is");
    EXPECT_TRUE(DeviceKeys().empty());
    std::string mac;
    EXPECT_FALSE(ExtractMac(CProvisioning::GetInstance()->Models()[0], "shared-001122aabbcc.txt", mac));
    EXPECT_TRUE(ExtractMac(CProvisioning::GetInstance()->Models()[1], "shared-001122aabbcc.txt", mac));
    EXPECT_EQ(mac, kMac);
}

TEST_F(ProvisioningRequestTest, UnknownMacsMakeRecordsOnlyUpToTheLimit)
{
    Start();
    Key("devices\\{assigned}").SetString("ModelID", "base"); // has a model: not counted
    Key("devices\\{assigned}").SetString("{mac}", "0000000000ff");
    EXPECT_EQ(Request("000000000001.cfg", 2).rc, 1);
    EXPECT_EQ(Request("000000000002.cfg", 2).rc, 1);
    EXPECT_EQ(DeviceKeys().size(), 3u);
    EXPECT_EQ(Request("000000000003.cfg", 2).rc, 1);
    EXPECT_EQ(DeviceKeys().size(), 3u);
    // Phones with a record are still recorded.
    EXPECT_EQ(Request("000000000001.cfg", 2).rc, 1);
    EXPECT_EQ(Request("0000000000ff.cfg", 2).rc, 1);
    EXPECT_EQ(Value("{assigned}", "NetAddress"), kPhone);
    EXPECT_EQ(DeviceKeys().size(), 3u);
}

} // namespace
} // namespace KELvo::Tests

namespace KELvo::Tests {
namespace {

// A batch reads the records once: what it finds must still be what a request at a time
// would find, the records it makes included.
TEST_P(ProvisioningLocatorTest, ABatchOfRequestsSeesTheRecordsItMakes)
{
    Start();
    Register("Alice Archer");
    Number(alice_.Get(), u"201");
    std::filesystem::remove(Devices() / kFile);
    Key("devices\\{unassigned}").SetString("{mac}", "0000000000ee");
    ProvisioningResolver resolver(3);
    std::vector<int> results;
    resolver.RunBatch([&] {
        for (const char* name : {"000000000001.cfg", "000000000001.cfg", "000000000002.cfg", "000000000003.cfg", kFile,
                                 "0000000000ee.cfg"}) {
            int fd = -1;
            results.push_back(resolver.Resolve(name, kPhone, fd));
            if (fd >= 0) ::close(fd);
        }
    });
    // Two new phones up to the limit of three records without a model, the second request
    // of the first finding its record; the registered phone served its generated file.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(DeviceKeys().size(), 4u);
    EXPECT_EQ(ReadFile(Devices() / kFile), ReadFile(DataDir() / "golden" / "001122aabbcc.cfg"));
    EXPECT_EQ(Value("{unassigned}", "NetAddress"), kPhone);
    std::string key;
    EXPECT_FALSE(CProvisioning::GetInstance()->Store().FindDeviceByMac("000000000003", key));
}

} // namespace
} // namespace KELvo::Tests
