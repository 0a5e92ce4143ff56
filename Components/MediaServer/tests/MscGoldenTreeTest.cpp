// The whole tree against its export text, written by hand with one record of every family:
// loaded and saved back it stays as it was, and the same records made through the adds
// export as the text says, their generated labels aside.
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace msc::schema;

// The file is read in binary so that its line endings reach the comparison unchanged. A file that
// cannot be opened gives an empty text, which fails the check here.
std::string GoldenTree()
{
    std::ifstream file(std::filesystem::path(MSC_TREE_DATA_DIR) / "ConfigurationTree.reg", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty());
    return text.str();
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class MscGoldenTreeTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The golden keys start at [configuration, so they are moved under the full machine path
        // before the import. A failed import is fatal in SetUp, so the test body does not run on a
        // partial tree.
        const std::string full = "[HKEY_LOCAL_MACHINE\\" + std::string(msc::configuration_root_path);
        std::string message;
        ASSERT_EQ(Platform::Registry::ImportText(ReplaceAll(GoldenTree(), "[configuration", full), message), 0)
            << message;
        root_ = msc::open_configuration_root();
    }
    msc::reg_record root_;
};

TEST_F(MscGoldenTreeTest, LoadedAndSavedBackTheTreeStaysAsItWas)
{
    const msc::configuration tree = msc::load<configuration_schema>(root_);
    ASSERT_EQ(tree.dialplan.sip_phones.size(), 1u);
    const msc::sip_phone& phone = tree.dialplan.sip_phones.begin()->second;
    EXPECT_EQ(phone.account.name, "ivan petrov");
    EXPECT_EQ(phone.description, "Reception, 2nd floor");
    EXPECT_EQ(phone.expires, 0x01d9b1ded53e8000);
    EXPECT_FALSE(phone.authenticate_invite);
    EXPECT_EQ(tree.rtp.rtp_port_ranges.begin()->second.lower, 10000);
    EXPECT_EQ(tree.sip.aliases.begin()->second, "pbx.example.test");
    EXPECT_EQ(tree.isdn_ports.at("E1 left").e1_ec_nlp_thresh, 18);
    EXPECT_TRUE(tree.dialplan.allow_anonymous_calls);

    // The tree is saved over the keys it came from, so a value changed or added on the way shows
    // up as a difference in the export.
    msc::save(tree, root_);
    EXPECT_EQ(MscTree::ExportedTree(), GoldenTree());
    EXPECT_EQ(msc::load<configuration_schema>(root_).dialplan.sip_routes.begin()->second.prefix, "+7(495)");
}

TEST_F(MscGoldenTreeTest, TheSameRecordsMadeThroughTheAddsExportAsTheTextSays)
{
    // The golden values must be loaded before the subkeys are cleared, as the records below are
    // copied from them into the emptied tree.
    const msc::configuration golden = msc::load<configuration_schema>(root_);
    msc::clear_subkeys(root_);
    std::string expected = GoldenTree();

    // Each record added under the label its directory gives, then saved with the golden
    // values; the golden label takes the generated one's place in the export.
    auto made = [&](auto tag, const msc::reg_record& directory, const auto& records) {
        using Tag = decltype(tag);
        // With exactly one record in the directory, begin() is the one to copy. A failure here
        // leaves the lambda but not the test.
        ASSERT_EQ(records.size(), 1u);
        const auto& [label, record] = *records.begin();
        const msc::reg_record added = msc::add<Tag>(directory, label);
        msc::save(record, added);
        // The label is replaced both where it ends a key path and where a subkey follows it. The
        // separators on either side keep it from matching inside a longer name.
        expected = ReplaceAll(expected, "\\" + label + "]", "\\" + added.label + "]");
        expected = ReplaceAll(expected, "\\" + label + "\\", "\\" + added.label + "\\");
    };
    const msc::reg_record dialplan = msc::node<dialplan_tag>(root_);
    ASSERT_EQ(msc::write<allow_anonymous_calls_tag>(dialplan, true), Platform::S_OK);
    made(brisk_tag{}, msc::node<brisk_tag>(dialplan), golden.dialplan.brisk);
    made(remote_registrations_tag{}, msc::node<remote_registrations_tag>(dialplan), golden.dialplan.remote_registrations);
    made(sip_phones_tag{}, msc::node<sip_phones_tag>(dialplan), golden.dialplan.sip_phones);
    made(sip_routes_tag{}, msc::node<sip_routes_tag>(dialplan), golden.dialplan.sip_routes);
    made(isdn_ports_tag{}, msc::node<isdn_ports_tag>(root_), golden.isdn_ports);
    const msc::reg_record rtp = msc::node<rtp_tag>(root_);
    // A new rtp node holds enable_g711u off and enable_rfc2833 on, so these two writes reverse its
    // defaults.
    ASSERT_EQ(msc::write<enable_g711u_tag>(rtp, true), Platform::S_OK);
    ASSERT_EQ(msc::write<enable_rfc2833_tag>(rtp, false), Platform::S_OK);
    made(rtp_port_ranges_tag{}, msc::node<rtp_port_ranges_tag>(rtp), golden.rtp.rtp_port_ranges);
    const msc::reg_record sip = msc::node<sip_tag>(root_);
    const std::string alias = msc::add_terminal<aliases_tag>(msc::node<aliases_tag>(sip), "pbx.example.test");
    // An alias is a named value, not a subkey, so its label stands in the export as a quoted name
    // before an equals sign, a form the lambda does not handle.
    expected = ReplaceAll(expected, "\"" + golden.sip.aliases.begin()->first + "\"=", "\"" + alias + "\"=");
    made(listeners_tag{}, msc::node<listeners_tag>(sip), golden.sip.listeners);

    EXPECT_EQ(MscTree::ExportedTree(), expected);
}

} // namespace
