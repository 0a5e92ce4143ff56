// The record families of the tree as other programs may have left them: what a load makes of
// keys holding only part of their values, what it refuses, what it creates on the way, and the
// rules particular to each family.
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace msc::schema;
using MscTree::Place;
using MscTree::RawKey;
using Platform::Registry::Key;

class MscRecordFamiliesTest : public Testing::TempStateRootTest {
protected:
    // Writes the three account values below a record's key. A load makes a missing user_account
    // key but cannot fill it, so a record that is to load gets its account from here.
    static void Account(const std::string& path)
    {
        const Key account = RawKey(path + "\\user_account");
        for (const char* name : {"name", "realm", "hash"})
            EXPECT_EQ(account.SetString(name, "x"), 0);
    }
    // Opens the key directly through the registry, because loading a record creates missing
    // sub-records and would hide whether the key was there.
    static bool HasKey(const std::string& path)
    {
        Key key;
        return Key::Root(Platform::Registry::RootKey::LocalMachine)
                   .Open(std::string(msc::configuration_root_path) + "\\" + path, key) == 0;
    }
};

TEST_F(MscRecordFamiliesTest, APhonesLabelIsItsPatternAndOnlyPatternsAreWritten)
{
    const Key key = RawKey("dialplan\\sip_phones\\2001");
    // No dpattern value is stored, so the load takes the pattern from the key's label, 2001.
    ASSERT_EQ(key.SetDword("authenticate_register", 1), 0);
    Account("dialplan\\sip_phones\\2001");
    const msc::sip_phone phone = msc::load<sip_phone_schema>(Place("dialplan\\sip_phones\\2001"));
    const auto alternatives = dpattern::parse(phone.dpattern);
    ASSERT_EQ(alternatives.size(), 1u);
    EXPECT_TRUE(alternatives[0].match("2001").matched);
    // Without an end marker the pattern matches a prefix, so the extra 55 does no harm.
    EXPECT_TRUE(alternatives[0].match("200155").matched);
    EXPECT_FALSE(alternatives[0].match("2002").matched);

    const msc::reg_record bound = Place("dialplan\\sip_phones\\2001");
    ASSERT_EQ(msc::write<dpattern_tag>(bound, "20x1|2100"), Platform::S_OK);
    // The star is outside the grammar, so the write throws without storing anything and the text
    // read back is still 20x1|2100.
    EXPECT_THROW(msc::write<dpattern_tag>(bound, "20*1"), msc::msc_error);
    EXPECT_EQ(msc::read<dpattern_tag>(bound), "20x1|2100");
    ASSERT_EQ(msc::write<g711_ptime_tag>(msc::node<media_options_tag>(bound), 20), Platform::S_OK);
    EXPECT_EQ(msc::load<sip_phone_schema>(bound).media.g711_ptime, 20);
}

TEST_F(MscRecordFamiliesTest, TheRtpNodeReadsItsCodecDefaultsWithOrWithoutItsValues)
{
    const msc::reg_record rtp = msc::node<rtp_tag>(msc::open_configuration_root());
    // The first pass reads the values stored when the node was made; deleting them must succeed,
    // which proves they were there. The second pass finds none and must give the same answers from
    // defaults.
    for (int pass = 0; pass < 2; ++pass) {
        const msc::rtp_config loaded = msc::load<rtp_config_schema>(rtp);
        EXPECT_TRUE(loaded.enable_g711a) << pass;
        EXPECT_FALSE(loaded.enable_g711u) << pass;
        EXPECT_TRUE(loaded.enable_rfc2833) << pass;
        EXPECT_TRUE(loaded.rtp_port_ranges.empty());
        if (pass == 0)
            for (const char* name : {"enable_g711a", "enable_g711u", "enable_rfc2833"})
                ASSERT_EQ(msc::reg_delete_value(rtp, name), Platform::S_OK) << "created with the node: " << name;
    }
}

