// The accessors over records in the store and in memory, as the grid and the value dialogs
// use them: what they show, what they store, what they refuse and what they leave alone.
#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ConsoleCoreSupport.h"
#include "Components/MediaServer/msc/reg_string.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

namespace {

namespace schema = msc::schema;
using ConsoleCore::Octets;
using ConsoleCore::Refusal;
using MscTree::ExportedTree;
using MscTree::Place;
using MscTree::RawKey;

// Drives the field accessors over records in the store and over plain in-memory records, and
// compares what they show with what ends up stored. A typical test seeds raw values through
// RawKey, opens the record with Place, makes an accessor from a schema and a field tag, and then
// calls get, to_string, validate and set. The raw values are read back past the accessor, so a
// wrong conversion cannot cancel itself out. The fixture's services supply the local addresses and
// collect the refusals that a failed validate reports.
class FieldAccessorsTest : public Testing::TempStateRootTest {
protected:
    // Shared by the accessors a test makes. Refusals pile up across calls until a test clears
    // them, so checks by position or count depend on the calls made before.
    ConsoleCore::Services services;

    // Reads the number straight from the store, past the accessors, so a test sees what was
    // written and not what a field would show for it.
    static std::uint32_t Dword(const std::string& path, const char* name)
    {
        // If the query fails, the value stays at this filler, so the caller's comparison with a
        // small expected number fails too.
        std::uint32_t value = 0xdeadbeef;
        EXPECT_EQ(RawKey(path).QueryDword(name, value), 0) << name;
        return value;
    }
    static bool HasValue(const std::string& path, const char* name)
    {
        std::vector<std::string> names;
        RawKey(path).ValueNames(names);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

TEST_F(FieldAccessorsTest, FlagsShowYesForAnyNonZeroAndStoreOne)
{
    const std::string route = "dialplan\\sip_routes\\r1";
    RawKey(route).SetDword("forward_extra", 5);
    auto flag = msc::make_param_accessor<schema::sip_route_schema, schema::forward_extra_tag>(Place(route), services);
    EXPECT_EQ(msc::to_string(*flag), u"Yes");
    EXPECT_EQ(ConsoleCore::OptionsOf(*flag), (std::vector<std::pair<std::u16string, int>>{{u"No", 0}, {u"Yes", 1}}));
    // Writing back the value just read normalises the store: 5 is read as yes, and yes is stored
    // as 1.
    flag->set(flag->get());
    EXPECT_EQ(Dword(route, "forward_extra"), 1u);

    // A missing "inbound" reads as allowed; "No" stores 0.
    auto inbound = msc::make_param_accessor<schema::sip_route_schema, schema::allow_inbound_tag>(Place(route), services);
    EXPECT_EQ(msc::to_string(*inbound), u"Yes");
    inbound->set(0);
    EXPECT_EQ(Dword(route, "inbound"), 0u);

    // A port's clock source stored 2 reads 1, "Master".
    const std::string port = "isdn_ports\\1:0:0";
    RawKey(port).SetDword("clock_source", 2);
    auto clock = msc::make_param_accessor<schema::isdn_port_schema, schema::clock_source_tag>(Place(port), services);
    EXPECT_EQ(clock->get(), 1);
    EXPECT_EQ(msc::to_string(*clock), u"Master");
}

TEST_F(FieldAccessorsTest, ValuesOutsideTheOptionsShowInvalidValue)
{
    const std::string peer = "dialplan\\brisk\\p1";
    // The technology options are numbered 0 and 1, so 2 has no text to show.
    RawKey(peer).SetDword("e1_technology_tag", 2);
    auto technology =
        msc::make_param_accessor<schema::e1_dpeer_schema, schema::e1_technology_tag>(Place(peer), services);
    EXPECT_EQ(msc::to_string(*technology), u"Invalid Value");
    // An unknown number does not lock the field; the user can still choose a valid option in its
    // place.
    EXPECT_FALSE(technology->is_read_only());
    // The accessor made before this write must show the new number, so it has to read the store on
    // each call and not keep a copy.
    RawKey(peer).SetDword("e1_technology_tag", 1);
    EXPECT_EQ(msc::to_string(*technology), u"Digium");

    // An address no longer among the machine's.
    const std::string listener = "sip\\listeners\\l1";
    RawKey(listener).SetDword("if_address", Octets(172, 16, 0, 1));
    auto address = msc::make_param_accessor<schema::listener_schema, schema::if_address_tag>(Place(listener), services);
    EXPECT_EQ(msc::to_string(*address), u"Invalid Value");
    // Each option's number is the address's octets cast to int. The same cast is needed when an
    // address is set, as below, or the number would match no option.
    EXPECT_EQ(ConsoleCore::OptionsOf(*address),
              (std::vector<std::pair<std::u16string, int>>{{u"10.0.0.5", static_cast<int>(Octets(10, 0, 0, 5))},
                                                           {u"192.0.2.7", static_cast<int>(Octets(192, 0, 2, 7))}}));
    address->set(static_cast<int>(Octets(192, 0, 2, 7)));
    EXPECT_EQ(msc::to_string(*address), u"192.0.2.7");
}

TEST_F(FieldAccessorsTest, AddressZeroStandsForTheFirstLocalAddress)
{
    const std::string range = "rtp\\rtp_port_ranges\\r1";
    RawKey(range).SetDword("if_address", 0);
    auto address = msc::make_param_accessor<schema::rtp_port_range_schema, schema::if_address_tag>(Place(range), services);
    EXPECT_EQ(msc::to_string(*address), u"10.0.0.5");
    // The replacement is not for display alone: the stored 0 has been overwritten with the first
    // address, although the test never calls set.
    EXPECT_EQ(Dword(range, "if_address"), Octets(10, 0, 0, 5));

    // Without local addresses there is nothing to offer, and 0 stays.
    services.addresses.clear();
    RawKey(range).SetDword("if_address", 0);
    auto none = msc::make_param_accessor<schema::rtp_port_range_schema, schema::if_address_tag>(Place(range), services);
    EXPECT_TRUE(ConsoleCore::OptionsOf(*none).empty());
    // With no options at all, even 0 has no text, so the field shows the same words as for an
    // unknown address.
    EXPECT_EQ(msc::to_string(*none), u"Invalid Value");
    EXPECT_EQ(Dword(range, "if_address"), 0u);
}

TEST_F(FieldAccessorsTest, AccountsShowNameAtRealmNeverTheHash)
{
    const std::string phone = "dialplan\\sip_phones\\p1";
    const msc::reg_record record = Place(phone);
    {
        // The account lives in a subkey of the phone. Its record is held only inside this block,
        // while the phone's record stays open for the accessor.
        const msc::reg_record account = Place(phone + "\\user_account");
        RawKey(phone + "\\user_account").SetString("name", "7101");
        RawKey(phone + "\\user_account").SetString("realm", "pbx.example");
        RawKey(phone + "\\user_account").SetString("hash", "0123456789abcdef0123456789abcdef");
    }
    auto account = msc::make_param_accessor<schema::sip_phone_schema, schema::user_account_tag>(record, services);
    EXPECT_EQ(msc::to_string(*account), u"7101@pbx.example");
    // The third member is the password that set takes. It comes back empty although a hash is
    // stored, so a dialog has nothing secret to show.
    EXPECT_EQ(account->get(), (KELvo::ConsoleUi::account{"7101", "pbx.example", ""}));

    RawKey(phone + "\\user_account").SetString("name", "");
    RawKey(phone + "\\user_account").SetString("realm", "");
    // The separator stays even when both parts are empty, so an account that is not filled in
    // shows as "@" and not as an empty text.
    EXPECT_EQ(msc::to_string(*account), u"@");
}

TEST_F(FieldAccessorsTest, PatternsDropTheLeadingSemicolons)
{
    // Leading semicolons are dropped however many there are, so ";;12|3" gives "12|3", while the
    // inner one of "12;3" stays. A lone ";" gives an empty pattern: the key name stands in for an
    // absent value, not for one that strips down to nothing.
    const struct {
        const char* stored;
        const char16_t* shown;
    } cases[] = {{";;12|3", u"12|3"}, {"123", u"123"}, {";", u""}, {"12;3", u"12;3"}};
    const std::string phone = "dialplan\\sip_phones\\p1";
    auto pattern = msc::make_param_accessor<schema::sip_phone_schema, schema::dpattern_tag>(Place(phone), services);
    // One accessor serves every row, so each get must reflect the string stored just before it.
    for (const auto& c : cases) {
        RawKey(phone).SetString("dpattern", c.stored);
        EXPECT_EQ(pattern->get(), c.shown) << c.stored;
    }
    // Without a value the pattern is the record's key name.
    RawKey(phone).DeleteValue("dpattern");
    EXPECT_EQ(pattern->get(), u"p1");
}

TEST_F(FieldAccessorsTest, ReadOnlyFieldsStoreNothing)
{
    const std::string phone = "dialplan\\sip_phones\\p1";
    const std::string port = "isdn_ports\\1:3:0";
    RawKey(phone).SetString("contact", "sip:7101@192.0.2.9");
    RawKey(phone).SetDword("sync_with_user_directory", 1);
    RawKey(phone).SetQword("expires", 133000000000000003ull);
    for (const char* name : {"e1_technology_tag", "e1_board_tag", "e1_port_tag", "present"})
        RawKey(port).SetDword(name, 1);
    // Taken after the seeding and over the whole tree, so a write to any key would show up in the
    // comparison, not just one to the seven fields.
    const std::string before = ExportedTree();

    auto contact = msc::make_param_accessor<schema::sip_phone_schema, schema::contact_tag>(Place(phone), services);
    auto sync = msc::make_param_accessor<schema::sip_phone_schema, schema::sync_with_user_directory_tag>(Place(phone), services);
    auto expires = msc::make_param_accessor<schema::sip_phone_schema, schema::expires_tag>(Place(phone), services);
    auto technology = msc::make_param_accessor<schema::isdn_port_schema, schema::e1_technology_tag>(Place(port), services);
    auto board = msc::make_param_accessor<schema::isdn_port_schema, schema::e1_board_tag>(Place(port), services);
    auto number = msc::make_param_accessor<schema::isdn_port_schema, schema::e1_port_tag>(Place(port), services);
    auto present = msc::make_param_accessor<schema::isdn_port_schema, schema::present_tag>(Place(port), services);
    for (bool read_only : {contact->is_read_only(), sync->is_read_only(), expires->is_read_only(),
                           technology->is_read_only(), board->is_read_only(), number->is_read_only(),
                           present->is_read_only()})
        EXPECT_TRUE(read_only);
    // Setting a read-only field is silently ignored. An exception would end the test here, whereas
    // a bad value for an editable field does throw, as the port tests show.
    contact->set(u"sip:evil@203.0.113.1");
    sync->set(0);
    expires->set(u"never");
    technology->set(0);
    board->set(7);
    number->set(7);
    present->set(0);
    EXPECT_EQ(ExportedTree(), before);
    EXPECT_EQ(contact->get(), u"sip:7101@192.0.2.9");
    // The text is rendered from the stored 64-bit number, so the "never" given to set above has
    // left no trace.
    EXPECT_EQ(expires->get(), u"at 3");

    // The expiry is refused whatever it is given.
    for (const char16_t* text : {u"", u"at 3", u"2027-01-01 00:00:00"})
        EXPECT_FALSE(expires->validate(text));
    // No registration: an empty text.
    RawKey(phone).SetQword("expires", 0);
    EXPECT_EQ((msc::make_param_accessor<schema::sip_phone_schema, schema::expires_tag>(Place(phone), services)->get()),
              u"");
}

TEST_F(FieldAccessorsTest, PortRangeBoundsKeepTheirOrder)
{
    const std::string range = "rtp\\rtp_port_ranges\\r1";
    // Equal bounds are allowed: they make a range of one port.
    RawKey(range).SetDword("lower", 10000);
    RawKey(range).SetDword("upper", 10000);
    auto upper = msc::make_param_accessor<schema::rtp_port_range_schema, schema::upper_tag>(Place(range), services);
    auto lower = msc::make_param_accessor<schema::rtp_port_range_schema, schema::lower_tag>(Place(range), services);
    EXPECT_TRUE(upper->validate(10000));
    EXPECT_TRUE(lower->validate(10000));
    // One above the stored upper bound of 10000 is already out of order.
    EXPECT_FALSE(lower->validate(10001));
    // set applies the same check as validate, so a caller that skips validate still cannot store a
    // reversed range; the old bound stays.
    EXPECT_THROW(lower->set(10001), msc::msc_error);
    EXPECT_EQ(Dword(range, "lower"), 10000u);

    RawKey(range).SetDword("lower", 7000);
    RawKey(range).SetDword("upper", 8000);
    // Each bound is checked against the other one as stored. With 7000 to 8000, the upper may come
    // down to 7000 but not to 6999, and the lower may go up to 8000 but not to 8001. validate
    // stores nothing, so the rows do not affect each other.
    const struct {
        bool is_upper;
        int value;
        bool taken;
    } cases[] = {{true, 7000, true}, {true, 6999, false}, {false, 8000, true}, {false, 8001, false}};
    for (const auto& c : cases) {
        auto& bound = c.is_upper ? upper : lower;
        EXPECT_EQ(bound->validate(c.value), c.taken) << c.is_upper << " " << c.value;
    }
    // The upper rows run first, so the newest refusal belongs to the lower bound and the one
    // before it to the upper.
    EXPECT_EQ(services.refusals.back(), (Refusal{u"Lower", u"The lower port must not be above the upper port."}));
    EXPECT_EQ(services.refusals.at(services.refusals.size() - 2),
              (Refusal{u"Upper", u"The upper port must not be below the lower port."}));

    // A range that stores no other bound yet has no order to keep.
    RawKey(range).DeleteValue("upper");
    // 60000 is far above the 8000 just deleted, so it passes only because the check is dropped
    // when the other bound is missing.
    EXPECT_TRUE(lower->validate(60000));
}

TEST_F(FieldAccessorsTest, PrefixesTakeOnlyTelephoneCharacters)
{
    const std::string route = "dialplan\\sip_routes\\r1";
    RawKey(route).SetString("prefix", "9");
    auto prefix = msc::make_param_accessor<schema::sip_route_schema, schema::prefix_tag>(Place(route), services);
    // An empty prefix is accepted, so the rule limits which characters appear and does not demand
    // any. A letter, a space and "#" are each enough to refuse the whole text, even next to a
    // valid digit.
    const struct {
        const char16_t* text;
        bool taken;
    } cases[] = {{u"+7(495)-1", true}, {u"", true}, {u"9a", false}, {u"9 1", false}, {u"#9", false}};
    for (const auto& c : cases)
        EXPECT_EQ(prefix->validate(c.text), c.taken) << Platform::Utf16ToUtf8(c.text);
    // One refusal for each of the three rejected rows; the accepted ones report nothing.
    EXPECT_EQ(services.refusals.size(), 3u);
    EXPECT_EQ(services.refusals.front(), (Refusal{u"Prefix", u"Only the characters +-()1234567890 may be used."}));
    // The refused text must not replace the stored "9", not even in part.
    EXPECT_THROW(prefix->set(u"9a"), msc::msc_error);
    EXPECT_EQ(prefix->get(), u"9");
    prefix->set(u"+7(495)-1");
    EXPECT_EQ(prefix->get(), u"+7(495)-1");
}

TEST_F(FieldAccessorsTest, PortNumbersStayWithinTheirRange)
{
    RawKey("sip\\listeners\\l1").SetDword("port", 5060);
    RawKey("dialplan\\sip_routes\\r1").SetDword("session_target_port", 5060);
    // The widest range there is, so a number from 0 to 65535 is in order for either bound.
    RawKey("rtp\\rtp_port_ranges\\r1").SetDword("upper", 65535);
    RawKey("rtp\\rtp_port_ranges\\r1").SetDword("lower", 0);
    // The four fields come from three schemas but share one integer accessor interface, so the
    // same loops can run over them. The list owns the accessors and keeps them alive through both
    // loops.
    std::vector<std::pair<std::string, std::unique_ptr<KELvo::ConsoleUi::int_param_accessor>>> ports;
    ports.emplace_back("port", msc::make_param_accessor<schema::listener_schema, schema::port_tag>(
                                   Place("sip\\listeners\\l1"), services));
    ports.emplace_back("session_target_port",
                       msc::make_param_accessor<schema::sip_route_schema, schema::session_target_port_tag>(
                           Place("dialplan\\sip_routes\\r1"), services));
    ports.emplace_back("upper", msc::make_param_accessor<schema::rtp_port_range_schema, schema::upper_tag>(
                                    Place("rtp\\rtp_port_ranges\\r1"), services));
    ports.emplace_back("lower", msc::make_param_accessor<schema::rtp_port_range_schema, schema::lower_tag>(
                                    Place("rtp\\rtp_port_ranges\\r1"), services));
    for (auto& [name, port] : ports) {
        const int stored = port->get();
        for (int bad : {65536, -1}) {
            // Cleared for each bad number, so the count and the first entry below belong to this
            // validate call alone.
            services.refusals.clear();
            EXPECT_FALSE(port->validate(bad)) << name << " " << bad;
            ASSERT_EQ(services.refusals.size(), 1u) << name;
            // The range rule comes before the order rule. A lower bound of 65536 is also above the
            // stored upper 65535, and an upper bound of -1 is also below the stored lower 0, yet
            // the one refusal reported is about the range.
            EXPECT_EQ(services.refusals[0].rule, u"A port number is a whole number from 0 to 65535.");
            EXPECT_THROW(port->set(bad), msc::msc_error) << name;
            EXPECT_EQ(port->get(), stored) << name;
        }
    }
    // Left over from the last pass of the loop, where "lower" was given -1; the list order decides
    // which caption is found here.
    EXPECT_EQ(services.refusals[0].caption, u"Lower");
    for (auto& [name, port] : ports) {
        // Zero comes before 65535, so the upper bound drops to 0, which still equals the lower
        // bound, and is back at 65535 before the lower bound is tried.
        for (int good : {0, 65535}) {
            if (name == "lower" && good == 65535)
                continue; // above the upper bound's order only when upper is lower
            EXPECT_TRUE(port->validate(good)) << name << " " << good;
            port->set(good);
            EXPECT_EQ(port->get(), good) << name;
        }
    }
}

TEST_F(FieldAccessorsTest, MalformedStoredValuesRaiseTheSchemaErrors)
{
    const std::string listener = "sip\\listeners\\l1";
    RawKey(listener).SetString("port", "5060 and more");
    auto port = msc::make_param_accessor<schema::listener_schema, schema::port_tag>(Place(listener), services);
    // The accessor can be made over a bad value; the error comes when it is read. The text is not
    // cut down to its leading 5060 but treated as no number at all.
    EXPECT_THROW(port->get(), msc::msc_not_found_error);

    const std::string route = "dialplan\\sip_routes\\r1";
    // "%" starts an escape in a stored string, and "zz" is not a hexadecimal pair, so the text
    // cannot be decoded.
    RawKey(route).SetString("description", "50%zz off");
    auto description = msc::make_param_accessor<schema::sip_route_schema, schema::description_tag>(Place(route), services);
    // Caught by hand so that the message can be compared as well as the type.
    try {
        description->get();
        ADD_FAILURE() << "a bad escape was read";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid Symbol");
    }
    // Required and missing.
    auto session = msc::make_param_accessor<schema::sip_route_schema, schema::session_target_tag>(Place(route), services);
    // The description falls back to an empty text when missing, but the session target has no
    // fallback, so reading it throws.
    EXPECT_THROW(session->get(), msc::msc_not_found_error);
}

TEST_F(FieldAccessorsTest, TextsReachTheStoreAsTyped)
{
    const std::string route = "dialplan\\sip_routes\\r1";
    auto description = msc::make_param_accessor<schema::sip_route_schema, schema::description_tag>(Place(route), services);
    // Mixes Cyrillic, a numero sign, a dash and an accented letter, so no single-byte code page
    // could carry the whole text.
    description->set(u"Линия № 1 – café");
    EXPECT_EQ(description->get(), u"Линия № 1 – café");
    std::string stored;
    RawKey(route).QueryString("description", stored);
    // The store holds the encoded form of the UTF-8 text, and get undoes the encoding. The
    // expected value comes from the encoder itself, so the test does not fix the escape format.
    EXPECT_EQ(stored, msc::encode_reg_string("Линия № 1 – café"));
}

TEST_F(FieldAccessorsTest, InMemoryRecordsNeverTouchTheStore)
{
    // Gives the tree some content, so the comparison at the end is not between two empty exports.
    RawKey("dialplan\\sip_phones\\existing").SetString("dpattern", "7100");
    const std::string before = ExportedTree();
    // These are plain structs, handed to the same factory that takes store records elsewhere; the
    // accessors then write to their members.
    msc::sip_phone phone = msc::new_console_record<schema::sip_phone_schema>();
    msc::isdn_port port = msc::new_console_record<schema::isdn_port_schema>();
    msc::rtp_port_range range = msc::new_console_record<schema::rtp_port_range_schema>();
    // Must come before the lower bound is set: a new range starts with an upper bound of 0,
    // against which 7000 would be refused.
    range.upper = 8000;
    // Each round sets the same fields again over the values already there. The priority runs
    // through 3, 4 and 5, so 5 remains.
    for (int round = 0; round < 3; ++round) {
        // The accessor is a temporary that is gone after the statement, so the value has to live
        // in the record.
        msc::make_param_accessor<schema::sip_phone_schema, schema::dpattern_tag>(phone, services)->set(u"71xx|72[0-4]");
        msc::make_param_accessor<schema::sip_phone_schema, schema::user_account_tag>(phone, services)
            ->set({"7101", "pbx.example", "secret"});
        msc::make_param_accessor<schema::sip_phone_schema, schema::priority_tag>(phone, services)->set(3 + round);
        msc::make_param_accessor<schema::sip_phone_schema, schema::authenticate_invite_tag>(phone, services)->set(0);
        msc::make_param_accessor<schema::isdn_port_schema, schema::clock_source_tag>(port, services)->set(1);
        msc::make_param_accessor<schema::isdn_port_schema, schema::e1_board_tag>(port, services)->set(9);
        msc::make_param_accessor<schema::rtp_port_range_schema, schema::lower_tag>(range, services)->set(7000);
        // The address is not set anywhere in this test; going through the accessor is enough to
        // turn the new record's 0 into the first local address.
        msc::make_param_accessor<schema::rtp_port_range_schema, schema::if_address_tag>(range, services)->get();
    }
    EXPECT_EQ(ExportedTree(), before);
    EXPECT_EQ(phone.dpattern, "71xx|72[0-4]");
    // The password itself is not kept. The hash is computed from name, realm and password
    // together, so it fits only this combination.
    EXPECT_EQ(phone.account.hash, std::string(digest::view(digest::user_ha1("7101", "pbx.example", "secret"))));
    EXPECT_EQ(phone.priority, 5);
    EXPECT_FALSE(phone.authenticate_invite);
    EXPECT_TRUE(port.clock_source);
    EXPECT_EQ(port.e1_board, 0); // read-only
    EXPECT_EQ(range.lower, 7000);
    EXPECT_EQ(range.if_address, Octets(10, 0, 0, 5));
    // A bound out of order is refused in memory as in the store.
    auto lower = msc::make_param_accessor<schema::rtp_port_range_schema, schema::lower_tag>(range, services);
    EXPECT_FALSE(lower->validate(8001));
    // Validation and set agree here too, and the member keeps its old value after the exception.
    EXPECT_THROW(lower->set(8001), msc::msc_error);
    EXPECT_EQ(range.lower, 7000);
}

TEST_F(FieldAccessorsTest, AliasesAndVariables)
{
    const std::string aliases = "sip\\aliases";
    RawKey(aliases).SetString("a1", "pbx.example");
    // An alias is a named value under one common key and not a record with fields, so its accessor
    // is made from the key and the value's name.
    auto alias = msc::make_alias_accessor(Place(aliases), "a1", services);
    EXPECT_EQ(alias->get(), u"pbx.example");
    EXPECT_FALSE(alias->validate(u""));
    EXPECT_EQ(services.refusals.at(0), (Refusal{u"Aliases", u"The value must not be empty."}));
    // A refused alias throws the constraint error, and the good value set next shows that the
    // accessor stays usable.
    EXPECT_THROW(alias->set(u""), msc::msc_constraint_violation);
    alias->set(u"192.0.2.7");
    std::string stored;
    RawKey(aliases).QueryString("a1", stored);
    EXPECT_EQ(stored, "192.0.2.7");
    // A name without a stored value raises an error and does not pass for an empty alias.
    EXPECT_THROW(msc::make_alias_accessor(Place(aliases), "gone", services)->get(), msc::msc_not_found_error);

    std::string text = "old";
    // Bound to the caller's string by reference, so the string must outlive the accessor. set
    // converts the UTF-16 text to UTF-8 before storing it there.
    auto plain = msc::make_text_variable_accessor(text);
    // Unlike an alias, a plain variable may be empty.
    EXPECT_TRUE(plain->validate(u""));
    plain->set(u"новый");
    EXPECT_EQ(text, "новый");
    bool flag = false;
    auto yes_no = msc::make_flag_variable_accessor(flag);
    // Any non-zero number counts as yes, so 7 becomes true and is shown through option 1.
    yes_no->set(7);
    EXPECT_TRUE(flag);
    EXPECT_EQ(msc::to_string(*yes_no), u"Yes");
}

TEST_F(FieldAccessorsTest, OptionSetsOfThePorts)
{
    msc::isdn_port port = msc::new_console_record<schema::isdn_port_schema>();
    using Options = std::vector<std::pair<std::u16string, int>>;
    // The numbers are what gets stored and the texts are what the user picks, so renumbering an
    // option would change the meaning of existing records.
    EXPECT_EQ(ConsoleCore::OptionsOf(*msc::make_param_accessor<schema::isdn_port_schema, schema::e1_ec_type_tag>(port, services)),
              (Options{{u"Off", 0}, {u"Linear", 1}, {u"Mute", 2}, {u"Random Noise", 3}, {u"HOTH Noise", 4}, {u"Suppress", 5}}));
    EXPECT_EQ(ConsoleCore::OptionsOf(*msc::make_param_accessor<schema::isdn_port_schema, schema::clock_source_tag>(port, services)),
              (Options{{u"Slave", 0}, {u"Master", 1}}));
    EXPECT_EQ(ConsoleCore::OptionsOf(*msc::make_param_accessor<schema::isdn_port_schema, schema::network_tag>(port, services)),
              (Options{{u"User", 0}, {u"Network", 1}}));
    // The spelling of the third option is that of text 252, which the catalogue test pins to the
    // letter.
    EXPECT_EQ(ConsoleCore::OptionsOf(
                  *msc::make_param_accessor<schema::isdn_port_schema, schema::b_channel_alloc_method_tag>(port, services)),
              (Options{{u"Exclusive", 0}, {u"Any", 1}, {u"Preffered", 2}}));
    EXPECT_EQ(ConsoleCore::OptionsOf(
                  *msc::make_param_accessor<schema::isdn_port_schema, schema::b_channel_alloc_direction_tag>(port, services)),
              (Options{{u"Forward", 0}, {u"Backward", 1}}));
    // The technology of a port is read-only but still needs its options, because the shown text is
    // looked up among them.
    EXPECT_EQ(ConsoleCore::OptionsOf(*msc::make_param_accessor<schema::isdn_port_schema, schema::e1_technology_tag>(port, services)),
              (Options{{u"Brisk", 0}, {u"Digium", 1}}));
    msc::listener listener = msc::new_console_record<schema::listener_schema>();
    auto protocol = msc::make_param_accessor<schema::listener_schema, schema::protocol_tag>(listener, services);
    // Protocol numbers start at 1, so a 0 in this field would match no option.
    EXPECT_EQ(ConsoleCore::OptionsOf(*protocol), (Options{{u"UDP", 1}, {u"TCP", 2}}));
    protocol->set(2);
    EXPECT_EQ(msc::to_string(*protocol), u"TCP");
    // The bytes of a flag-backed choice store value != 0.
    auto direction = msc::make_param_accessor<schema::isdn_port_schema, schema::b_channel_alloc_direction_tag>(port, services);
    direction->set(1);
    EXPECT_TRUE(port.b_channel_alloc_direction);
}

} // namespace
