/*
 * Provisions, loads and deletes devices in a temporary installation and checks both results of
 * each step: the registry record and the files in the devices folder. ProvisionBase fixes all
 * arguments but the MAC and the extension, so a case can trace a change to one of these two. Cases
 * about loading write their records by hand, since ProvisionDevice would not produce them.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

#include <chrono>

namespace KELvo::Tests {
namespace {

using DeviceTest = ProvisioningTest;

const char* kMac = "001122aabbcc";

Platform::HRESULT ProvisionBase(CProvisioning& p, const std::string& mac, const std::string& ext = "201")
{
    return p.ProvisionDevice(mac, ext, "base", "a b", "", 0, "alice", "r1");
}

std::vector<std::string> DeviceKeys(CProvisioning& p)
{
    std::vector<std::string> keys;
    p.Store().ListDeviceKeys(keys);
    return keys;
}

TEST_F(DeviceTest, ProvisionANewMacWritesRecordValuesAndTheGoldenFile)
{
    CProvisioning& p = Start();
    ASSERT_EQ(ProvisionBase(p, kMac), Platform::S_OK);
    const auto keys = DeviceKeys(p);
    ASSERT_EQ(keys.size(), 1u);
    // A GUID text in braces: 32 hex digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(keys[0].size(), 38u);
    EXPECT_EQ(keys[0].front(), '{');
    auto record = Key("devices\\" + keys[0]);
    std::string text;
    EXPECT_EQ(record.QueryString("ModelID", text), 0);
    EXPECT_EQ(text, "base");
    EXPECT_EQ(record.QueryString("{mac}", text), 0);
    EXPECT_EQ(text, kMac);
    EXPECT_EQ(record.QueryString("{extension.1}", text), 0);
    EXPECT_EQ(text, "201");
    EXPECT_EQ(record.QueryString("{kelvo_user_name.1}", text), 0);
    EXPECT_EQ(text, "alice");
    // The empty password follows its default: not stored, yet hashed.
    EXPECT_NE(record.QueryString("{auth_password.1}", text), 0);
    // With name kind 0 the user name is stored, while the registration id passed beside it is not.
    EXPECT_NE(record.QueryString("{registration_id.1}", text), 0);
    // md5sum of the UTF-16LE substitution texts, groups first, then both lines.
    EXPECT_EQ(record.QueryString("HashParams", text), 0);
    EXPECT_EQ(text, "00410b1f3c35c8e52ebbab01b914f55b");
    EXPECT_EQ(ReadFile(Devices() / "001122aabbcc.cfg"), ReadFile(DataDir() / "golden" / "001122aabbcc.cfg"));
    EXPECT_EQ(ReadFile(Devices() / "common.cfg"), "server=kelvo\n");
}

TEST_F(DeviceTest, ProvisionAgainKeepsTheRecordAndRewritesOnlyOnChange)
{
    CProvisioning& p = Start();
    ASSERT_EQ(ProvisionBase(p, kMac), Platform::S_OK);
    const auto key = DeviceKeys(p).at(0);
    const auto file = Devices() / "001122aabbcc.cfg";
    // The marker makes a rewrite visible: if the second, unchanged call wrote the file, the text
    // would be gone.
    WriteFile(file, "marker");
    ASSERT_EQ(ProvisionBase(p, kMac), Platform::S_OK);
    EXPECT_EQ(DeviceKeys(p), std::vector<std::string>{key});
    EXPECT_EQ(ReadFile(file), "marker");
    // The new extension changes the hashed values, so the file is written again, yet the record
    // keeps its key.
    ASSERT_EQ(ProvisionBase(p, kMac, "202"), Platform::S_OK);
    EXPECT_EQ(DeviceKeys(p), std::vector<std::string>{key});
    EXPECT_NE(ReadFile(file).find("ext1=202\n"), std::string::npos);
    // A missing file is made again even with the hash unchanged.
    std::filesystem::remove(file);
    ASSERT_EQ(ProvisionBase(p, kMac, "202"), Platform::S_OK);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(DeviceTest, MacIsCheckedAndLowerCased)
{
    CProvisioning& p = Start();
    EXPECT_EQ(ProvisionBase(p, "001122AABBCC"), Platform::S_OK);
    std::string key;
    // The lookup uses the lower-case form, so it succeeds only if the upper-case input was
    // converted before it was stored.
    EXPECT_TRUE(p.Store().FindDeviceByMac(kMac, key));
    // In turn: a path, an empty text, eleven digits, thirteen digits, and twelve characters of
    // which one is a "g" and one a space.
    for (const char* bad : {"../x", "", "001122aabbc", "001122aabbccd", "00112g aabbc"})
        EXPECT_EQ(ProvisionBase(p, bad), Platform::E_INVALIDARG) << bad;
    // This MAC is valid, so the call gets past the MAC check and fails on the unknown model. The
    // count below shows that no record was left behind.
    EXPECT_EQ(p.ProvisionDevice("001122334455", "1", "nomodel", "", "", 2, "", ""), Platform::E_FAIL);
    EXPECT_EQ(DeviceKeys(p).size(), 1u);
}

TEST_F(DeviceTest, LoadBindsTheModelFromRecordOrRequestedFiles)
{
    Start();
    // This record has no ModelID, so only the requested file name can lead to a model. The next
    // one names a model that does not exist and a file that no model matches, which leaves nothing
    // to bind.
    Key("devices\\{detected}").SetString("RequestedFile", "plus-001122334455.txt");
    Key("devices\\{lost}").SetString("ModelID", "gone");
    Key("devices\\{lost}").SetString("RequestedFile", "nothing.bin");
    CProvDevice detected;
    detected.SetDeviceKey("{detected}");
    ASSERT_TRUE(detected.Load());
    EXPECT_EQ(detected.GetModelId(), "plus");
    ASSERT_EQ(detected.Candidates().size(), 1u);
    CProvDevice lost;
    lost.SetDeviceKey("{lost}");
    EXPECT_FALSE(lost.Load());
    // No device key is set at all, and Load answers false instead of raising.
    CProvDevice missing;
    EXPECT_FALSE(missing.Load());
}

TEST_F(DeviceTest, StoredValuesOfTheWrongKindOrRangeAreNotTaken)
{
    Start();
    auto record = Key("devices\\{d}");
    record.SetString("ModelID", "base");
    record.SetString("{mac}", "001122334455");
    record.SetDword("{number_lines}", 7);  // beyond the two choices
    record.SetString("{volume}", "12");    // a text where a number belongs
    CProvDevice device;
    device.SetDeviceKey("{d}");
    ASSERT_TRUE(device.Load());
    std::string text;
    device.Model().GetParamText("{number_lines}", ParamWhat::Text, text);
    EXPECT_EQ(text, "");
    device.Model().GetParamText("{number_lines}", ParamWhat::SubstText, text);
    EXPECT_EQ(text, "");
    // The number outside the choices is not replaced by a default: its texts are empty and its
    // group does not validate until a choice is made.
    EXPECT_FALSE(device.Model().Groups()[0].Validate());
    device.Model().GetParamText("{volume}", ParamWhat::Text, text);
    // A value of the wrong kind is passed over, so the stored "12" has no effect and the parameter
    // reads -7.
    EXPECT_EQ(text, "-7");
}

TEST_F(DeviceTest, DeleteKeepsStaticFiles)
{
    CProvisioning& p = Start();
    ASSERT_EQ(ProvisionBase(p, kMac), Platform::S_OK);
    CProvDevice device;
    device.SetDeviceKey(DeviceKeys(p).at(0));
    ASSERT_TRUE(device.Load());
    EXPECT_TRUE(device.Delete());
    EXPECT_TRUE(DeviceKeys(p).empty());
    EXPECT_FALSE(std::filesystem::exists(Devices() / "001122aabbcc.cfg"));
    // The file named after the MAC goes with its device, but common.cfg carries no MAC and can
    // serve other phones, so it has to stay.
    EXPECT_TRUE(std::filesystem::exists(Devices() / "common.cfg"));
}

} // namespace
} // namespace KELvo::Tests
