/*
 * Checks what provisioning keeps in the registry and on disk, mostly by writing values through
 * Key() and asking the running store about them. Start() brings up the shared CProvisioning object
 * and Terminate() takes it down. A test that changes something read at start must therefore
 * terminate and start again before it looks at the effect. Device records are registry keys below
 * "devices", one key for each device.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

namespace KELvo::Tests {
namespace {

using StoreTest = ProvisioningTest;

TEST_F(StoreTest, FreshMachineGetsKeysSwitchAndFolders)
{
    CProvisioning& p = Start();
    std::uint32_t validate = 0;
    EXPECT_EQ(Key("").QueryDword("validate_files", validate), 0);
    EXPECT_EQ(validate, 1u);
    Platform::Registry::Key k;
    EXPECT_EQ(Machine().Open(std::string(kCurrentVersion) + "\\Provisioning\\default_settings", k), 0);
    EXPECT_EQ(Machine().Open(std::string(kCurrentVersion) + "\\Provisioning\\devices", k), 0);
    for (const char* f : {"templates", "files", "devices"}) EXPECT_TRUE(std::filesystem::is_directory(Provisioning() / f)) << f;
    EXPECT_EQ(p.Store().Root(), Provisioning());
    EXPECT_TRUE(p.Store().ValidateFiles());
}

// A missing switch is not the same as one set to 0: the start writes a missing one back as 1, but
// leaves a stored 0 alone, so validation stays off across restarts.
TEST_F(StoreTest, DeletedSwitchIsWrittenBackAndZeroIsKept)
{
    Start();
    CProvisioning::Terminate();
    ASSERT_EQ(Key("").DeleteValue("validate_files"), 0);
    CProvisioning& p = Start();
    std::uint32_t validate = 0;
    EXPECT_EQ(Key("").QueryDword("validate_files", validate), 0);
    EXPECT_EQ(validate, 1u);
    EXPECT_TRUE(p.Store().ValidateFiles());
    CProvisioning::Terminate();
    ASSERT_EQ(Key("").SetDword("validate_files", 0), 0);
    EXPECT_FALSE(Start().Store().ValidateFiles());
}

TEST_F(StoreTest, InstallDirectoryWithAndWithoutTrailingSeparator)
{
    // Joined as a folder either way: no "/opt/kelvoBin/..." beside the installation.
    for (std::string dir : {m_install.string(), m_install.string() + "/"}) {
        // The variable is replaced for one pass of the loop only. Terminate() at the end of the
        // pass makes the next Start() work out its root from the new spelling.
        Testing::ScopedEnv env("KELVODIR", dir);
        EXPECT_EQ(Start().Store().Root(), m_install / "Bin" / "Provisioning") << dir;
        EXPECT_TRUE(std::filesystem::is_directory(m_install / "Bin" / "Provisioning" / "devices")) << dir;
        CProvisioning::Terminate();
    }
    Testing::ScopedEnv unset("KELVODIR", "");
    EXPECT_EQ(ProvisioningRoot(), Platform::StateDir() / "provisioning");
}

TEST_F(StoreTest, MissingLocalesOrFileFailsTheStart)
{
    Platform::Registry::Key locales;
    ASSERT_EQ(Machine().Open(std::string(kCurrentVersion) + "\\Locales", locales), 0);
    ASSERT_EQ(locales.DeleteValue(""), 0);
    EXPECT_THROW(Start(), Platform::ComError);
    CProvisioning::Terminate();
    // The locale value is present again, so this start gets past the first failure and fails on
    // the language instead.
    ASSERT_EQ(locales.SetString("", "1049"), 0); // no file for this language
    // Written out instead of using EXPECT_THROW because the error code is checked as well as the
    // type.
    try {
        CProvisioning::Initialize();
        ADD_FAILURE() << "started without its file";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
    }
}

TEST_F(StoreTest, RequestedFilesSplitAndJoin)
{
    // Splitting keeps empty pieces: the separator at the end of "a;b;" yields a third, empty name,
    // and an empty text yields one empty name rather than an empty list.
    EXPECT_EQ(SplitRequestedFiles("a;b;"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(SplitRequestedFiles(""), (std::vector<std::string>{""}));
    EXPECT_EQ(JoinRequestedFiles({"a", "b"}), "a;b");
    CProvisioning& p = Start();
    ProvDeviceRecord written{"{dev}", "10.0.0.5", {"a", "b"}, "t1", "", ""};
    ASSERT_TRUE(p.Store().WriteDeviceRecord(written));
    std::string text;
    EXPECT_EQ(Key("devices\\{dev}").QueryString("RequestedFile", text), 0);
    EXPECT_EQ(text, "a;b");
    // Put in the registry directly, since the record written above joins to "a;b" without a
    // closing separator.
    Key("devices\\{dev}").SetString("RequestedFile", "a;b;");
    ProvDeviceRecord read{"{dev}", "keep", {}, "keep", "keep", "keep"};
    ASSERT_TRUE(p.Store().ReadDeviceRecord(read));
    EXPECT_EQ(read.requestedFiles, (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(read.netAddress, "10.0.0.5");
    EXPECT_EQ(read.modelId, "");
    ProvDeviceRecord missing{"{none}", "keep", {}, "", "", ""};
    // A read that finds no record returns false and leaves the caller's address as it was.
    EXPECT_FALSE(p.Store().ReadDeviceRecord(missing));
    EXPECT_EQ(missing.netAddress, "keep");
}

TEST_F(StoreTest, ExtensionScansStopAtAGapAndAtNineteen)
{
    CProvisioning& p = Start();
    Key("devices\\{a}").SetString("{extension.1}", "101");
    Key("devices\\{a}").SetString("{extension.3}", "103"); // line 2 missing
    for (int i = 1; i <= 20; ++i) Key("devices\\{b}").SetString("{extension." + std::to_string(i) + "}", std::to_string(200 + i));
    std::vector<std::string> all;
    p.GetAllExtensions(all);
    std::vector<std::string> expected{"101"};
    for (int i = 1; i <= 19; ++i) expected.push_back(std::to_string(200 + i));
    EXPECT_EQ(all, expected);
    const struct {
        const char* ext;
        const char* own;
        bool inUse;
    } cases[] = {{"101", "{x}", true}, {"103", "{x}", false}, {"219", "{x}", true}, {"220", "{x}", false},
                 {"101", "{a}", false}, {"201", "{b}", false}};
    for (const auto& c : cases) EXPECT_EQ(p.Store().IsExtensionInUse(c.ext, c.own), c.inUse) << c.ext << " " << c.own;
}

TEST_F(StoreTest, MacComparisonIsExact)
{
    // Only the letter case differs between the two spellings used here, and the lower-case one is
    // not found. Code that looks up or compares a MAC must use the spelling that was stored.
    CProvisioning& p = Start();
    Key("devices\\{a}").SetString("{mac}", "00A0B1C2D3E4");
    std::string key;
    EXPECT_TRUE(p.Store().FindDeviceByMac("00A0B1C2D3E4", key));
    EXPECT_EQ(key, "{a}");
    EXPECT_FALSE(p.Store().FindDeviceByMac("00a0b1c2d3e4", key));
    EXPECT_TRUE(p.Store().IsMacInUse("00A0B1C2D3E4", "{other}"));
    EXPECT_FALSE(p.Store().IsMacInUse("00A0B1C2D3E4", "{a}"));
    EXPECT_FALSE(p.Store().IsMacInUse("00a0b1c2d3e4", "{other}"));
}

// A record whose MAC or first line's extension is empty holds no MAC or number: an empty
// value is never in use, so another account left without one is not refused for it.
TEST_F(StoreTest, AnEmptyMacOrExtensionIsNotInUse)
{
    CProvisioning& p = Start();
    Key("devices\\{empty}").SetString("{mac}", "");
    Key("devices\\{empty}").SetString("{extension.1}", "");
    Key("devices\\{empty}").SetString("{extension.2}", "102");
    EXPECT_FALSE(p.Store().IsMacInUse("", "{other}"));
    EXPECT_FALSE(p.Store().IsExtensionInUse("", "{other}"));
    // The record's values that are set are still found.
    EXPECT_TRUE(p.Store().IsExtensionInUse("102", "{other}"));
}

TEST_F(StoreTest, DeviceListsAndCounts)
{
    CProvisioning& p = Start();
    Key("devices\\{1}").SetString("{mac}", "000000000001");
    Key("devices\\{1}").SetString("ModelID", "base");
    Key("devices\\{2}").SetString("{mac}", "000000000002");
    Key("devices\\{2}").SetString("RequestedFile", "plus-000000000002.txt");
    Key("devices\\{3}").SetString("{mac}", "000000000003");
    Key("devices\\{3}").SetString("RequestedFile", "000000000003.cfg");
    Key("devices\\{4}").SetString("{mac}", "000000000004");
    Key("devices\\{4}").SetString("ModelID", "plus");
    Key("devices\\{5}").SetString("{mac}", "000000000005");
    Key("devices\\{5}").SetString("ModelID", "base");
    Key("devices\\{6}").SetString("ModelID", "gone");
    // A record counts as configured once it has a model: 1, 4, 5 and 6 do, even though the model
    // of 6 is unknown and its missing MAC is listed as an empty text. Records 2 and 3 have no
    // model and are unconfigured.
    std::vector<std::string> unconfigured, configured;
    p.ListDevices(unconfigured, configured);
    EXPECT_EQ(unconfigured, (std::vector<std::string>{"000000000002", "000000000003"}));
    EXPECT_EQ(configured, (std::vector<std::string>{"000000000001", "000000000004", "000000000005", ""}));
    std::vector<std::string> detected;
    // A detected device has no model yet but has asked for a file whose name fits the given one:
    // "plus-000000000002.txt" fits plus, "000000000003.cfg" fits base.
    p.ListDetectedDevices("plus", detected);
    EXPECT_EQ(detected, (std::vector<std::string>{"000000000002"}));
    // The same vector is passed again and ends up with one entry, so the call replaces the list
    // instead of adding to it.
    p.ListDetectedDevices("base", detected);
    EXPECT_EQ(detected, (std::vector<std::string>{"000000000003"}));
    std::map<std::string, int> counts;
    p.CountDevicesPerModel(counts);
    // Counts are kept under the display name. Two records use base and one uses plus; the record
    // with model "gone" is counted nowhere.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"Base phone", 2}, {"Plus phone", 1}}));
    std::map<std::string, std::string> names;
    p.GetModelNames(names);
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"Base phone", "base"}, {"Plus phone", "plus"}}));
}

TEST_F(StoreTest, HelperTexts)
{
    const std::string hex = NewGuidHexString();
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(GenerateRandomHexString(8).size(), 8u);
    const std::string braced = NewGuidBraced();
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(braced.size(), 38u);
    EXPECT_EQ(braced.front(), '{');
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would not give an int.
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
    EXPECT_FALSE(GetComputerDnsName().empty());
}

} // namespace
} // namespace KELvo::Tests
