// The reader of the Brisk hardware configuration: which groups, members and parameters it
// reports, the parameter key of a tag, and the records and errors it hands back.
#include "Components/MediaServer/brisk/hardware_configuration.h"

#include "Testing/BriskConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cfg = KELvo::Hardware::Configuration;
using Platform::E_FAIL;
using Platform::HRESULT;

// Collectors turn the records a reader hands to their OnEnum into short texts, and the tests
// compare the whole list, so a wrong field, a missing record and a wrong order all show up. A test
// first fills the simulated configuration, then opens a reader on it and enumerates. Numbers are
// printed in decimal although the key names are hexadecimal: key 1b shows up as 27.
struct Members final : cfg::_IEnumResourceCallback {
    HRESULT OnEnum(const cfg::ResourceRecord& r) override
    {
        seen.push_back(std::to_string(r.resource) + ":" + r.name + ":" + r.signature + ":" + std::to_string(r.flags));
        return 0;
    }
    std::vector<std::string> seen;
};

struct Groups final : cfg::_IEnumGroupCallback {
    HRESULT OnEnum(const cfg::GroupRecord& r) override
    {
        seen.push_back(std::to_string(r.group) + ":" + r.description + ":" + r.provider + ":" + r.enumerator);
        return 0;
    }
    std::vector<std::string> seen;
};

// The kind decides which member of the value is read, so a text is never read as a number or the
// reverse. The kind is printed too: "31=1:2048" is parameter 31, kind 1, number 2048.
struct Parameters final : cfg::_IEnumParameterCallback {
    HRESULT OnEnum(const cfg::ParameterRecord& r) override
    {
        std::string value = r.kind == cfg::kParameterNumber ? std::to_string(r.value.number) : std::string(r.value.text);
        seen.push_back(std::to_string(r.parameter) + "=" + std::to_string(r.kind) + ":" + value);
        return 0;
    }
    std::vector<std::string> seen;
};

TEST(BriskConfigurationTest, ParameterKeysOfTags)
{
    // Four tag words and the key path expected for them. Words are written in lower-case
    // hexadecimal without padding and joined by backslashes up to the first 0xFFFFFFFF, so 1,
    // 0x1A, 0x10001, 0xFFFFFFFF gives "1\1a\10001". Zero is a present word and gets its own level.
    struct Case {
        std::uint32_t a, b, c, d;
        const char* path;
    } cases[] = {
        {1, 2, 0xFFFFFFFF, 0xFFFFFFFF, "1\\2"},
        {1, 2, 0x10001, 0, "1\\2\\10001\\0"},
        {1, 0x1A, 0x10001, 0xFFFFFFFF, "1\\1a\\10001"},
        {1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "1"},
        {1, 0xFFFFFFFF, 0xFFFFFFFF, 3, ""}, // a present word after an absent one: the root
        {1, 2, 0xFFFFFFFF, 3, ""},
        {0xFFFFFFFF, 2, 0x10001, 0, ""},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfg::parameter_key_path(c.a, c.b, c.c, c.d), c.path) << c.a << " " << c.b << " " << c.c << " " << c.d;
}

TEST(BriskConfigurationTest, OpenFailsWithoutTheConfigurationKey)
{
    // The key has to be gone before Open, or the call would find a configuration left in the
    // registry. The result of the deletion is not checked, so a key that is already absent does no
    // harm.
    Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).DeleteTree(cfg::kConfigurationKey);
    cfg::CRegistryConfigReader reader;
    EXPECT_EQ(reader.Open(), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
}