TEST_F(MscRecordFamiliesTest, AListenerNeedsItsThreeValuesAndGivesItsSocket)
{
    const Key key = RawKey("sip\\listeners\\l1");
    ASSERT_EQ(key.SetDword("protocol", msc::protocol_tcp), 0);
    // The four bytes are stored in address order under a DWORD type, so they appear in sin_addr in
    // that same order; the port is an ordinary number and is converted, hence ntohs below.
    ASSERT_EQ(key.SetValue("if_address", Platform::Registry::REG_DWORD, std::vector<std::uint8_t>{192, 168, 0, 1}), 0);
    const msc::reg_record listener = Place("sip\\listeners\\l1");
    EXPECT_THROW(msc::load<listener_schema>(listener), msc::msc_not_found_error) << "no port";

    ASSERT_EQ(key.SetDword("port", 5070), 0);
    const msc::listener loaded = msc::load<listener_schema>(listener);
    EXPECT_EQ(loaded.protocol, msc::protocol_tcp);
    const sockaddr_in address = msc::socket_address(loaded);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), 5070);
    unsigned char bytes[4];
    std::memcpy(bytes, &address.sin_addr, 4);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{192, 168, 0, 1}));

    // Adding a listener gives it all three values, unlike a key filled by hand: UDP on port 5060
    // with address 0, which for a socket means all local interfaces.
    const msc::listener fresh = msc::load<listener_schema>(
        msc::add<listeners_tag>(msc::node<listeners_tag>(msc::node<sip_tag>(msc::open_configuration_root()))));
    EXPECT_EQ(fresh.protocol, msc::protocol_udp);
    EXPECT_EQ(fresh.if_address, 0u);
    EXPECT_EQ(fresh.port, 5060);
}

TEST_F(MscRecordFamiliesTest, ThePortRangeBoundsStayInOrder)
{
    const msc::reg_record range = Place("rtp\\rtp_port_ranges\\r");
    // A write is checked against the other bound as stored, so the order of these calls matters.
    ASSERT_EQ(msc::write<lower_tag>(range, 20000), Platform::S_OK) << "no upper bound stored yet";
    ASSERT_EQ(msc::write<upper_tag>(range, 30000), Platform::S_OK);
    ASSERT_EQ(msc::write<lower_tag>(range, 30000), Platform::S_OK) << "equal bounds";
    // The lower bound has to drop first: with 30000 still stored, an upper bound of 10000 would be
    // refused.
    ASSERT_EQ(msc::write<lower_tag>(range, 5000), Platform::S_OK);
    ASSERT_EQ(msc::write<upper_tag>(range, 10000), Platform::S_OK);
    // The range is now 5000 to 10000, so 20000 lies above the upper bound and 4999 below the lower
    // one. Both writes throw, and the upper bound read back below is still 10000.
    EXPECT_THROW(msc::write<lower_tag>(range, 20000), msc::msc_error);
    EXPECT_THROW(msc::write<upper_tag>(range, 4999), msc::msc_error);
    ASSERT_EQ(msc::write<lower_tag>(range, 10000), Platform::S_OK);
    EXPECT_EQ(msc::read<lower_tag>(range), 10000);
    EXPECT_EQ(msc::read<upper_tag>(range), 10000);
    EXPECT_THROW(msc::load<rtp_port_range_schema>(range), msc::msc_not_found_error) << "no address";

    // The same rule holds for a record in memory: 20000 is refused against the upper bound of
    // 10000, and later 9999 against the lower one.
    msc::rtp_port_range memory = msc::new_record<rtp_port_range_schema>("m");
    msc::set<upper_tag>(memory, 10000);
    EXPECT_THROW(msc::set<lower_tag>(memory, 20000), msc::msc_error);
    msc::set<lower_tag>(memory, 10000);
    EXPECT_THROW(msc::set<upper_tag>(memory, 9999), msc::msc_error);
    EXPECT_EQ(memory.upper, 10000);
    EXPECT_EQ(memory.lower, 10000);
}

