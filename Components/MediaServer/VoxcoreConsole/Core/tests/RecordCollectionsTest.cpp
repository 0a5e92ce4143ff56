// The record dialogs' collections: which rows a record shows in which order and through
// which accessor kind, and the media options sub-record in the store and in memory.
#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ConsoleCoreSupport.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

namespace {

namespace schema = msc::schema;
namespace ui = KELvo::ConsoleUi;
using MscTree::ExportedTree;
using MscTree::Place;
using MscTree::RawKey;

// Enumerates a record's collection accessor into a recording callback, then compares the rows or
// edits the record through the accessors the rows carry. The record is either in memory, behind a
// pointer or owned by the accessor, or a phone's key in the store. Rows are picked by position and
// their accessors cast to the kind expected there, so a change in row order or kind has to be
// followed in these indexes and casts.
class RecordCollectionsTest : public Testing::TempStateRootTest {
protected:
    ConsoleCore::Services services;

    template <class A>
    static std::vector<std::string> Rows(A& collection)
    {
        ConsoleCore::RecordingCallback rows;
        // Rows arrive one by one through the callback, in display order. Each becomes its kind, a
        // blank and its caption, as in "int Priority", so one comparison covers order, kind and
        // caption together.
        collection.enumerate(rows);
        std::vector<std::string> out;
        for (const ConsoleCore::Row& r : rows.rows)
            out.push_back(r.kind + " " + Platform::Utf16ToUtf8(r.caption));
        return out;
    }
};

TEST_F(RecordCollectionsTest, NewPhonesLeaveOutTheRegistration)
{
    using Strings = std::vector<std::string>;
    msc::sip_phone phone = msc::new_console_record<schema::sip_phone_schema>();
    // Both accessors look at the same phone, so the shorter list comes from the name and the flag
    // passed, not from the record's contents. Ten rows become seven: the registration entry,
    // Contact and Expires drop out.
    msc::collection_param_accessor_impl<schema::sip_phone_schema, msc::sip_phone*> editing(&phone, u"p1", false, services);
    msc::collection_param_accessor_impl<schema::sip_phone_schema, msc::sip_phone*> creating(&phone, u"", true, services);
    EXPECT_EQ(Rows(editing), (Strings{"pattern Destination Pattern", "account User Account", "group Media Options",
                                      "int Priority", "enum Authenticate Register Request",
                                      "enum Authenticate Invite Request", "enum Kelvo Softphone Registration Entry",
                                      "string Contact", "string Expires", "string Description"}));
    EXPECT_EQ(Rows(creating), (Strings{"pattern Destination Pattern", "account User Account", "group Media Options",
                                       "int Priority", "enum Authenticate Register Request",
                                       "enum Authenticate Invite Request", "string Description"}));
    // A new phone asks for its INVITEs to be authenticated.
    EXPECT_TRUE(phone.authenticate_invite);
    EXPECT_TRUE(phone.authenticate_register);

    msc::isdn_port port = msc::new_console_record<schema::isdn_port_schema>();
    msc::collection_param_accessor_impl<schema::isdn_port_schema, msc::isdn_port*> new_port(&port, u"", true, services);
    const Strings rows = Rows(new_port);
    EXPECT_EQ(rows.size(), 11u);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "enum Present"), 0);
    msc::collection_param_accessor_impl<schema::isdn_port_schema, msc::isdn_port*> old_port(&port, u"1:0:0", false, services);
    // An existing port has the row that a new one lacks, in fourth place. With at(), a list that
    // is too short throws instead of being read past its end.
    EXPECT_EQ(Rows(old_port).at(3), "enum Present");
}

