// The record machinery over the store: nodes made on first access, directories listed, found,
// loaded in label order and saved whole or not at all, the read rules, the constraints and
// the generated labels.
#include "Components/MediaServer/msc/access_policies.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Platform/Registry/Hive.h"
#include "Testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace msc::schema;
using MscTree::Place;
using MscTree::RawKey;
using Platform::Registry::Key;

// Exercises the templated record calls against a real settings tree from two sides. The tests
// change a key through the msc calls and look at it through a raw Key on the same path, or the
// other way round, so neither side vouches for itself. SetUp opens the configuration root into
// root_, and Routes and the node calls descend from there, creating what they pass. StoredRoute
// plants a route that a load accepts; tests then remove or spoil single values to see which of
// them a read, a load or a save refuses.
class MscRecordTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { root_ = msc::open_configuration_root(); }

    // Both node calls create their key when it is absent and merely open it otherwise, so a test
    // may call this again at any point and reach the same directory.
    msc::reg_record Routes() { return msc::node<sip_routes_tag>(msc::node<dialplan_tag>(root_)); }

    // A route key holding every required value.
    msc::reg_record StoredRoute(const std::string& label)
    {
        const Key key = RawKey("dialplan\\sip_routes\\" + label);
        EXPECT_EQ(key.SetString("prefix", ""), 0);
        // A stored 0 is a present value, which is what a required field needs. Tests that want one
        // absent delete it afterwards.
        for (const char* name : {"forward_digits", "forward_extra", "session_target_port", "block_caller_id",
                                 "authenticate_incoming"})
            EXPECT_EQ(key.SetDword(name, 0), 0);
        for (const char* name : {"session_target", "address_context"})
            EXPECT_EQ(key.SetString(name, "pbx"), 0);
        // The account is a sub-record with required values of its own. Empty texts satisfy a load,
        // which asks that they exist and not what they say.
        const Key account = RawKey("dialplan\\sip_routes\\" + label + "\\user_account");
        for (const char* name : {"name", "realm", "hash"})
            EXPECT_EQ(account.SetString(name, ""), 0);
        return Place("dialplan\\sip_routes\\" + label);
    }

    msc::reg_record root_;
};

TEST_F(MscRecordTest, TheDialPlanIsMadeWithItsValueAndItsDirectoriesOnlyWhenReached)
{
    const msc::reg_record dialplan = msc::node<dialplan_tag>(root_);
    // Starts at 1 so that the 0 expected below can only have come from the store.
    std::uint32_t anonymous = 1;
    ASSERT_EQ(RawKey("dialplan").QueryDword("allow_anonymous_calls", anonymous), 0);
    EXPECT_EQ(anonymous, 0u);
    std::vector<std::string> children;
    ASSERT_EQ(msc::list_subkeys(dialplan, children), Platform::S_OK);
    // Making the dial plan wrote its value but none of its child directories.
    EXPECT_TRUE(children.empty());

    // The inner node call runs first and creates sip_phones; list then finds it empty. The next
    // listing shows that one child and no sibling, so reaching one directory does not make the
    // others.
    EXPECT_TRUE(msc::list<sip_phones_tag>(msc::node<sip_phones_tag>(dialplan)).empty());
    ASSERT_EQ(msc::list_subkeys(dialplan, children), Platform::S_OK);
    EXPECT_EQ(children, std::vector<std::string>{"sip_phones"});

    // A node that is there is only opened: its values stay as they are.
    ASSERT_EQ(msc::write<allow_anonymous_calls_tag>(dialplan, true), Platform::S_OK);
    // If node wrote the creation values again, this would read false, the 0 seen at the first
    // access.
    EXPECT_TRUE(msc::read<allow_anonymous_calls_tag>(msc::node<dialplan_tag>(root_)));
    const msc::reg_record rtp = msc::node<rtp_tag>(root_);
    // The delete can succeed only because creating rtp stored enable_g711a. The second node call
    // must not put the value back, and test, unlike read, shows whether it is stored.
    ASSERT_EQ(msc::reg_delete_value(rtp, "enable_g711a"), Platform::S_OK);
    (void)msc::node<rtp_tag>(root_);
    EXPECT_FALSE(msc::test<enable_g711a_tag>(rtp));
}