TEST_F(MscRecordFamiliesTest, AliasesAreTheValuesOfTheirKey)
{
    const msc::reg_record aliases = msc::node<aliases_tag>(msc::node<sip_tag>(msc::open_configuration_root()));
    // The call returns the label made for the alias; the label names the registry value and the
    // alias is its data.
    const std::string a = msc::add_terminal<aliases_tag>(aliases, "pbx.example.test");
    const std::string b = msc::add_terminal<aliases_tag>(aliases, "192.0.2.7");
    const std::string c = msc::add_terminal<aliases_tag>(aliases, "pbx.example.test");
    msc::terminal_map loaded = msc::load_directory<aliases_tag>(aliases);
    ASSERT_EQ(loaded.size(), 3u) << "the same text under two labels is two aliases";
    EXPECT_EQ(loaded.at(a), "pbx.example.test");

    loaded.erase(b);
    // Saving makes the key mirror the map, so the value labelled b, erased from the map, is
    // deleted from the registry too.
    msc::save_directory<aliases_tag>(loaded, aliases);
    std::vector<std::string> names;
    ASSERT_EQ(msc::list_values(aliases, names), Platform::S_OK);
    // Both lists are sorted because neither the generated labels nor the listed values are assumed
    // to come in a given order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{a, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // The key's unnamed value is an alias without a label.
    ASSERT_EQ(msc::reg_write_string(aliases, "", "default"), Platform::S_OK);
    EXPECT_THROW(msc::load_directory<aliases_tag>(aliases), msc::msc_constraint_violation);
    // A value of another type counts as missing where a string is wanted, and that is found before
    // the empty label is refused, so the error differs from the one above.
    ASSERT_EQ(msc::reg_write_dword(aliases, "", 1), Platform::S_OK);
    EXPECT_THROW(msc::load_directory<aliases_tag>(aliases), msc::msc_not_found_error);
}

TEST_F(MscRecordFamiliesTest, RoutesLoadWithTheirDefaultsAndRemakeTheirSubRecords)
{
    const std::string path = "dialplan\\sip_routes\\9xxx";
    const Key key = RawKey(path);
    ASSERT_EQ(key.SetString("session_target", "pbx.example.test"), 0);
    ASSERT_EQ(key.SetString("address_context", "example.test"), 0);
    // Together with the strings above, the account and the prefix added below, these are enough
    // for a load; the other fields have defaults.
    for (const char* name : {"forward_digits", "forward_extra", "session_target_port", "block_caller_id",
                             "authenticate_incoming"})
        ASSERT_EQ(key.SetDword(name, 1), 0);
    Account(path);
    const msc::reg_record route = Place(path);
    EXPECT_THROW(msc::load<sip_route_schema>(route), msc::msc_not_found_error) << "no prefix";

    ASSERT_EQ(key.SetString("prefix", ""), 0);
    msc::sip_route loaded = msc::load<sip_route_schema>(route);
    EXPECT_EQ(loaded.dpattern, "9xxx");
    EXPECT_EQ(loaded.prefix, "");
    EXPECT_EQ(loaded.priority, 0);
    EXPECT_TRUE(loaded.allow_inbound && loaded.allow_outbound);
    EXPECT_EQ(loaded.caller_id_replacement, "");
    EXPECT_EQ(loaded.description, "");
    EXPECT_TRUE(loaded.media.enable_g711a && !loaded.media.enable_g711u && loaded.media.enable_rfc2833);
    EXPECT_TRUE(HasKey(path + "\\media_options")) << "made by the load";

    // Media options load from defaults alone, so deleting their key costs the route nothing but
    // the stored values: the next load makes the key again.
    ASSERT_EQ(msc::reg_delete_subkey(route, "media_options"), Platform::S_OK);
    loaded = msc::load<sip_route_schema>(route);
    EXPECT_TRUE(loaded.media.enable_g711a);
    EXPECT_TRUE(HasKey(path + "\\media_options"));

    // The account key is remade in the same way, but its values have no defaults, so the load
    // still throws. The empty key stays behind: a failed load can change the tree.
    ASSERT_EQ(msc::reg_delete_subkey(route, "user_account"), Platform::S_OK);
    EXPECT_THROW(msc::load<sip_route_schema>(route), msc::msc_not_found_error);
    EXPECT_TRUE(HasKey(path + "\\user_account")) << "remade empty";
}

