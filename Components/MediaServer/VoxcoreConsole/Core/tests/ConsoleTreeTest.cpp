// The configuration tree through its handlers: the nodes, their columns and rows, and the
// records as the console creates, lists, edits and deletes them, with the dialogs scripted.
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleNodes.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ScriptedDialogs.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Hive.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <regex>

namespace {

namespace schema = msc::schema;
namespace ui = KELvo::ConsoleUi;
using ConsoleCore::ScriptedDialogs;
using ConsoleCore::Shown;
using MscTree::RawKey;
using Strings = std::vector<std::string>;

// Lets the tests compare with plain narrow literals; the handlers and dialogs speak UTF-16.
std::string U8(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

// Takes over the handlers a node hands out, in the order they come. A vector of pairs rather than
// a map keeps that order for the caption checks and lets Node move a single handler out.
struct Children final : msc::CScopeCallback {
    std::vector<std::pair<std::string, std::unique_ptr<msc::CScopeHandler>>> nodes;
    void Add(const std::u16string& caption, std::unique_ptr<msc::CScopeHandler> handler) override
    {
        nodes.emplace_back(U8(caption), std::move(handler));
    }
};
// Keeps the row handlers after the listing has ended, so a test can act on a row, or ask its cells
// again, at a later moment than the listing itself.
struct Rows final : msc::CResultCallback {
    std::vector<std::pair<std::string, std::unique_ptr<msc::CResultHandler>>> rows;
    void Add(const std::u16string& caption, std::unique_ptr<msc::CResultHandler> handler) override
    {
        rows.emplace_back(U8(caption), std::move(handler));
    }
    // Gives the first row with the caption; a second row of the same caption is out of its reach.
    // The reference lasts as long as this Rows object, which owns the handler. An absent row
    // throws, so the test fails there instead of going on without a handler.
    msc::CResultHandler& at(const std::string& caption)
    {
        for (auto& [c, h] : rows)
            if (c == caption)
                return *h;
        throw std::out_of_range("no row " + caption);
    }
};
struct Columns final : msc::CColumnSink {
    Strings captions;
    void InsertColumn(int index, const std::u16string& caption) override
    {
        // The index must equal the number of captions received so far: 0, then 1, then 2. A wrong
        // index is reported, yet the caption is still appended, so the later checks on count and
        // order run as well.
        EXPECT_EQ(index, static_cast<int>(captions.size()));
        captions.push_back(U8(caption));
    }
};

// Asks the row for its texts on each call and caches nothing here. Two calls on one row can
// therefore differ when the store changed in between, which several tests rely on.
Strings Cells(msc::CResultHandler& row)
{
    Strings cells;
    for (const std::u16string& c : row.GetColumnTexts())
        cells.push_back(U8(c));
    return cells;
}

// Fills the row with that caption of a collection dialog.
template <class A, class V>
void Fill(Shown& shown, const char16_t* caption, const V& value)
{
    // A has to be named by the caller because only V can be deduced; it is the accessor type that
    // the dialog shows for this row.
    shown.rows.at<A>(caption).set(value);
}

// Drives the handlers as the console would, with scripted dialogs. A test queues steps before
// calling Create or Modify; each dialog run takes the next step, where true means OK and false
// means Cancel. A run without a step counts as OK, and a question without a queued answer counts
// as Yes. The shared dialogs object also records titles, row captions, questions and reports for
// the checks afterwards.
class ConsoleTreeTest : public Testing::TempStateRootTest {
protected:
    // These members are initialised in the order of declaration: context is built from services
    // and dialogs, and root from context. Moving context above either of them would make it read a
    // member not yet constructed.
    ConsoleCore::Services services;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    msc::console_context context{services, dialogs};
    std::unique_ptr<msc::CScopeHandler> root = msc::make_root_handler(msc::open_configuration_root(), context);

    // The hook is set through a static function, so it is not tied to this object's life. Clearing
    // it here keeps a test that ends early, between setting and clearing, from making commits fail
    // in the tests after it.
    ~ConsoleTreeTest() override { Platform::Registry::TestHooks::SetBeforeCommit({}); }

    // The node at the path of captions below the root.
    std::unique_ptr<msc::CScopeHandler> Node(const Strings& path)
    {
        // Each walk starts from a fresh root handler and not from the fixture's own, so it sees
        // the tree as stored now. An empty path returns this root itself.
        std::unique_ptr<msc::CScopeHandler> at = msc::make_root_handler(msc::open_configuration_root(), context);
        for (const std::string& caption : path) {
            Children children;
            at->EnumScopeItems(children);
            std::unique_ptr<msc::CScopeHandler> next;
            // There is no early exit, so of two equal captions the later one would be taken.
            for (auto& [c, h] : children.nodes)
                if (c == caption)
                    next = std::move(h);
            if (!next)
                throw std::out_of_range("no node " + caption);
            // This destroys the parent handler, and the siblings go with children at the end of
            // the round. A node's handler must therefore work without its parent.
            at = std::move(next);
        }
        return at;
    }
    // The rows outlive the listing, and often the node too: callers pass a temporary node that is
    // gone at the end of the statement and still modify the rows afterwards.
    static Rows List(msc::CScopeHandler& node)
    {
        Rows rows;
        node.EnumResultItems(rows);
        return rows;
    }
    // The labels of a directory's records, in the store's order.
    static Strings Labels(const std::string& path)
    {
        // Works for a single record too: given a record's path it returns the names of its
        // sub-records, such as media_options.
        Strings labels;
        RawKey(path).SubKeyNames(labels);
        return labels;
    }
    static std::uint32_t Dword(const std::string& path, const char* name)
    {
        // The starting value is one that no test expects, so a failed read cannot pass for a
        // stored 0 or 1 in the caller's comparison.
        std::uint32_t value = 0xDEAD;
        EXPECT_EQ(RawKey(path).QueryDword(name, value), 0) << path << " " << name;
        return value;
    }
    static std::string Text(const std::string& path, const char* name)
    {
        // The starting text differs from the texts the tests expect, the empty one included, so a
        // value left unread is not taken for an empty one.
        std::string value = "missing";
        msc::reg_read_string(MscTree::Place(path), name, value);
        return value;
    }
};

// From a node's caption to its directory below the configuration root. The keys must match the
// captions exactly, since the creation test uses the same string to walk the tree and to look up
// the path.
const std::map<std::string, std::string> directories = {
    {"Local Registrations", "dialplan\\sip_phones"},   {"Remote Registrations", "dialplan\\remote_registrations"},
    {"SIP Routes", "dialplan\\sip_routes"},            {"E1", "dialplan\\brisk"},
    {"Listeners", "sip\\listeners"},                   {"Aliases", "sip\\aliases"},
    {"RTP Port Ranges", "rtp\\rtp_port_ranges"},       {"ISDN Ports", "isdn_ports"},
};

TEST_F(ConsoleTreeTest, TheTreeAsTheConsoleShowsIt)
{
    struct Expected {
        Strings path;
        int image;
        // 1 when the node offers creation and -1 when it does not; for -1 the test also expects
        // Create to fail.
        int create;
        Strings children;
        std::size_t columns;
        std::string first_column;
        std::vector<Strings> rows; // the cells of each row
    };
    // Runs against a fresh store, so the record directories list no rows, while the field nodes
    // already show their default values. The empty path stands for the root.
    const std::vector<Expected> table = {
        {{}, 15, -1, {"Dialplan", "SIP Configuration", "RTP Configuration", "ISDN Ports"}, 2, "Name", {}},
        {{"Dialplan"}, 13, -1, {"Local Registrations", "Remote Registrations", "SIP Routes", "E1"}, 2, "Name",
         {{"Allow Anonymous Calls", "No"}}},
        {{"SIP Configuration"}, 15, -1, {"Listeners", "Aliases"}, 2, "Name", {}},
        {{"RTP Configuration"}, 15, -1, {"RTP Port Ranges"}, 2, "Name",
         {{"Enable G711A Codec", "Yes"}, {"Enable G711U Codec", "No"}, {"Enable RFC2833 DTMF transmission", "Yes"}}},
        {{"ISDN Ports"}, 15, -1, {}, 12, "Board type", {}},
        {{"Dialplan", "Local Registrations"}, 11, 1, {}, 13, "Destination Pattern", {}},
        {{"Dialplan", "Remote Registrations"}, 15, 1, {}, 12, "Destination Pattern", {}},
        {{"Dialplan", "SIP Routes"}, 14, 1, {}, 19, "Destination Pattern", {}},
        {{"Dialplan", "E1"}, 15, 1, {}, 12, "Destination Pattern", {}},
        {{"SIP Configuration", "Listeners"}, 1, 1, {}, 3, "Protocol", {}},
        {{"SIP Configuration", "Aliases"}, 15, 1, {}, 1, "Value", {}},
        {{"RTP Configuration", "RTP Port Ranges"}, 1, 1, {}, 3, "Interface", {}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.path.empty() ? "root" : e.path.back());
        auto node = Node(e.path);
        EXPECT_EQ(node->GetImage(), e.image);
        // True for the leaves as well: Aliases claims children, and the enumeration below then
        // yields none.
        EXPECT_TRUE(node->HasChildren());
        EXPECT_EQ(node->GetCreateState(), e.create);
        EXPECT_EQ(node->GetDeleteState(), -1);
        // Deleting a node answers S_OK although its state does not offer deletion, and it must
        // change nothing: the checks that follow use the same node and still expect its children,
        // columns and rows.
        EXPECT_EQ(node->Delete(), Platform::S_OK);
        Children children;
        node->EnumScopeItems(children);
        Strings captions;
        for (auto& [c, h] : children.nodes)
            captions.push_back(c);
        EXPECT_EQ(captions, e.children);
        Columns columns;
        node->InsertColumns(columns);
        EXPECT_EQ(columns.captions.size(), e.columns);
        EXPECT_EQ(columns.captions.at(0), e.first_column);
        Rows rows = List(*node);
        std::vector<Strings> cells;
        for (auto& [c, h] : rows.rows) {
            cells.push_back(Cells(*h));
            // A row's caption is the text of its first cell here, so either can identify the row.
            EXPECT_EQ(c, cells.back().at(0));
            // Field rows can be edited but not deleted; a record's row has delete state 1 instead.
            EXPECT_EQ(h->GetModifyState(), 1);
            EXPECT_EQ(h->GetDeleteState(), -1);
        }
        EXPECT_EQ(cells, e.rows);
        if (e.create == -1)
            EXPECT_EQ(node->Create(), Platform::E_FAIL);
    }
    // Expanding the nodes created every directory, each still empty.
    for (const auto& [node, path] : directories) {
        // Opened by full path with the result checked, so a directory that was never created fails
        // here and is not mistaken for an empty one.
        Platform::Registry::Key key;
        const std::string full = std::string(msc::configuration_root_path) + "\\" + path;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Open(full, key), 0) << node;
        Strings labels;
        key.SubKeyNames(labels);
        EXPECT_TRUE(labels.empty()) << node;
    }

    Columns phones;
    Node({"Dialplan", "Local Registrations"})->InsertColumns(phones);
    EXPECT_EQ(phones.captions,
              (Strings{"Destination Pattern", "User Account", "Enable G711A Codec", "Enable G711U Codec",
                       "Enable RFC2833 DTMF transmission", "Duration of tx media-packet (in ms). 0 - auto selection.",
                       "Priority", "Authenticate Register Request", "Authenticate Invite Request",
                       "Kelvo Softphone Registration Entry", "Contact", "Expires", "Description"}));

    // A field row edits its flag in the enum dialog titled with the field's help text.
    std::vector<std::string> titles;
    // The comma expression sets the flag first and then returns true, which presses OK.
    dialogs->steps.push_back([](Shown& s) { return s.flag->set(1), true; });
    Rows dialplan = List(*Node({"Dialplan"}));
    EXPECT_TRUE(dialplan.at("Allow Anonymous Calls").Modify());
    // The same row object shows the new value after its Modify, with no second listing.
    EXPECT_EQ(Cells(dialplan.at("Allow Anonymous Calls")), (Strings{"Allow Anonymous Calls", "Yes"}));
    EXPECT_FALSE(dialplan.at("Allow Anonymous Calls").Delete());
    Rows rtp = List(*Node({"RTP Configuration"}));
    for (auto& [c, h] : rtp.rows) {
        // One Cancel is queued per row, because a run without a step would count as OK and make
        // Modify succeed.
        dialogs->steps.push_back([](Shown&) { return false; });
        EXPECT_FALSE(h->Modify());
    }
    for (const std::u16string& t : dialogs->titles)
        titles.push_back(U8(t));
    // One title from the accepted edit and three from the cancelled ones, in row order. The texts
    // are compared exactly, the double blank in the second one included.
    EXPECT_EQ(titles, (Strings{"Allow Anonymous Calls", "Enables  ITU G.711 a-Law codec", "Enables ITU G.711 mu-law codec",
                               "Enables usage of RFC2833 (telephony-events) codec for DTMF signaling."}));
}

// For each kind of record, one Create is cancelled and two are accepted, and the stored values are
// then read from the registry without going through the handlers. This pins the defaults that a
// new record gets when the administrator changes nothing.
TEST_F(ConsoleTreeTest, CreateWithOkUnchangedStoresTheNewRecord)
{
    struct Expected {
        std::string node;
        std::size_t dialog_rows;
        std::vector<std::pair<const char*, std::uint32_t>> numbers;
        Strings subkeys;
    };
    // The dialog row counts are lower than the column counts for some nodes: a phone has 7 rows on
    // creation against 13 columns in its listing.
    const std::vector<Expected> table = {
        {"Local Registrations", 7, {{"authenticate_register", 1}, {"authenticate_invite", 1}, {"seq", 0}, {"priority", 0}},
         {"media_options", "user_account"}},
        {"SIP Routes", 16, {{"forward_extra", 1}, {"inbound", 1}, {"outbound", 1}, {"priority", 0}},
         {"media_options", "user_account"}},
        {"Remote Registrations", 9, {{"refresh_interval", 3600}, {"priority", 0}}, {"media_options", "user_account"}},
        {"E1", 12,
         {{"e1_technology_tag", 0}, {"e1_board_tag", 0}, {"e1_port_tag", 0}, {"forward_digits", 0}, {"forward_extra", 1},
          {"priority", 0}, {"inbound", 1}, {"outbound", 1}},
         {}},
        {"Listeners", 3, {{"protocol", 1}, {"if_address", 0}, {"port", 5060}}, {}},
        {"RTP Port Ranges", 3, {{"if_address", 0}, {"upper", 0}, {"lower", 0}}, {}},
    };
    // A generated label is exactly 32 lower-case hexadecimal digits; regex_match has to cover the
    // whole label, so extra characters fail.
    const std::regex generated("[0-9a-f]{32}");
    for (const Expected& e : table) {
        SCOPED_TRACE(e.node);
        const std::string path = directories.at(e.node);
        // The parent node follows from the start of the path: dialplan\brisk gives Dialplan,
        // sip\listeners gives SIP Configuration, and the rest gives RTP Configuration. The
        // dialplan test comes first; a new entry under another parent would need a case of its
        // own.
        auto node = Node({path.starts_with("dialplan") ? "Dialplan" : path.starts_with("sip") ? "SIP Configuration"
                                                                                              : "RTP Configuration",
                          e.node});
        // Cancel leaves no key.
        dialogs->steps.push_back([](Shown&) { return false; });
        EXPECT_EQ(node->Create(), Platform::E_FAIL);
        EXPECT_TRUE(Labels(path).empty());

        // Captures e by reference, which holds because the step is run by the Create call just
        // below, within the same round of the loop.
        dialogs->steps.push_back([&](Shown& s) {
            EXPECT_EQ(s.title, u"Create ");
            EXPECT_EQ(s.record, u"");
            EXPECT_EQ(s.rows.rows.size(), e.dialog_rows);
            return true;
        });
        ASSERT_EQ(node->Create(), Platform::S_OK);
        // The same pattern again: the question answered Yes. A listener needs a port of its own.
        if (e.node == "Listeners")
            dialogs->steps.push_back([](Shown& s) { return Fill<ui::int_param_accessor>(s, u"Port", 5061), true; });
        ASSERT_EQ(node->Create(), Platform::S_OK);
        const Strings labels = Labels(path);
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_NE(labels[0], labels[1]);
        std::uint32_t port = 0;
        // Generated labels come in no useful order, so the listener that kept the defaults has to
        // be found. If labels[0] holds port 5061 it is the second one, and labels[1] is checked.
        // The other kinds have two equal records, so labels[0] serves.
        const bool second = RawKey(path + "\\" + labels[0]).QueryDword("port", port) == 0 && port == 5061;
        const std::string record = path + "\\" + labels[second ? 1 : 0];
        EXPECT_TRUE(std::regex_match(labels[0], generated)) << labels[0];
        for (const auto& [name, value] : e.numbers)
            EXPECT_EQ(Dword(record, name), value) << name;
        // Sorted so that the comparison does not depend on the order in which the store returns
        // the names.
        Strings subkeys = Labels(record);
        std::sort(subkeys.begin(), subkeys.end());
        EXPECT_EQ(subkeys, e.subkeys);
        // The two kinds made of addresses and ports are left out of the pattern and description
        // checks.
        if (e.node != "Listeners" && e.node != "RTP Port Ranges") {
            EXPECT_EQ(Text(record, "dpattern"), "");
            EXPECT_EQ(Text(record, "description"), "");
        }
        // Every row lists with one cell per column.
        Columns columns;
        node->InsertColumns(columns);
        Rows rows = List(*node);
        ASSERT_EQ(rows.rows.size(), 2u);
        EXPECT_EQ(Cells(*rows.rows[0].second).size(), columns.captions.size());
    }
    // A phone's registration: an 8-byte zero expiry, shown empty.
    std::vector<std::uint8_t> expires;
    const std::string phone = "dialplan\\sip_phones\\" + Labels("dialplan\\sip_phones").at(0);
    // Read as raw bytes, so that the length is checked along with the zero value.
    ASSERT_EQ(RawKey(phone).QueryBinary("expires", expires), 0);
    EXPECT_EQ(expires, std::vector<std::uint8_t>(8, 0));
    const Strings cells = Cells(*List(*Node({"Dialplan", "Local Registrations"})).rows.at(0).second);
    // An empty account shows as "@", since its text is name, "@" and realm. The expiry of 0 shows
    // as an empty cell, not as a number or a date.
    EXPECT_EQ(cells, (Strings{"", "@", "Yes", "No", "Yes", "0", "0", "Yes", "Yes", "No", "", "", ""}));
    // Only the pattern records asked about the second, equal pattern.
    EXPECT_EQ(dialogs->questions.size(), 4u);
    // Giving the second listener port 5061 is what keeps this empty; with the default port it
    // would have been refused with a report.
    EXPECT_TRUE(dialogs->reports.empty());
}

TEST_F(ConsoleTreeTest, CreateAndModifyShowTheirRowsInOrder)
{
    auto routes = Node({"Dialplan", "SIP Routes"});
    dialogs->steps.push_back([](Shown& s) {
        // The pattern holds two alternatives divided by a bar and is listed back below in the same
        // form.
        Fill<ui::multistring_param_accessor>(s, u"Destination Pattern", u"74|75");
        Fill<ui::string_param_accessor>(s, u"Session Target", u"pbx.example.test");
        return true;
    });
    ASSERT_EQ(routes->Create(), Platform::S_OK);
    Rows rows = List(*routes);
    ASSERT_EQ(rows.rows.size(), 1u);
    dialogs->steps.push_back([](Shown& s) {
        EXPECT_EQ(s.title, u"Edit");
        return false;
    });
    EXPECT_FALSE(rows.rows[0].second->Modify());
    // One entry per dialog run, holding the captions it showed: 0 is the creation and 1 the
    // cancelled edit. The two must agree for a route.
    ASSERT_EQ(dialogs->rows.size(), 2u);
    EXPECT_EQ(dialogs->rows[0], dialogs->rows[1]);
    // 16 dialog rows stand against 19 listed columns, so a position in the dialog is not a
    // position among the cells. Media Options, for one, is a single row here.
    ASSERT_EQ(dialogs->rows[0].size(), 16u);
    EXPECT_EQ(dialogs->rows[0][10], u"User Account");
    EXPECT_EQ(dialogs->rows[0][11], u"Media Options");
    const Strings cells = Cells(*rows.rows[0].second);
    EXPECT_EQ(cells.at(0), "74|75");
    EXPECT_EQ(cells.at(4), "pbx.example.test");

    // A new phone is made without its registration; an existing one shows it, read-only.
    auto phones = Node({"Dialplan", "Local Registrations"});
    ASSERT_EQ(phones->Create(), Platform::S_OK);
    dialogs->steps.push_back([](Shown&) { return false; });
    EXPECT_FALSE(List(*phones).rows.at(0).second->Modify());
    // The indexes count the runs of the whole test: 0 and 1 belonged to the route, so 2 is the
    // phone's creation and 3 its edit. The references hold because no further dialog runs after
    // this.
    const auto& created = dialogs->rows.at(2);
    const auto& edited = dialogs->rows.at(3);
    // The creation dialog has three rows fewer than the edit, Contact among them.
    EXPECT_EQ(created.size(), 7u);
    EXPECT_EQ(edited.size(), 10u);
    EXPECT_EQ(std::count(created.begin(), created.end(), u"Contact"), 0);
    EXPECT_EQ(edited.at(7), u"Contact");
}

TEST_F(ConsoleTreeTest, MissingValuesFollowTheirRules)
{
    // A phone and a route without a pattern show and save their key name.
    RawKey("dialplan\\sip_phones\\7201");
    const std::string route = "dialplan\\sip_routes\\7202";
    RawKey(route).SetString("prefix", "");
    RawKey(route).SetDword("forward_digits", 0);
    RawKey(route).SetDword("forward_extra", 1);
    RawKey(route).SetString("session_target", "pbx");
    RawKey(route).SetDword("session_target_port", 5060);
    RawKey(route).SetString("address_context", "");
    RawKey(route).SetDword("block_caller_id", 0);
    RawKey(route).SetDword("authenticate_incoming", 0);
    for (const char* name : {"name", "realm", "hash"})
        RawKey(route + "\\user_account").SetString(name, "");
    auto routes = Node({"Dialplan", "SIP Routes"});
    Rows rows = List(*routes);
    EXPECT_EQ(Cells(rows.at("7202")).at(0), "7202");
    dialogs->steps.push_back([](Shown& s) {
        EXPECT_EQ(s.rows.at<ui::int_param_accessor>(u"Priority").get(), 0);
        EXPECT_EQ(msc::to_string(s.rows.at<ui::enum_param_accessor>(u"Allow Inbound")), u"Yes");
        EXPECT_EQ(msc::to_string(s.rows.at<ui::enum_param_accessor>(u"Allow Outbound")), u"Yes");
        EXPECT_EQ(s.rows.at<ui::string_param_accessor>(u"Replace blocked Caller ID with").get(), u"");
        EXPECT_EQ(s.rows.at<ui::string_param_accessor>(u"Description").get(), u"");
        return true;
    });
    EXPECT_TRUE(rows.at("7202").Modify());
    EXPECT_EQ(Text(route, "dpattern"), "7202");
    EXPECT_EQ(Dword(route, "inbound"), 1u);
    EXPECT_EQ(Dword(route, "priority"), 0u);
    // The message is evaluated only when the check fails, and then there is a report, so at(0)
    // finds one.
    EXPECT_TRUE(dialogs->reports.empty()) << U8(dialogs->reports.at(0));

    // Without its prefix it cannot be modified: no dialog, nothing written, a message.
    RawKey(route).DeleteValue("prefix");
    RawKey(route).SetString("description", "kept");
    // The count taken here must be the same after Modify; that is how the test knows that no
    // dialog was opened.
    const std::size_t runs = dialogs->titles.size();
    // This is the row from the earlier listing. It has to read the record again to notice that
    // prefix has gone since.
    EXPECT_FALSE(rows.at("7202").Modify());
    EXPECT_EQ(dialogs->titles.size(), runs);
    ASSERT_EQ(dialogs->reports.size(), 1u);
    EXPECT_NE(U8(dialogs->reports[0]).find("7202"), std::string::npos);
    EXPECT_NE(U8(dialogs->reports[0]).find("\"prefix\""), std::string::npos);
    std::string absent;
    // A result other than 0 means the value is still absent: the refused edit did not create it
    // with a default.
    EXPECT_NE(RawKey(route).QueryString("prefix", absent), 0);

    // A registration without its refresh interval shows 3600.
    const std::string registration = "dialplan\\remote_registrations\\r1";
    RawKey(registration).SetString("username", "u");
    RawKey(registration).SetString("domain", "d");
    RawKey(registration).SetString("outbound_proxy", "");
    EXPECT_EQ(Cells(List(*Node({"Dialplan", "Remote Registrations"})).at("r1")).at(4), "3600");

    // A port's flags stored as other numbers show as set and save as 1; the board stays.
    const std::string port = "isdn_ports\\0:3:1";
    // The key name is made of the three tags below: technology 0, board 3, port 1.
    const std::map<const char*, std::uint32_t> values = {
        {"e1_technology_tag", 0}, {"e1_board_tag", 3}, {"e1_port_tag", 1}, {"present", 1}, {"clock_source", 5},
        {"crc4", 1}, {"network", 0}, {"ec_type", 0}, {"ecnlpmaxsupp", 0}, {"ecnlpthresh", 24},
        {"b_channel_alloc_method", 0}, {"b_channel_alloc_direction", 0}};
    for (const auto& [name, value] : values)
        RawKey(port).SetDword(name, value);
    Rows ports = List(*Node({"ISDN Ports"}));
    // The stored 5 is neither 0 nor 1 and still shows as Master, the text for a set flag.
    EXPECT_EQ(Cells(ports.at("0:3:1")).at(4), "Master");
    dialogs->steps.push_back([](Shown& s) {
        EXPECT_TRUE(s.rows.at<ui::int_param_accessor>(u"Board Slot").is_read_only());
        // Sets the row in spite of its read-only mark. The 9 must not reach the store, so
        // e1_board_tag is still 3 after OK.
        s.rows.at<ui::int_param_accessor>(u"Board Slot").set(9);
        return true;
    });
    EXPECT_TRUE(ports.at("0:3:1").Modify());
    // The save turns the stored 5 into 1, although the dialog did not touch the flag.
    EXPECT_EQ(Dword(port, "clock_source"), 1u);
    EXPECT_EQ(Dword(port, "e1_board_tag"), 3u);
}

TEST_F(ConsoleTreeTest, DeletesRemoveTheWholeRecordOrOneAlias)
{
    auto phones = Node({"Dialplan", "Local Registrations"});
    ASSERT_EQ(phones->Create(), Platform::S_OK);
    const std::string label = Labels("dialplan\\sip_phones").at(0);
    Rows rows = List(*phones);
    EXPECT_EQ(rows.rows.at(0).second->GetDeleteState(), 1);
    EXPECT_TRUE(rows.rows.at(0).second->Delete());
    EXPECT_TRUE(Labels("dialplan\\sip_phones").empty());
    msc::reg_record gone;
    // The sub-record is looked up by its path below the directory, to show that the delete took
    // the whole tree and not only the phone's own values.
    EXPECT_FALSE(msc::find_record(MscTree::Place("dialplan\\sip_phones"), label + "\\user_account", gone));

    auto aliases = Node({"SIP Configuration", "Aliases"});
    for (const char16_t* text : {u"office", u"front desk"}) {
        // An alias dialog has a single text instead of rows, reached through s.text.
        dialogs->steps.push_back([text](Shown& s) { return s.text->set(text), true; });
        ASSERT_EQ(aliases->Create(), Platform::S_OK);
    }
    Rows listed = List(*aliases);
    ASSERT_EQ(listed.rows.size(), 2u);
    // Refers to a handler owned by listed, which therefore has to stay alive until the last use of
    // first.
    auto& first = *listed.rows.at(0).second;
    // Taken before the delete, since it is not known which of the two aliases lists first; the one
    // left over must show another text.
    const Strings text = Cells(first);
    // An alias can only be deleted. Modify returns false although no Cancel was queued.
    EXPECT_EQ(first.GetModifyState(), -1);
    EXPECT_FALSE(first.Modify());
    EXPECT_TRUE(first.Delete());
    Rows left = List(*aliases);
    ASSERT_EQ(left.rows.size(), 1u);
    EXPECT_NE(Cells(*left.rows.at(0).second), text);
    Strings values;
    // Aliases are values of one shared key, not keys of their own, so the delete must remove one
    // value and leave the key and the other alias in place.
    RawKey("sip\\aliases").ValueNames(values);
    EXPECT_EQ(values.size(), 1u);
}

// Lets commits fail by throwing from the hook, once for a creation and once for an edit, and
// checks that neither an exception nor half a record comes out: the calls return failure, the
// store is as before, and each failure gives one report.
TEST_F(ConsoleTreeTest, AFailingStoreLeavesNothingAndIsReported)
{
    auto phones = Node({"Dialplan", "Local Registrations"});
    // Made before the hook is set, so that there is a stored record for the edit to fail on.
    ASSERT_EQ(phones->Create(), Platform::S_OK);
    Platform::Registry::TestHooks::SetBeforeCommit([] { throw std::bad_alloc(); });
    dialogs->steps.push_back([](Shown& s) {
        Fill<ui::multistring_param_accessor>(s, u"Destination Pattern", u"7301");
        return true;
    });
    EXPECT_EQ(phones->Create(), Platform::E_FAIL);
    // Listing still works while commits fail, which gives the row needed for the edit.
    Rows rows = List(*phones);
    dialogs->steps.push_back([](Shown& s) {
        Fill<ui::string_param_accessor>(s, u"Description", u"changed");
        return true;
    });
    EXPECT_FALSE(rows.rows.at(0).second->Modify());
    // Cleared before the checks, so they run with the store working normally again.
    Platform::Registry::TestHooks::SetBeforeCommit({});

    EXPECT_EQ(Labels("dialplan\\sip_phones").size(), 1u);
    // The last column is the description. It is still empty, so the refused text shows neither in
    // the store nor in the row that tried to save it.
    EXPECT_EQ(Cells(*rows.rows.at(0).second).back(), "");
    ASSERT_EQ(dialogs->reports.size(), 2u);
    // The expected text stops right after "(error", which leaves the number behind it open.
    for (const std::u16string& report : dialogs->reports)
        EXPECT_NE(U8(report).find("was not saved: the settings store refused the change (error"), std::string::npos)
            << U8(report);
    // The second report comes from the edit and names the record by its row caption.
    EXPECT_NE(U8(dialogs->reports[1]).find(rows.rows.at(0).first), std::string::npos);
}

TEST_F(ConsoleTreeTest, AnEditKeepsWhatTheRegistrarWroteMeanwhile)
{
    auto phones = Node({"Dialplan", "Local Registrations"});
    ASSERT_EQ(phones->Create(), Platform::S_OK);
    const std::string phone = "dialplan\\sip_phones\\" + Labels("dialplan\\sip_phones").at(0);
    Rows rows = List(*phones);
    // The step runs inside Modify, after the dialog was filled from the record and before the
    // result is saved, so its writes fall exactly between the two.
    dialogs->steps.push_back([&](Shown& s) {
        // The registrar takes a registration while the dialog is open.
        RawKey(phone).SetString("contact", "sip:7302@198.18.0.9:5062");
        RawKey(phone).SetString("callid", "abc@198.18.0.9");
        RawKey(phone).SetDword("seq", 4);
        RawKey(phone).SetQword("expires", 133000000000000000ull);
        RawKey(phone).SetDword("sync_with_user_directory", 1);
        Fill<ui::string_param_accessor>(s, u"Description", u"reception");
        return true;
    });
    // Saving the whole record as it was when the dialog opened would put the old registration
    // back, for instance seq 0 over the 4 just written. Only the description was edited, and the
    // other values must stay as the step left them.
    EXPECT_TRUE(rows.rows.at(0).second->Modify());
    EXPECT_EQ(Text(phone, "description"), "reception");
    EXPECT_EQ(Text(phone, "contact"), "sip:7302@198.18.0.9:5062");
    EXPECT_EQ(Text(phone, "callid"), "abc@198.18.0.9");
    EXPECT_EQ(Dword(phone, "seq"), 4u);
    EXPECT_EQ(Dword(phone, "sync_with_user_directory"), 1u);
    // The result of the query is not checked; starting from 0 makes a failed read show in the
    // comparison.
    std::uint64_t expires = 0;
    RawKey(phone).QueryQword("expires", expires);
    EXPECT_EQ(expires, 133000000000000000ull);
}

TEST_F(ConsoleTreeTest, AMalformedRecordListsAmongTheGoodOnes)
{
    auto listeners = Node({"SIP Configuration", "Listeners"});
    ASSERT_EQ(listeners->Create(), Platform::S_OK);
    const std::string bad = "sip\\listeners\\broken";
    RawKey(bad).SetString("protocol", "udp only"); // a text where a number belongs
    // The other two values are sound, so the checks can tell that one unreadable value spoils its
    // own cell and not the rest of the row.
    RawKey(bad).SetDword("if_address", 0);
    RawKey(bad).SetDword("port", 5070);
    // A value name the handlers could not reach again.
    RawKey("sip\\aliases").SetString("", "unnamed");
    RawKey("sip\\aliases").SetString("a1", "office");
    Rows rows = List(*listeners);
    ASSERT_EQ(rows.rows.size(), 2u);
    // The stored address 0 stands for the first local address and shows as 10.0.0.5. The text in
    // protocol gives Invalid Value.
    EXPECT_EQ(Cells(rows.at("broken")), (Strings{"Invalid Value", "10.0.0.5", "5070"}));
    for (auto& [c, h] : rows.rows)
        if (c != "broken")
            EXPECT_EQ(Cells(*h), (Strings{"UDP", "10.0.0.5", "5060"}));
    const std::size_t runs = dialogs->titles.size();
    EXPECT_FALSE(rows.at("broken").Modify());
    EXPECT_EQ(dialogs->titles.size(), runs);
    ASSERT_EQ(dialogs->reports.size(), 1u);
    // The refusal is compared in full: it names the record and the first obstacle, the value that
    // cannot be read.
    EXPECT_EQ(U8(dialogs->reports[0]), "broken cannot be edited: its value \"protocol\" cannot be read.");
    // The result pane builds each row's cells as the row is handed over, inside the
    // listing: the malformed record among the others spoils none of them.
    dialogs->steps.push_back([](Shown& s) { return Fill<ui::int_param_accessor>(s, u"Port", 5062), true; });
    // The port has to differ from 5060, which the first listener holds on the same protocol and
    // address.
    ASSERT_EQ(listeners->Create(), Platform::S_OK);
    struct Pane final : msc::CResultCallback {
        std::map<std::string, Strings> cells;
        void Add(const std::u16string& caption, std::unique_ptr<msc::CResultHandler> handler) override
        {
            // Asks for the cells while EnumResultItems is still running; the handler is destroyed
            // when Add returns. Equal captions would share one entry, which the count of 3 below
            // would reveal.
            cells[U8(caption)] = Cells(*handler);
        }
    } pane;
    listeners->EnumResultItems(pane);
    ASSERT_EQ(pane.cells.size(), 3u);
    Strings ports;
    for (const auto& [label, cells] : pane.cells) {
        EXPECT_EQ(cells.size(), 3u);
        ports.push_back(cells.at(2));
        EXPECT_EQ(cells.at(1), "10.0.0.5");
        if (label != "broken")
            EXPECT_EQ(cells.at(0), "UDP");
    }
    // The map is ordered by label, and two labels are generated, so the ports arrive in no fixed
    // order. Sorting them as text is enough because each has four digits.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (Strings{"5060", "5062", "5070"}));

    Rows aliases = List(*Node({"SIP Configuration", "Aliases"}));
    // Two values were written and one is listed: the value with the empty name is passed over.
    ASSERT_EQ(aliases.rows.size(), 1u);
    EXPECT_EQ(Cells(*aliases.rows[0].second), Strings{"office"});
}

// The cells built while the listing runs come from its one read of the directory; a row
// asked later reads the store as it is then. A phone whose media options went missing lists
// as a load of it shows it, the sub-record made again with its defaults.
TEST_F(ConsoleTreeTest, ARowAskedAfterItsListingShowsTheStoreAsItIsThen)
{
    auto listeners = Node({"SIP Configuration", "Listeners"});
    ASSERT_EQ(listeners->Create(), Platform::S_OK);
    auto phones = Node({"Dialplan", "Local Registrations"});
    ASSERT_EQ(phones->Create(), Platform::S_OK);
    const std::string phone = "dialplan\\sip_phones\\" + Labels("dialplan\\sip_phones").at(0);
    Rows first = List(*phones);
    // Read before the media options are removed, as the reference for the listing with the
    // defaults made again.
    const Strings before = Cells(*first.rows.at(0).second);
    ASSERT_EQ(RawKey(phone).DeleteTree("media_options"), 0);

    struct Pane final : msc::CResultCallback {
        std::vector<Strings> cells;
        std::vector<std::unique_ptr<msc::CResultHandler>> handlers;
        void Add(const std::u16string&, std::unique_ptr<msc::CResultHandler> handler) override
        {
            // The cells must be read before the handler is moved into the vector, as the
            // moved-from pointer is null. The kept handlers let the test ask the same row again
            // after the listing.
            cells.push_back(Cells(*handler));
            handlers.push_back(std::move(handler));
        }
    };
    Pane phoneRows;
    phones->EnumResultItems(phoneRows);
    ASSERT_EQ(phoneRows.cells.size(), 1u);
    // The phone was stored with defaults, so the sub-record made again gives the same cells as
    // before.
    EXPECT_EQ(phoneRows.cells[0], before);
    // The listing has a side effect: it wrote the absent media_options back to the store, not just
    // into the cells shown.
    EXPECT_EQ(Labels(phone), (Strings{"media_options", "user_account"}));

    Pane listenerRows;
    listeners->EnumResultItems(listenerRows);
    ASSERT_EQ(listenerRows.cells.size(), 1u);
    EXPECT_EQ(listenerRows.cells[0], (Strings{"UDP", "10.0.0.5", "5060"}));
    const std::string listener = "sip\\listeners\\" + Labels("sip\\listeners").at(0);
    ASSERT_EQ(RawKey(listener).SetDword("port", 5072), 0);
    // The same handler gave 5060 during the listing. Asked now, it reads the store again and shows
    // 5072.
    EXPECT_EQ(Cells(*listenerRows.handlers[0]), (Strings{"UDP", "10.0.0.5", "5072"}));
    ASSERT_EQ(RawKey(listener).SetString("port", "none"), 0);
    EXPECT_EQ(Cells(*listenerRows.handlers[0]), (Strings{"UDP", "10.0.0.5", "Invalid Value"}));
    ASSERT_EQ(RawKey("sip\\listeners").DeleteTree(Labels("sip\\listeners").at(0)), 0);
    // With the record gone the row still gives three cells, one per column, each marked invalid,
    // and does not fail.
    EXPECT_EQ(Cells(*listenerRows.handlers[0]), (Strings(3, "Invalid Value")));
}

TEST_F(ConsoleTreeTest, CollidingInputIsAskedOrRefused)
{
    auto peers = Node({"Dialplan", "E1"});
    // Builds a step that fills in the pattern and presses OK. The inner lambda copies the pointer,
    // which stays valid after this call because the callers pass string literals.
    auto pattern = [](const char16_t* text) {
        return [text](Shown& s) {
            Fill<ui::multistring_param_accessor>(s, u"Destination Pattern", text);
            return true;
        };
    };
    // Covers 81, 82, 83 and 9, at the default priority 0. The patterns below are chosen to share a
    // number with it or to miss it.
    dialogs->steps.push_back(pattern(u"8[1-3]|9"));
    ASSERT_EQ(peers->Create(), Platform::S_OK);
    // Taken while this is the only record; once others exist, position 0 may be another one.
    const std::string first = Labels("dialplan\\brisk").at(0);
    // Shares "9": No keeps the dialog, which is then cancelled.
    dialogs->steps.push_back(pattern(u"7|9"));
    // Second run of the dialog within the same Create call, reached by the answer No. It must
    // still hold the pattern entered before.
    dialogs->steps.push_back([](Shown& s) {
        EXPECT_EQ(s.rows.at<ui::multistring_param_accessor>(u"Destination Pattern").get(), u"7|9");
        return false;
    });
    dialogs->answers.push_back(false);
    EXPECT_EQ(peers->Create(), Platform::E_FAIL);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    // The question names the record it collides with by its label.
    EXPECT_NE(U8(dialogs->questions[0]).find(first), std::string::npos);
    EXPECT_EQ(Labels("dialplan\\brisk").size(), 1u);
    // At another priority, or with no number shared, nothing is asked.
    dialogs->steps.push_back([](Shown& s) {
        Fill<ui::multistring_param_accessor>(s, u"Destination Pattern", u"9");
        Fill<ui::int_param_accessor>(s, u"Priority", 2);
        return true;
    });
    ASSERT_EQ(peers->Create(), Platform::S_OK);
    // 84 lies outside 8[1-3], so the patterns look alike but have no number in common.
    dialogs->steps.push_back(pattern(u"84"));
    ASSERT_EQ(peers->Create(), Platform::S_OK);
    EXPECT_EQ(dialogs->questions.size(), 1u);
    // Yes stores it; an edit asks the same, leaving its own record out.
    dialogs->steps.push_back(pattern(u"8[1-3]"));
    ASSERT_EQ(peers->Create(), Platform::S_OK);
    EXPECT_EQ(dialogs->questions.size(), 2u);
    // The four are the first record, "9" at priority 2, "84", and "8[1-3]"; the cancelled "7|9" is
    // not among them.
    EXPECT_EQ(Labels("dialplan\\brisk").size(), 4u);
    Rows rows = List(*peers);
    // The other "9" is at priority 2, and the record's own old pattern is left out, so the count
    // of questions stays at 2.
    dialogs->steps.push_back(pattern(u"9"));
    EXPECT_TRUE(rows.at(first).Modify());
    EXPECT_EQ(dialogs->questions.size(), 2u);

    // A second listener on the same protocol, address and port is refused with a message.
    auto listeners = Node({"SIP Configuration", "Listeners"});
    ASSERT_EQ(listeners->Create(), Platform::S_OK);
    // Create runs both steps. The first accepts the default port 5060, which the listener above
    // already holds, so it is refused and the dialog opens again; the second then enters 5070.
    dialogs->steps.push_back([](Shown&) { return true; });
    dialogs->steps.push_back([](Shown& s) {
        Fill<ui::int_param_accessor>(s, u"Port", 5070);
        return true;
    });
    ASSERT_EQ(listeners->Create(), Platform::S_OK);
    ASSERT_EQ(dialogs->reports.size(), 1u);
    EXPECT_NE(U8(dialogs->reports[0]).find("already listens"), std::string::npos);
    EXPECT_EQ(Labels("sip\\listeners").size(), 2u);

    // An empty alias is refused; the dialog comes back.
    auto aliases = Node({"SIP Configuration", "Aliases"});
    // The second step's Cancel is needed to end the call: a run without a step counts as OK, and
    // the empty text would be refused again.
    dialogs->steps.push_back([](Shown&) { return true; });
    dialogs->steps.push_back([](Shown&) { return false; });
    EXPECT_EQ(aliases->Create(), Platform::E_FAIL);
    // The last report is meant, as the listener's refusal is still in front of it.
    EXPECT_EQ(U8(dialogs->reports.back()), "The value must not be empty.");
    Strings values;
    RawKey("sip\\aliases").ValueNames(values);
    EXPECT_TRUE(values.empty());
}

} // namespace