TEST_F(RecordCollectionsTest, ADialogsRowsEditItsCopy)
{
    // This accessor owns its record, so there is no outside variable to inspect; the edits are
    // read back through record().
    msc::owning_collection_accessor<schema::sip_route_schema> dialog(
        msc::new_console_record<schema::sip_route_schema>(), u"", true, services);
    ConsoleCore::RecordingCallback rows;
    dialog.enumerate(rows);
    // The indexes used below go up to 13 and the static casts are unchecked, so a different row
    // count has to end the case here.
    ASSERT_EQ(rows.rows.size(), 16u);
    EXPECT_EQ(rows.rows[11].kind, "group");
    EXPECT_EQ(rows.rows[11].description, u"Media and Codec Options");
    static_cast<ui::multistring_param_accessor*>(rows.rows[0].accessor)->set(u"8|9");
    static_cast<ui::string_param_accessor*>(rows.rows[1].accessor)->set(u"+7");
    // An enum accessor is set by the index of the choice: 0 turns allow_inbound off here, and 1
    // turns enable_g711u on further down.
    static_cast<ui::enum_param_accessor*>(rows.rows[13].accessor)->set(0);

    // The group's own rows.
    ConsoleCore::RecordingCallback media;
    // The group row is itself a collection. Its rows edit the media part of the same copy, which
    // is why the result shows up in dialog.record().media.
    static_cast<ui::collection_param_accessor*>(rows.rows[11].accessor)->enumerate(media);
    ASSERT_EQ(media.rows.size(), 4u);
    EXPECT_EQ(media.rows[3].caption, u"Duration of tx media-packet (in ms). 0 - auto selection.");
    static_cast<ui::enum_param_accessor*>(media.rows[1].accessor)->set(1);

    EXPECT_EQ(dialog.record().dpattern, "8|9");
    EXPECT_EQ(dialog.record().prefix, "+7");
    EXPECT_FALSE(dialog.record().allow_inbound);
    EXPECT_TRUE(dialog.record().media.enable_g711u);
    // Every edit so far stayed in the copy, so the store has no trace of a route.
    EXPECT_EQ(ExportedTree().find("sip_routes"), std::string::npos);
}

TEST_F(RecordCollectionsTest, MediaOptionsOfAParentWithoutThem)
{
    // Named by its number, which is then its pattern.
    const std::string phone = "dialplan\\sip_phones\\7101";
    RawKey(phone).SetDword("authenticate_register", 1);
    for (const char* name : {"name", "realm", "hash"})
        RawKey(phone + "\\user_account").SetString(name, "");
    std::vector<std::string> subkeys;
    RawKey(phone).SubKeyNames(subkeys);
    // Pins the starting point: the phone has its account but no media options, so whatever appears
    // later was added by the calls below.
    ASSERT_EQ(subkeys, std::vector<std::string>{"user_account"});

    auto group = msc::make_param_accessor<schema::sip_phone_schema, schema::media_options_tag>(Place(phone), services);
    ConsoleCore::RecordingCallback media;
    group->enumerate(media);
    ASSERT_EQ(media.rows.size(), 4u);
    std::vector<std::u16string> shown;
    for (int i = 0; i < 3; ++i)
        shown.push_back(msc::to_string(*static_cast<ui::enum_param_accessor*>(media.rows[i].accessor)));
    shown.push_back(msc::to_string(*static_cast<ui::int_param_accessor*>(media.rows[3].accessor)));
    // These are the defaults, shown although no value is stored: G.711 A-law on, u-law off, RFC
    // 2833 on, and 0 for automatic packet duration.
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"Yes", u"No", u"Yes", u"0"}));
    RawKey(phone).SubKeyNames(subkeys);
    // By now the subkey exists, yet it is empty: showing the defaults does not write them.
    EXPECT_EQ(std::count(subkeys.begin(), subkeys.end(), "media_options"), 1);
    std::vector<std::string> values;
    RawKey(phone + "\\media_options").ValueNames(values);
    EXPECT_TRUE(values.empty());

    // Saving the phone writes all four.
    msc::save(msc::load<schema::sip_phone_schema>(Place(phone)), Place(phone));
    RawKey(phone + "\\media_options").ValueNames(values);
    EXPECT_EQ(values, (std::vector<std::string>{"enable_g711a", "enable_g711u", "enable_rfc2833", "g711_ptime"}));
}

} // namespace
