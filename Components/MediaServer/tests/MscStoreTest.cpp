// The media server's configuration tree in the settings store: the root, the typed values as
// the store holds them, the key operations records are made of, and the reload signal.
#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/store.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeMediaService.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::Registry::Key;
using Platform::Registry::RootKey;

// Checks the lowest layer of the configuration: what the msc calls write is read back as raw types
// and bytes through RootKeyOf, and raw values planted there are read with the msc calls. Most
// tests begin with open_configuration_root, which creates the key that RootKeyOf only opens. Later
// tests cover creating, finding, deleting and clearing keys and values, and the last one sends the
// reload signal with and without a service to hear it. The constant is Win32 error 2, file not
// found, as an HRESULT.
constexpr Platform::HRESULT kNotFound = static_cast<Platform::HRESULT>(0x80070002u);

class MscStoreTest : public Testing::TempStateRootTest {
protected:
    // The root's key as any other reader of the store sees it.
    static Key RootKeyOf()
    {
        // Opens the key by its full path on each call and never creates it, so
        // open_configuration_root has to run first.
        Key key;
        EXPECT_EQ(Key::Root(RootKey::LocalMachine).Open(msc::configuration_root_path, key), 0);
        return key;
    }
};

TEST_F(MscStoreTest, TheRootIsCreatedEmptyWhenAbsent)
{
    const msc::reg_record root = msc::open_configuration_root();
    // The root is not named by a parent directory, so unlike the records from node it carries no
    // label.
    EXPECT_TRUE(root.label.empty());
    std::vector<std::string> names;
    ASSERT_EQ(RootKeyOf().SubKeyNames(names), 0);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(RootKeyOf().ValueNames(names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(MscStoreTest, ValuesAreStoredInTheirTypesAndTextsInTheirStoredForm)
{
    const msc::reg_record root = msc::open_configuration_root();
    ASSERT_EQ(msc::reg_write_string(root, "name", "J\xc3\xa9r\xc3\xb4me M"), Platform::S_OK);
    ASSERT_EQ(msc::reg_write_string(root, "empty", ""), Platform::S_OK);
    ASSERT_EQ(msc::reg_write_dword(root, "priority", 100), Platform::S_OK);
    ASSERT_EQ(msc::reg_write_bool(root, "flag", true), Platform::S_OK);
    ASSERT_EQ(msc::reg_write_int64(root, "expires", 0x01d9'0000'0000'0001), Platform::S_OK);

    const Key key = RootKeyOf();
    Platform::Registry::ValueData data;
    ASSERT_EQ(key.QueryValue("name", data, Platform::Registry::StringBytes::Utf8), 0);
    EXPECT_EQ(data.type, Platform::Registry::REG_SZ);
    // Each byte outside ASCII and the space become a percent sign and two lower-case digits: 1 + 6
    // + 1 + 6 + 2 + 3 + 1 = 20 characters, and the terminating zero makes 21. The length is passed
    // because the constructor would otherwise stop at that zero.
    EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), std::string("J%c3%a9r%c3%b4me%20M\0", 21));
    ASSERT_EQ(key.QueryValue("empty", data, Platform::Registry::StringBytes::Utf8), 0);
    EXPECT_EQ(data.bytes, std::vector<std::uint8_t>{0}) << "one terminating zero byte";
    std::uint32_t dword = 0;
    ASSERT_EQ(key.QueryDword("flag", dword), 0);
    EXPECT_EQ(dword, 1u);
    ASSERT_EQ(key.QueryValue("expires", data), 0);
    EXPECT_EQ(data.type, Platform::Registry::REG_BINARY);
    // The low half is 1, stored as 1, 0, 0, 0. The high half is 0x01d90000, stored as 0, 0, d9,
    // 01.
    EXPECT_EQ(data.bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0xd9, 0x01})) << "low double word first";

    std::string text;
    ASSERT_EQ(msc::reg_read_string(root, "name", text), Platform::S_OK);
    EXPECT_EQ(text, "J\xc3\xa9r\xc3\xb4me M");
    std::uint32_t priority = 0;
    ASSERT_EQ(msc::reg_read_dword(root, "priority", priority), Platform::S_OK);
    EXPECT_EQ(priority, 100u);
    std::int64_t expires = 0;
    ASSERT_EQ(msc::reg_read_int64(root, "expires", expires), Platform::S_OK);
    EXPECT_EQ(expires, 0x01d9'0000'0000'0001);
}

TEST_F(MscStoreTest, ReadsOfMissingOrMistypedValues)
{
    const msc::reg_record root = msc::open_configuration_root();
    const Key key = RootKeyOf();
    ASSERT_EQ(key.SetDword("two", 2), 0);
    ASSERT_EQ(key.SetString("malformed", "%4g"), 0);

    bool flag = true;
    EXPECT_EQ(msc::reg_read_bool(root, "missing", flag), kNotFound);
    EXPECT_FALSE(flag) << "a failed flag read gives false";
    EXPECT_EQ(msc::reg_read_bool(root, "two", flag), Platform::S_OK);
    EXPECT_TRUE(flag) << "any non-zero value is true";

    // Unlike the flag read, a failed string read leaves its output alone. The preset text would
    // show any write.
    std::string text = "kept";
    EXPECT_EQ(msc::reg_read_string(root, "two", text), Platform::E_FAIL) << "a string of another type";
    EXPECT_EQ(msc::reg_read_string(root, "missing", text), kNotFound);
    EXPECT_EQ(text, "kept");
    try {
        // 4 is a hexadecimal digit and g is not. A malformed escape is thrown and not returned as
        // a code, so a caller has to be ready for both kinds of failure.
        msc::reg_read_string(root, "malformed", text);
        ADD_FAILURE() << "decoded";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid Symbol");
    }
    EXPECT_EQ(text, "kept");
}

TEST_F(MscStoreTest, NodesAreCreatedOnAccessRecordsOnlyFound)
{
    const msc::reg_record root = msc::open_configuration_root();
    msc::reg_record found;
    EXPECT_FALSE(msc::find_record(root, "dialplan", found));
    const msc::reg_record dialplan = msc::node(root, "dialplan");
    EXPECT_EQ(dialplan.label, "dialplan");
    ASSERT_TRUE(msc::find_record(root, "dialplan", found));
    EXPECT_EQ(found.label, "dialplan");

    // Labels that the store would read as paths, or that name nothing, are no records.
    ASSERT_EQ(RootKeyOf().Create("dialplan\\inner", found.key), 0);
    // The key dialplan\inner does exist, so the lookup fails because of the backslash in the label
    // and not for want of a key.
    for (const char* label : {"", "dialplan\\inner", "\\dialplan"})
        EXPECT_FALSE(msc::find_record(root, label, found)) << label;
    for (const char* label : {"", "a\\b"})
        EXPECT_THROW(msc::create_record(root, label), msc::msc_constraint_violation) << label;
    std::vector<std::string> names;
    ASSERT_EQ(msc::list_subkeys(root, names), Platform::S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"dialplan"}) << "nothing made by the refused labels";
}

TEST_F(MscStoreTest, ClearingAndDeletingTakeEverythingBelow)
{
    const msc::reg_record root = msc::open_configuration_root();
    const msc::reg_record directory = msc::node(root, "sip_phones");
    for (const char* label : {"a", "b", "c", "d", "e"}) {
        const msc::reg_record record = msc::create_record(directory, label);
        // The subkey gives each record something below it, so a delete that could only handle keys
        // without children would fail here.
        msc::node(record, "user_account");
    }
    ASSERT_EQ(msc::reg_delete_subkey(directory, "a"), Platform::S_OK);
    std::vector<std::string> labels;
    ASSERT_EQ(msc::list_subkeys(directory, labels), Platform::S_OK);
    EXPECT_EQ(labels, (std::vector<std::string>{"b", "c", "d", "e"}));

    // Four records are left, enough to expose a clear that steps through positions while the list
    // shrinks and so skips every other one.
    msc::clear_subkeys(directory);
    // labels still holds four names from the last listing, so the empty result also shows that
    // list_subkeys replaces what is in the vector.
    ASSERT_EQ(msc::list_subkeys(directory, labels), Platform::S_OK);
    EXPECT_TRUE(labels.empty());
    msc::reg_record kept;
    EXPECT_TRUE(msc::find_record(root, "sip_phones", kept)) << "the cleared key itself stays";
}

TEST_F(MscStoreTest, ClearingValuesLeavesTheSubkeys)
{
    const msc::reg_record root = msc::open_configuration_root();
    const msc::reg_record aliases = msc::node(root, "aliases");
    for (const char* name : {"", "a", "b", "c"})
        ASSERT_EQ(msc::reg_write_string(aliases, name, "x"), Platform::S_OK);
    // A subkey next to the values, so that a clear reaching too far would be noticed.
    msc::node(aliases, "kept");
    msc::clear_values(aliases);
    std::vector<std::string> names;
    ASSERT_EQ(msc::list_values(aliases, names), Platform::S_OK);
    EXPECT_TRUE(names.empty()) << "the unnamed default value went too";
    ASSERT_EQ(msc::list_subkeys(aliases, names), Platform::S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST_F(MscStoreTest, AStringOfZeroBytesReadsAsTheEmptyText)
{
    const msc::reg_record root = msc::open_configuration_root();
    // Written through the raw key because reg_write_string stores a terminating zero even for an
    // empty text. Here there is not a single byte, and the read must not look for that zero.
    ASSERT_EQ(RootKeyOf().SetValue("open", Platform::Registry::REG_SZ, {}, Platform::Registry::StringBytes::Utf8), 0);
    std::string text = "kept";
    EXPECT_EQ(msc::reg_read_string(root, "open", text), Platform::S_OK);
    EXPECT_EQ(text, "");
}

TEST_F(MscStoreTest, TheReloadSignalReachesARunningMediaServiceAndIsSilentWithoutOne)
{
    msc::SendVoxcoreReload(); // nobody hosts the media service: no error, no wait
    {
        // The service exists only within this block. Once it is destroyed, the last call below
        // again finds nobody to signal.
        Testing::FakeMediaService media;
        msc::SendVoxcoreReload();
        msc::SendVoxcoreReload();
        // Two calls arrive as two controls and are not merged. 158 lies in the range 128 to 255,
        // which Windows leaves to services for codes of their own.
        EXPECT_EQ(media.Controls(), (std::vector<Platform::DWORD>{158, 158}));
    }
    msc::SendVoxcoreReload(); // stopped again
}

} // namespace