TEST_F(MscRecordTest, FindingNeverCreates)
{
    const msc::reg_record routes = Routes();
    msc::reg_record found;
    EXPECT_FALSE(msc::find<sip_routes_tag>(routes, "absent", found));
    // An "absent" entry would be listed here if find had opened its key with a creating call.
    EXPECT_TRUE(msc::list<sip_routes_tag>(routes).empty());
}

TEST_F(MscRecordTest, ADirectoryLoadsInByteOrderOfItsLabels)
{
    // Neither the order of storing (b, a, C) nor an order blind to case (a, b, C) passes. By bytes
    // C is 0x43 and a is 0x61, so C comes first.
    for (const char* label : {"b", "a", "C"})
        StoredRoute(label);
    const auto routes = msc::load_directory<sip_routes_tag>(Routes());
    std::vector<std::string> labels;
    for (const auto& [label, route] : routes) {
        labels.push_back(label);
        // The label is held twice, as the key of the map and inside the record, and a load keeps
        // the two equal.
        EXPECT_EQ(route.label, label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"C", "a", "b"}));
}

TEST_F(MscRecordTest, SavingADirectoryReplacesItOrChangesNothing)
{
    for (const char* label : {"1", "2", "3"})
        StoredRoute(label);
    auto routes = msc::load_directory<sip_routes_tag>(Routes());

    // An empty label anywhere refuses the whole save before anything changes.
    auto refused = routes;
    // The map also lacks "1". A save that deleted the missing routes before checking the labels
    // would leave only 2 and 3 in the listing below.
    refused.erase("1");
    refused[""] = msc::new_record<sip_route_schema>("");
    EXPECT_THROW(msc::save_directory<sip_routes_tag>(refused, Routes()), msc::msc_constraint_violation);
    EXPECT_EQ(msc::list<sip_routes_tag>(Routes()), (std::vector<std::string>{"1", "2", "3"}));

    // So does a label the store would read as a path, with other changes in the map.
    refused = routes;
    // The record's own label is a plain "9"; only the key of the map holds the backslash. The
    // refusal therefore rests on the map key.
    refused["9\\x"] = msc::new_record<sip_route_schema>("9");
    // "1" sorts before "9\x", so a save that wrote routes in map order until it met the bad label
    // would already have stored this text.
    refused.at("1").description = "changed";
    EXPECT_THROW(msc::save_directory<sip_routes_tag>(refused, Routes()), msc::msc_constraint_violation);
    EXPECT_EQ(msc::load_directory<sip_routes_tag>(Routes()).at("1").description, "");

    routes.erase("2");
    msc::save_directory<sip_routes_tag>(routes, Routes());
    EXPECT_EQ(msc::list<sip_routes_tag>(Routes()), (std::vector<std::string>{"1", "3"}));
    Key gone;
    // Route 2 has a user_account key below it, so its removal has to take a subtree and not just a
    // single key.
    EXPECT_NE(RawKey("dialplan\\sip_routes").Open("2", gone), 0) << "no key of the removed route is left";

    // An empty map is a directory without routes, not a request to do nothing: both remaining
    // routes go.
    msc::save_directory<sip_routes_tag>(msc::record_map<sip_route_schema>{}, Routes());
    EXPECT_TRUE(msc::list<sip_routes_tag>(Routes()).empty());
}

TEST_F(MscRecordTest, ADirectorySaveKilledAtItsCommitLeavesTheOldDirectoryWhole)
{
    // The labels run from 100 to 139. The child's save rewrites 39 of them, removes 107 and adds
    // 95, so a partly applied save would show in the tree as any of the three kinds of change.
    for (int i = 0; i < 40; ++i)
        StoredRoute(std::to_string(100 + i));
    (void)msc::load_directory<sip_routes_tag>(Routes()); // makes the codec subkeys a load makes
    // The snapshot has to follow that load. The child loads again before it saves, and subkeys
    // first made there would make the trees differ even though the save left no trace.
    const auto before = MscTree::ExportedTree();
    // SIGKILL cannot be caught, so the save runs in a process of its own and the test lives on to
    // compare the trees.
    Testing::ChildProcess writer([this](int) {
        auto routes = msc::load_directory<sip_routes_tag>(Routes());
        for (auto& [label, route] : routes)
            route.description = "rewritten";
        routes.erase("107");
        routes["95"] = msc::new_record<sip_route_schema>("95");
        // Set after the load, so that a commit belonging to the load cannot set off the kill; the
        // save is the only store work left to meet it.
        Platform::Registry::TestHooks::SetBeforeCommit([] { ::raise(SIGKILL); });
        msc::save_directory<sip_routes_tag>(routes, Routes());
        return 1; // not reached
    });
    // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137. A
    // result of 1 would mean that the save returned without meeting the hook.
    ASSERT_EQ(writer.Join(), 128 + SIGKILL);
    EXPECT_TRUE(MscTree::ExportedTree() == before) << "the directory changed";
}