// Members need a non-empty name and a signature; keys that are no numbers are skipped.
TEST(BriskConfigurationTest, GroupMembersAndTheirRecords)
{
    Testing::BriskConfiguration hw;
    hw.board(0, "Card0");
    hw.board(0x1b, "Card27");
    // The false leaves out the signature. The member is then missing from the enumeration, and
    // asking for it directly gives an error.
    hw.board(3, "Unsigned", false);
    hw.board(4, "");
    hw.parameters("1\\zz").SetString("", "Not a number");
    // Group 7 gets a description but no provider, which keeps it out of the list that EnumGroups
    // reports.
    Platform::Registry::Key notagroup = hw.parameters("7");
    notagroup.SetString("", "No provider");
    cfg::CRegistryConfigReader reader;
    ASSERT_EQ(reader.Open(), 0);
    Members members;
    // Skipped members do not fail the walk: the result is 0 although 3, 4 and zz are left out.
    EXPECT_EQ(reader.EnumGroup(1, members), 0);
    EXPECT_EQ(members.seen, (std::vector<std::string>{"0:Card0:BRK-Card0:2", "27:Card27:BRK-Card27:2"}));
    Groups groups;
    EXPECT_EQ(reader.EnumGroups(groups), 0);
    EXPECT_EQ(groups.seen, (std::vector<std::string>{"1:Brisk boards:briskmp2:brisk"}));

    cfg::ResourceRecord record{};
    EXPECT_EQ(reader.GetResource(1, 0x1b, record), 0);
    EXPECT_STREQ(record.name, "Card27");
    // This is the same record that the enumeration printed with flags 2.
    EXPECT_EQ(record.flags, cfg::kSignaturePresent);
    // Resource 3 exists and resource 9 does not, yet both give the same code, so a caller cannot
    // tell the two cases apart by the error alone.
    EXPECT_EQ(reader.GetResource(1, 3, record), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND))
        << "the error of the missing signature";
    EXPECT_EQ(reader.GetResource(1, 4, record), E_FAIL) << "an empty name";
    EXPECT_EQ(reader.GetResource(1, 9, record), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    Members none;
    EXPECT_EQ(reader.EnumGroup(5, none), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
}

TEST(BriskConfigurationTest, SubResourcesComeInClassOrder)
{
    Testing::BriskConfiguration hw;
    hw.board(2, "Card2");
    // The keys are created in an order that differs from the expected one, so the result cannot
    // come from the order of creation. It is not numeric either: 10000 and 20000 come before
    // 10001.
    hw.parameters("1\\2\\10001\\1").SetString("", "trunk 1");
    hw.parameters("1\\2\\10000\\0").SetString("", "class 10000");
    hw.parameters("1\\2\\20000\\5").SetString("", "class 20000");
    hw.parameters("1\\2\\10001\\2"); // no name
    cfg::CRegistryConfigReader reader;
    ASSERT_EQ(reader.Open(), 0);
    Members members;
    EXPECT_EQ(reader.EnumResources(1, 2, members), 0);
    // Sub-resources need a name but no signature: the empty field between the colons is the
    // missing signature, and the flags are 0. The number is the last level of the key, so
    // 1\2\20000\5 is reported as 5.
    EXPECT_EQ(members.seen, (std::vector<std::string>{"0:class 10000::0", "5:class 20000::0", "1:trunk 1::0"}));
}

// Numbers and texts are reported, other types and names skipped; an oversized value ends the walk.
TEST(BriskConfigurationTest, ParametersOfAKey)
{
    Testing::BriskConfiguration hw;
    Platform::Registry::Key trunk = hw.parameters("1\\2\\10001\\0");
    // Value names are read as hexadecimal in either case: "1f" is 31, "1F0" is 496 and "A" is 10.
    // "speed" is no such number and is skipped.
    trunk.SetDword("1f", 2048);
    const std::uint8_t blob[] = {1, 2, 3};
    trunk.SetBinary("20", blob);
    trunk.SetString("1F0", "CRC4");
    trunk.SetDword("speed", 5);
    // A 64-bit number is skipped like the binary value; of the numbers, just the 32-bit ones are
    // reported here.
    trunk.SetQword("21", 9);
    trunk.SetDword("A", 10);
    // The position matters: "23" is set after this oversized text and must not be reported, while
    // the three good values before it must be.
    trunk.SetString("22", std::string(300, 'x'));
    trunk.SetDword("23", 1);
    cfg::CRegistryConfigReader reader;
    ASSERT_EQ(reader.Open(), 0);
    Parameters parameters;
    // Ending early at the oversized value still counts as success, so a caller gets 0 with a
    // shortened list.
    EXPECT_EQ(reader.EnumParameters(1, 2, 0x10001, 0, parameters), 0);
    EXPECT_EQ(parameters.seen, (std::vector<std::string>{"31=1:2048", "496=2:CRC4", "10=1:10"}));
    Parameters missing;
    EXPECT_EQ(reader.EnumParameters(1, 3, 0x10001, 0, missing), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    // The root's own values are the parameters of a tag whose words are out of order.
    hw.root().SetDword("5", 55);
    Parameters root;
    // The third and second words are absent while the fourth is 3, so the path is empty and the
    // values are read from the root key itself.
    EXPECT_EQ(reader.EnumParameters(1, 0xFFFFFFFF, 0xFFFFFFFF, 3, root), 0);
    EXPECT_EQ(root.seen, (std::vector<std::string>{"5=1:55"}));
}

} // namespace