TEST_F(MscRecordFamiliesTest, RegistrationsLoadWithTheirDefaults)
{
    const std::string path = "dialplan\\remote_registrations\\sip.example.test";
    const Key key = RawKey(path);
    // The values are supplied step by step, and the load fails on what is still missing: first the
    // domain, then the account.
    ASSERT_EQ(key.SetString("username", "2001"), 0);
    const msc::reg_record registration = Place(path);
    EXPECT_THROW(msc::load<sip_remote_registration_schema>(registration), msc::msc_not_found_error) << "no domain";

    ASSERT_EQ(key.SetString("domain", "example.test"), 0);
    EXPECT_THROW(msc::load<sip_remote_registration_schema>(registration), msc::msc_not_found_error) << "no account";
    EXPECT_TRUE(HasKey(path + "\\user_account")) << "made empty on the way";
    Account(path);
    // The failed loads did not get as far as the media options, since the account is read before
    // them.
    ASSERT_FALSE(HasKey(path + "\\media_options"));
    msc::sip_remote_registration loaded = msc::load<sip_remote_registration_schema>(registration);
    EXPECT_EQ(loaded.dpattern, "sip.example.test") << "the label, whether or not it parses";
    EXPECT_EQ(loaded.outbound_proxy, "");
    EXPECT_EQ(loaded.refresh_interval, 3600);
    EXPECT_EQ(loaded.priority, 0);
    EXPECT_EQ(loaded.description, "");
    EXPECT_TRUE(loaded.media.enable_g711a && !loaded.media.enable_g711u && loaded.media.enable_rfc2833);
    EXPECT_TRUE(HasKey(path + "\\media_options"));

    ASSERT_EQ(key.SetDword("refresh_interval", 60), 0);
    EXPECT_EQ(msc::load<sip_remote_registration_schema>(registration).refresh_interval, 60);
}

TEST_F(MscRecordFamiliesTest, E1PortsAndDialPeers)
{
    const std::string path = "isdn_ports\\E1 left";
    const Key key = RawKey(path);
    for (const char* name : {"e1_board_tag", "e1_port_tag", "present", "crc4", "b_channel_alloc_method",
                             "b_channel_alloc_direction"})
        ASSERT_EQ(key.SetDword(name, 1), 0);
    ASSERT_EQ(key.SetDword("clock_source", 5), 0);
    const msc::reg_record port = Place(path);
    EXPECT_THROW(msc::load<isdn_port_schema>(port), msc::msc_not_found_error) << "no network";

    // A stored 0 is not a missing value: the load accepts it and the flag is false.
    ASSERT_EQ(key.SetDword("network", 0), 0);
    const msc::isdn_port loaded = msc::load<isdn_port_schema>(port);
    // None of these four values was stored, so they come from defaults, with 24 for the threshold.
    EXPECT_EQ(loaded.e1_technology, msc::technology_brisk);
    EXPECT_EQ(loaded.e1_ec_type, msc::ec_off);
    EXPECT_EQ(loaded.e1_ec_nlp_max_supp, 0);
    EXPECT_EQ(loaded.e1_ec_nlp_thresh, 24);
    EXPECT_TRUE(loaded.clock_source) << "any non-zero flag: master";
    EXPECT_FALSE(loaded.network);
    EXPECT_EQ(msc::display_name(msc::technology_digium), "Digium");

    const msc::reg_record peers = msc::node<brisk_tag>(msc::node<dialplan_tag>(msc::open_configuration_root()));
    // No label is passed, so the new peer gets a generated one, which also serves as its pattern
    // until one is written.
    const msc::reg_record peer = msc::add<brisk_tag>(peers);
    const msc::e1_dpeer fresh = msc::load<e1_dpeer_schema>(peer);
    EXPECT_EQ(fresh.dpattern, peer.label);
    EXPECT_EQ(fresh.e1_technology, 0);
    EXPECT_EQ(fresh.e1_board, 0);
    EXPECT_EQ(fresh.e1_port, 0);
    EXPECT_EQ(fresh.forward_digits, 0);
    EXPECT_TRUE(fresh.forward_extra);
    EXPECT_EQ(fresh.priority, 0);
    EXPECT_TRUE(fresh.allow_inbound && fresh.allow_outbound);
    // A prefix is checked on writing as a pattern is, and the star is refused here too.
    EXPECT_THROW(msc::write<prefix_tag>(peer, "0*"), msc::msc_error);
    ASSERT_EQ(msc::write<dpattern_tag>(peer, "8495xxxxxxx|8499xxxxxxx|8800x"), Platform::S_OK);
    EXPECT_EQ(dpattern::parse(msc::read<dpattern_tag>(peer)).size(), 3u);
}

} // namespace