TEST_F(MscRecordTest, GeneratedLabelsAreNewGuidsInLowerCaseHexadecimal)
{
    const msc::reg_record first = msc::add<sip_routes_tag>(Routes());
    const msc::reg_record second = msc::add<sip_routes_tag>(Routes());
    for (const msc::reg_record& route : {first, second}) {
        // 128 bits make 32 hexadecimal digits, so there is no room for dashes or braces.
        EXPECT_EQ(route.label.size(), 32u);
        EXPECT_EQ(route.label.find_first_not_of("0123456789abcdef"), std::string::npos) << route.label;
        // Written as 8-4-4-4-12 digits, a GUID has its version at the start of the third group,
        // which is index 8 + 4 = 12 once the dashes are gone. Version 4 is the random kind.
        EXPECT_EQ(route.label[12], '4') << "a random GUID";
    }
    EXPECT_NE(first.label, second.label);
    // A caller-named directory takes the caller's label, and no empty one.
    const msc::reg_record ports = msc::node<isdn_ports_tag>(root_);
    EXPECT_EQ(msc::add<isdn_ports_tag>(ports, "E1 left").label, "E1 left");
    EXPECT_THROW(msc::add<isdn_ports_tag>(ports, ""), msc::msc_constraint_violation);
    // The refused add left no key behind, and the space in the label was kept as given.
    EXPECT_EQ(msc::list<isdn_ports_tag>(ports), std::vector<std::string>{"E1 left"});
}

TEST_F(MscRecordTest, ReadRulesAndBadStoredValues)
{
    const msc::reg_record route = StoredRoute("9xxx");
    const Key key = RawKey("dialplan\\sip_routes\\9xxx");
    // StoredRoute writes neither priority nor dpattern, so both of these reads are answered by
    // defaults: one a constant, the other taken from the record's label.
    EXPECT_EQ(msc::read<priority_tag>(route), 0) << "an optional value's default";
    EXPECT_EQ(msc::read<dpattern_tag>(route), "9xxx") << "the label's default";
    // The value was a stored 0. Deleting it separates "absent" from "zero": test turns false, and
    // read throws because a required field has no default to fall back on.
    ASSERT_EQ(msc::reg_delete_value(route, "forward_digits"), Platform::S_OK);
    EXPECT_FALSE(msc::test<forward_digits_tag>(route));
    EXPECT_THROW(msc::read<forward_digits_tag>(route), msc::msc_not_found_error);

    // Whatever is stored, a read ends in a value, a default or an exception of its own.
    ASSERT_EQ(key.SetDword("session_target", 7), 0);
    // A value of the wrong type counts as missing. session_target is required, so the read throws;
    // description below holds the same 7 but is optional, so it gives its default.
    EXPECT_THROW(msc::read<session_target_tag>(route), msc::msc_not_found_error) << "a text stored as a number";
    ASSERT_EQ(key.SetDword("description", 7), 0);
    EXPECT_EQ(msc::read<description_tag>(route), "");
    // This value has the right type, but zz are no hexadecimal digits and the percent escape
    // cannot be decoded. That is not taken for a missing value: the decoder's exception comes
    // through to the caller.
    ASSERT_EQ(key.SetString("address_context", "pbx%zz"), 0);
    EXPECT_THROW(msc::read<address_context_tag>(route), std::invalid_argument);
    ASSERT_EQ(key.SetBinary("priority", std::vector<std::uint8_t>(8, 1)), 0);
    EXPECT_EQ(msc::read<priority_tag>(route), 0) << "longer than a number";
    // The route now has both missing required values and a text that does not decode. The load
    // reports the missing kind.
    EXPECT_THROW(msc::load<sip_route_schema>(route), msc::msc_not_found_error);
}

// A record read whole in one walk of the store gives every value as a read of its key
// gives it then, bad stored values included; only a missing sub-record, which loading the key
// would create, is an error of its own.
TEST_F(MscRecordTest, ARecordReadWholeReadsAsItsKey)
{
    const msc::reg_record route = StoredRoute("9xxx");
    const Key key = RawKey("dialplan\\sip_routes\\9xxx");
    ASSERT_EQ(key.SetDword("session_target", 7), 0);
    ASSERT_EQ(key.SetDword("description", 7), 0);
    ASSERT_EQ(key.SetString("address_context", "pbx%zz"), 0);
    ASSERT_EQ(key.SetBinary("priority", std::vector<std::uint8_t>(8, 1)), 0);
    // Three bytes are shorter than a double word. What they read as is not stated here; the
    // comparison below only demands that both forms answer alike.
    ASSERT_EQ(key.SetBinary("inbound", std::vector<std::uint8_t>{0, 0, 1}), 0);
    // The store finds value names whatever their case, so the record read whole has to match this
    // spelling to caller_id_replacement as well.
    ASSERT_EQ(key.SetString("Caller_ID_Replacement", "74951234567"), 0);
    ASSERT_EQ(msc::reg_delete_value(route, "forward_digits"), Platform::S_OK);
    ASSERT_EQ(RawKey("dialplan\\sip_routes\\9xxx\\user_account").SetDword("Realm", 3), 0);

    msc::stored_record whole;
    ASSERT_EQ(msc::read_record(route, whole), Platform::S_OK);
    EXPECT_EQ(whole.label, "9xxx");
    // Turns a read into text, either its printed value or a word for its exception, so that one
    // comparison covers both. The not found handler stands ahead of the general one because
    // handlers are tried in order.
    const auto outcome = [](const auto& read) -> std::string {
        try {
            return ::testing::PrintToString(read());
        } catch (const msc::msc_not_found_error&) {
            return "not found";
        } catch (const msc::msc_error&) {
            return "configuration error";
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    };
    // S appears in no parameter and cannot be deduced, which is why the calls below spell out
    // operator() with the schema.
    const auto compare = [&]<class S>(const msc::reg_record& place, const msc::stored_record& read) {
        msc::detail::for_each_field<S>([&](const auto& f) {
            using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
            // Fields that are sub-records have no value to read. With a plain if, read and test
            // would still be compiled for them.
            if constexpr (Tag::kind == msc::field_kind::value) {
                EXPECT_EQ(outcome([&] { return msc::read<Tag>(read); }), outcome([&] { return msc::read<Tag>(place); }))
                    << Tag::name;
                EXPECT_EQ(outcome([&] { return msc::test<Tag>(read); }), outcome([&] { return msc::test<Tag>(place); }))
                    << Tag::name;
            }
        });
    };
    compare.operator()<sip_route_schema>(route, whole);
    const msc::stored_record* account = msc::find_record(whole, "USER_Account");
    ASSERT_NE(account, nullptr) << "sub-records are found as the store finds keys, whatever the case";
    compare.operator()<user_account_schema>(msc::node<user_account_tag>(route), *account);
    EXPECT_THROW(msc::load<sip_route_schema>(whole, "9xxx"), msc::msc_not_found_error) << "forward_digits";

    // Only the faults that stop a load are mended. description and priority stay badly stored,
    // since an optional field falls back to its default.
    ASSERT_EQ(key.SetDword("forward_digits", 4), 0);
    ASSERT_EQ(key.SetString("address_context", "pbx"), 0);
    ASSERT_EQ(key.SetString("session_target", "gw.example.test"), 0);
    ASSERT_EQ(RawKey("dialplan\\sip_routes\\9xxx\\user_account").SetString("realm", "pbx.example"), 0);
    // A load from the record read whole refuses a missing sub-record, so media_options has to be
    // in the store by now. One value is enough; the other codec fields take their defaults.
    ASSERT_EQ(RawKey("dialplan\\sip_routes\\9xxx\\media_options").SetDword("enable_g711u", 1), 0);
    // whole holds what the earlier walk found, so the mended values are seen only after another
    // read.
    ASSERT_EQ(msc::read_record(route, whole), Platform::S_OK);
    const msc::sip_route loaded = msc::load<sip_route_schema>(whole, "9xxx");
    EXPECT_EQ(loaded.label, "9xxx");
    EXPECT_EQ(loaded.dpattern, "9xxx") << "the label's default";
    EXPECT_EQ(loaded.forward_digits, 4);
    EXPECT_EQ(loaded.session_target, "gw.example.test");
    EXPECT_EQ(loaded.caller_id_replacement, "74951234567") << "a value named in another case";
    EXPECT_EQ(loaded.account.label, "user_account") << "a sub-record is named by its field";
    EXPECT_EQ(loaded.account.realm, "pbx.example");
    EXPECT_TRUE(loaded.media.enable_g711u);
    EXPECT_TRUE(loaded.media.enable_g711a) << "a missing value's default";

    // Loading the key creates a missing sub-record; the read whole does not, and says so.
    ASSERT_EQ(msc::reg_delete_subkey(route, "user_account"), Platform::S_OK);
    ASSERT_EQ(msc::read_record(route, whole), Platform::S_OK);
    EXPECT_EQ(msc::find_record(whole, "user_account"), nullptr);
    EXPECT_THROW(msc::load<sip_route_schema>(whole, "9xxx"), msc::msc_not_found_error);

    ASSERT_EQ(msc::reg_delete_subkey(Routes(), "9xxx"), Platform::S_OK);
    // route still holds a handle to the deleted key. The Win32 code 1018 is 0x3FA, so the result
    // is 0x800703FA, which differs from the code for a name that was not found.
    EXPECT_EQ(msc::read_record(route, whole), Platform::HRESULT_FROM_WIN32(Platform::ERROR_KEY_DELETED));
}

TEST_F(MscRecordTest, AWriteRefusedByAConstraintLeavesTheValue)
{
    const msc::reg_record route = StoredRoute("r");
    ASSERT_EQ(msc::write<prefix_tag>(route, "+7(495)"), Platform::S_OK);
    EXPECT_THROW(msc::write<prefix_tag>(route, "9#"), msc::msc_error);
    EXPECT_EQ(msc::read<prefix_tag>(route), "+7(495)");
    EXPECT_THROW(msc::write<dpattern_tag>(route, "20*1"), msc::msc_error);
    // StoredRoute left dpattern out, so the refused write must leave it absent. A read could not
    // show this, as it would answer with the label either way.
    EXPECT_FALSE(msc::test<dpattern_tag>(route));
    ASSERT_EQ(msc::write<caller_id_replacement_tag>(route, "Reception #1"), Platform::S_OK)
        << "no character rule on the replacement";

    // A whole save refused by one field writes none of the others.
    msc::sip_route loaded = msc::load<sip_route_schema>(route);
    loaded.description = "changed";
    // Assigning a member runs no constraint, so the bad prefix is met only by save. The set calls
    // further down check at once.
    loaded.prefix = "9#";
    EXPECT_THROW(msc::save(loaded, route), msc::msc_error);
    EXPECT_EQ(msc::read<description_tag>(route), "");

    msc::sip_route memory = msc::new_record<sip_route_schema>("m");
    msc::set<prefix_tag>(memory, "8");
    EXPECT_THROW(msc::set<prefix_tag>(memory, "8 800"), msc::msc_error);
    EXPECT_THROW(msc::set<dpattern_tag>(memory, "abc"), msc::msc_error);
    EXPECT_EQ(memory.prefix, "8");
    // new_record had filled dpattern from the label, and the refused set leaves that in place.
    EXPECT_EQ(memory.dpattern, "m");
}

TEST_F(MscRecordTest, EditorsReachBothFormsThroughTheirPolicies)
{
    const msc::reg_record route = StoredRoute("r");
    using Prefix = msc::ref_data_policy<sip_route_schema, prefix_tag>;
    ASSERT_EQ(Prefix::write(route, "8"), Platform::S_OK);
    EXPECT_EQ(Prefix::read(route), "8");
    EXPECT_THROW(Prefix::write(route, "8#"), msc::msc_error) << "the field's constraint still runs";
    // This is a copy in memory, made while the stored prefix is "8". The same policy now edits the
    // copy through its other overload.
    msc::sip_route memory = msc::simple_data_policy<sip_route_schema>::read(route);
    Prefix::write(memory, "+7");
    EXPECT_EQ(Prefix::read(memory), "+7");

    // The account is edited through a password; only its digest hash is kept.
    const msc::reg_record account = msc::node<user_account_tag>(route);
    msc::auth_params_data_policy::write(account, "ivan", "example.test", "secret");
    const msc::user_account stored = msc::auth_params_data_policy::read(account);
    EXPECT_EQ(stored.name, "ivan");
    EXPECT_EQ(stored.hash, "c14959b4b8f8414de846afcec8d1bb21");
    // The in-memory overload has to arrive at the same hash from the same three texts, or an
    // account would depend on which form was edited.
    msc::auth_params_data_policy::write(memory.account, "ivan", "example.test", "secret");
    EXPECT_EQ(memory.account.hash, stored.hash);

    using Expiry = msc::timestamp_data_policy;
    Expiry::time_point when;
    EXPECT_FALSE(Expiry::to_time_point(0, when)) << "not registered";
    // The stored time counts units of 100 ns from 1601. The large constant is the distance to 1970
    // and 10'000'000 units are one second, so the result is one second after the Unix epoch.
    ASSERT_TRUE(Expiry::to_time_point(116444736000000000 + 10'000'000, when));
    EXPECT_EQ(when.time_since_epoch(), std::chrono::seconds(1));
    EXPECT_EQ(Expiry::from_time_point(when), 116444736000000000 + 10'000'000);

    auto routes = msc::load_directory<sip_routes_tag>(Routes());
    EXPECT_TRUE(msc::deletable_data_policy<sip_routes_tag>::remove(routes, "r"));
    EXPECT_TRUE(routes.empty());
    // Removing from the map did not touch the store, so the key is still there for this call to
    // delete. The map overload answers with a bool and the store overload with an HRESULT.
    EXPECT_EQ(msc::deletable_data_policy<sip_routes_tag>::remove(Routes(), "r"), Platform::S_OK);
    EXPECT_TRUE(msc::list<sip_routes_tag>(Routes()).empty());
}

// check answers what a write would do, and writes nothing: a range's bound against the other
// bound of the same record, stored or in memory; a record without the other bound yet passes.
TEST_F(MscRecordTest, PoliciesCheckAsTheirWritesWould)
{
    const msc::reg_record route = StoredRoute("r");
    using Prefix = msc::ref_data_policy<sip_route_schema, prefix_tag>;
    using Pattern = msc::ref_data_policy<sip_route_schema, dpattern_tag>;
    EXPECT_TRUE(Prefix::check(route, "+7(495)-1"));
    EXPECT_TRUE(Prefix::check(route, ""));
    EXPECT_FALSE(Prefix::check(route, "9#"));
    EXPECT_TRUE(Pattern::check(route, "7[0-4]x|8$"));
    EXPECT_FALSE(Pattern::check(route, "7 1"));
    // The accepted checks above wrote nothing either: the prefix is still the empty text from
    // StoredRoute.
    EXPECT_EQ(msc::read<prefix_tag>(route), "");

    const Key key = RawKey("rtp\\rtp_port_ranges\\r");
    // range and key stand for the same store key, so each bound written through key counts in the
    // next check.
    const msc::reg_record range = Place("rtp\\rtp_port_ranges\\r");
    using Lower = msc::ref_data_policy<rtp_port_range_schema, lower_tag>;
    using Upper = msc::ref_data_policy<rtp_port_range_schema, upper_tag>;
    EXPECT_TRUE(Lower::check(range, 65000)) << "no upper bound stored";
    ASSERT_EQ(key.SetDword("upper", 8000), 0);
    ASSERT_EQ(key.SetDword("lower", 7000), 0);
    // Both bounds are inclusive. With 7000 to 8000 stored, an upper bound of 7000 passes and 6999
    // fails; a lower bound of 8000 passes and 8001 fails.
    EXPECT_TRUE(Upper::check(range, 7000));
    EXPECT_FALSE(Upper::check(range, 6999));
    EXPECT_TRUE(Lower::check(range, 8000));
    EXPECT_FALSE(Lower::check(range, 8001));

    msc::rtp_port_range memory = msc::new_record<rtp_port_range_schema>("m");
    // The members are assigned directly, without a check. The range 10000 to 10000 holds a single
    // port and is valid.
    memory.upper = 10000;
    memory.lower = 10000;
    EXPECT_TRUE(Upper::check(memory, 10000));
    EXPECT_TRUE(Lower::check(memory, 10000));
    EXPECT_FALSE(Lower::check(memory, 10001));
    EXPECT_EQ(memory.lower, 10000);
}

} // namespace
