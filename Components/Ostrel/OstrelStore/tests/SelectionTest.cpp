// Selections and record sets on a seeded recording database, on both backends: which records
// a caller sees under the rights of their parties' lines and users, the filters and the
// order, and what a record set reads, changes and deletes.
#include "Components/Ostrel/OstrelStore/Connection.h"
#include "Components/Ostrel/OstrelStore/RecordSet.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Db = Platform::Db;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
namespace Sec = Platform::Security;
using Db::Backend;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::S_OK;
using Platform::Variant;

// Parent of the Ostrel, Roles and Identities subkeys that the fixture and the tests write their
// settings to.
constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
// The last number, 1001, is also the id that ann_ is built from; the rights strings in the tests
// spell this SID out again, so all of them must change together.
constexpr char kAnn[] = "S-1-22-1-1001";
constexpr char kBen[] = "S-1-22-1-1002";
// Stored in upper case, while the request filter is asked for in lower case in
// FiltersOfTheSelection, so a match there shows that case does not matter.
constexpr char kRequest[] = "{0D6B0A8E-1F3B-4A51-9E0F-7C3A1D2B4E5F}";
constexpr char kQueue[] = "{6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8}";

// A failure is only recorded as an expectation, so the key is returned either way; callers assert
// on the SetString that follows where the value matters.
Reg::Key Create(const std::string& path)
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

// Builds a one-dimensional VT_I4 array. It serves both as an order, read as pairs of field and
// direction, and as a list of record indexes for a deletion.
Variant IntArray(std::initializer_list<std::int32_t> values)
{
    Platform::SafeArray array(Platform::VT_I4, static_cast<Platform::ULONG>(values.size()));
    Platform::LONG i = 0;
    for (std::int32_t v : values) EXPECT_EQ(array.Put({i++}, Variant(v)), S_OK);
    return Variant::FromArray(std::move(array));
}

// The elements keep their own types here, so a test can mix numbers and text and can check that an
// order or index list is accepted as VT_VARIANT as well as VT_I4.
Variant VariantArray(std::vector<Variant> values)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(values.size()));
    for (Platform::LONG i = 0; i < static_cast<Platform::LONG>(values.size()); ++i) EXPECT_EQ(array.Put({i}, values[i]), S_OK);
    return Variant::FromArray(std::move(array));
}

// Compares by number and not by variant type, so a test need not depend on which numeric type a
// column comes back as.
std::int32_t ToI4Value(const Variant& v)
{
    Variant out;
    EXPECT_EQ(Platform::ChangeType(out, v, Platform::VT_I4), S_OK);
    return out.I4();
}

// One row of the seed. The start is a day number with the time as its fraction, so 46000.25 is six
// hours into day 46000.
struct Recording {
    std::int32_t id;
    const char* orgName;
    const char* destNumber;
    double start;
    std::int32_t direction;
    std::int32_t duration;
    const char* comment;
    std::int32_t importance;
    const char* session; // null: NULL
    const char* queue;
};

// The seeded records: every one has a party on line "L<id % 3>" and, for even ids, Ann as a
// user of a second party.
const std::vector<Recording>& Recordings()
{
    // Starts rise with the ids, so descending start order is exactly 6 to 1. Durations tie at 60
    // for records 2, 3 and 6, which lets a second order key decide between them. Expectations
    // throughout the tests are worked out from these values, so a changed row changes many of
    // them.
    static const std::vector<Recording> rows = {
        {1, "Ann", "100", 46000.25, 0, 30, "", 0, nullptr, nullptr},
        {2, "Ben", "101", 46000.50, 1, 60, "about Annual plan", 1, kRequest, kQueue},
        {3, "Cid", "102", 46001.25, 2, 60, "", 2, nullptr, kQueue},
        {4, "Dan", "100", 46001.75, 3, 10, "", 3, kRequest, nullptr},
        {5, "Eve", "103", 46002.00, 4, 20, "", 0, nullptr, nullptr},
        {6, "Fay", "104", 46002.50, 0, 60, "", 5, nullptr, nullptr},
    };
    return rows;
}

// Each test runs once per backend on a freshly seeded database. db_ writes to the database
// directly, past the rights, while connection_ and records_ are the objects under test; Select
// fills both, and the tests then go on working with records_.
class SelectionTest : public ::testing::TestWithParam<Backend> {
protected:
    // The order matters: the settings and the schema come before the rows, folder 1 and user 1
    // before the records and parties that refer to them, and the file directory before Add writes
    // into it.
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            const auto file = Platform::StateDir() / "selection.db";
            // A file left by an earlier run would already hold the tables and rows; removing one
            // that does not exist is no error.
            std::filesystem::remove(file);
            connectString_ = "sqlite:" + file.string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        // The store object is created without a connect string, so the setting has to name the
        // same database that db_ opens below.
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Ostrel").SetString("ConnectString", connectString_), 0);
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Roles").SetString("OstrelUsers", std::string(kAnn) + ", " + kBen), 0);
        db_ = std::make_unique<Db::Connection>(connectString_);
        InstallRecordingSchema(*db_);
        files_ = Platform::StateDir() / "selection-files";
        std::filesystem::remove_all(files_);
        std::filesystem::create_directories(files_);
        // Add gives every record folder 1, so this path is the directory in which the store looks
        // for the recordings.
        db_->Execute("insert into RQ_Folder (pkId, path) values (1, ?)", {files_.string()});
        // Ann has key 1, which is the user that Add passes to Party for even ids.
        db_->Execute("insert into RQ_User (pkId, SID, DisplayName) values (1, ?, 'Ann'), (2, ?, 'Ben')", {kAnn, kBen});
        for (const Recording& r : Recordings()) Add(r);
        // Added after the seeding, so Warnings sees only what is logged from here on.
        events_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(events_);
    }
    // The record set is released before the connection it came from. The role values are deleted
    // for every test, though only one sets KelvoAdmins, so that no later test finds Ann an
    // administrator.
    void TearDown() override
    {
        records_.Reset();
        connection_.Reset();
        Log::RemoveSink(events_);
        std::filesystem::remove_all(files_);
        Create(std::string(kSuiteKey) + "\\Roles").DeleteValue("OstrelUsers");
        Create(std::string(kSuiteKey) + "\\Roles").DeleteValue("KelvoAdmins");
    }

    // A record with its file, a party on line "L<id % 3>" and, for even ids, Ann on line "L9".
    void Add(const Recording& r)
    {
        // The record's own lines are the same for every row, L0 and L9. The rights are expected to
        // follow the lines in RQ_Parties instead, so a right on L0 must not reveal record 2, whose
        // parties are on L2 and L9.
        db_->Execute("insert into RQ_CallRecord (pkId, OrgName, OrgNumber, OrgLine, DestName, DestNumber, DestLine, "
                     "StartTime, Direction, Duration, MediaFileName, Comment, SessionID, Importance, QueueID, fkFolder) "
                     "values (?, ?, '200', 'L0', 'Desk', ?, 'L9', ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                     {r.id, r.orgName, r.destNumber, r.start, r.direction, r.duration, "rec" + std::to_string(r.id) + ".wav",
                      r.comment, r.session ? Db::Value(r.session) : Db::Value(), r.importance,
                      r.queue ? Db::Value(r.queue) : Db::Value()});
        // Records 1 and 4 get L1, 2 and 5 get L2, 3 and 6 get L0.
        Party(r.id, "L" + std::to_string(r.id % 3), std::nullopt);
        if (r.id % 2 == 0) Party(r.id, "L9", 1);
        // The content differs per record, for example "RIFF1", which is five bytes. The temporary
        // stream closes at the end of the statement, so the file is complete when a test reads it.
        std::ofstream(files_ / ("rec" + std::to_string(r.id) + ".wav")) << "RIFF" << r.id;
    }
    // Without a user the key is stored as NULL, which makes the party one that only its line can
    // allow or deny.
    void Party(std::int32_t record, const std::string& line, std::optional<std::int32_t> user)
    {
        db_->Execute("insert into RQ_Parties (fkCallRecord, fkUser, TimeOffsetInMs, Duration, Line, Number, PartyOrder, "
                     "IsDestination, LineType, CallID) values (?, ?, 0, 5, ?, '300', 1, 0, 1, 'c')",
                     {record, user ? Db::Value(*user) : Db::Value(), line});
    }
    // Replaces the row of one object. The type is G for global, L for a line and U for a user. In
    // the descriptor R is viewing, X listening, W changing and D deleting, and a leading "!"
    // denies. Changes within a test need a rising time, as in 11 and then 20 for L1, since a
    // loaded store has to notice them.
    void Rights(const char* id, const char* type, const char* sd, double time)
    {
        db_->Execute("delete from RQ_Security where Id=? and ObjectType=?", {id, type});
        db_->Execute("insert into RQ_Security (Id, ObjectType, SD, ModificationTime) values (?, ?, ?, ?)", {id, type, sd, time});
    }

    // The identifiers of a selection, in its order, or its failure.
    std::vector<std::int32_t> Select(HRESULT* hr, Platform::DATE from, Platform::DATE to, std::int32_t importance,
                                     std::int32_t callTypes, const char16_t* request, const char16_t* participants,
                                     std::int32_t participantMask, const char16_t* queue,
                                     const Variant& order = IntArray({RecordingField_RecordID, 0}))
    {
        // Created on first use and then kept, so later selections show what an existing connection
        // notices. A test that wants a new one resets connection_ first.
        if (!connection_)
            EXPECT_EQ(COstrelDBConnection::CreateInstance(nullptr, IOstrelDBConnection::iid, connection_.PutVoid()), S_OK);
        // Dropped first, so that after a failed selection no test goes on with the previous set by
        // mistake.
        records_.Reset();
        *hr = connection_->SelectOstrelRecordsEx(from, to, importance, callTypes, Bstr(request), &order,
                                                 Bstr(participants), participantMask, Bstr(queue), records_.Put());
        std::vector<std::int32_t> ids;
        // A failed selection gives no set to read, so the list is empty and hr carries the reason.
        if (*hr != S_OK) return ids;
        std::int32_t count = 0;
        EXPECT_EQ(records_->get_Count(&count), S_OK);
        // Row 0 of an empty set is already past its end, and GetFields refuses a start there, so
        // it is not asked.
        if (count == 0) return ids;
        Variant fields;
        EXPECT_EQ(records_->GetFields(0, count, RecordingField_RecordID, &fields), S_OK);
        // Only one field was requested, so the flat list of elements is the identifiers in row
        // order.
        for (const Variant& v : fields.Array()->Elements()) ids.push_back(v.I4());
        return ids;
    }
    // Zero and null switch every filter off; what remains is limited only by the caller's rights.
    std::vector<std::int32_t> SelectAll(const Variant& order = IntArray({RecordingField_RecordID, 0}))
    {
        HRESULT hr = S_OK;
        auto ids = Select(&hr, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, order);
        EXPECT_EQ(hr, S_OK);
        return ids;
    }
    // Keeps the insert strings of entries from the store's own source. The severity is not looked
    // at, so any entry of that source counts.
    std::vector<std::vector<std::string>> Warnings() const
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : events_->Entries())
            if (e.source == kStoreEventSource) out.push_back(e.inserts);
        return out;
    }

    std::string connectString_;
    // Null on Sqlite. Declared before db_, so it is destroyed after it and the connection closes
    // while the database still exists.
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::unique_ptr<Db::Connection> db_;
    std::filesystem::path files_;
    std::shared_ptr<Log::MemorySink> events_;
    ComPtr<IOstrelDBConnection> connection_;
    ComPtr<IOstrelDBRecords> records_;
    // The first number must match the end of kAnn, since that is how the rights rows and the
    // OstrelUsers role apply to this caller.
    const Sec::Token ann_ = Sec::Token::ForIds(1001, 5001, {});
};

TEST_P(SelectionTest, TheCallerSeesRecordsByTheRightsOfTheirPartiesLinesAndUsers)
{
    // Ann is the caller until the scope ends. The direct writes through db_ are not subject to her
    // rights.
    Security::CPeerTokenScope as(ann_);
    // Ann may view L1, is denied L2; no row for L0. Her user row allows her own calls.
    struct Case {
        const char* what;
        const char* user; // Ann's user descriptor, null: no row
        // The four cases come out as records 1 and 4; then 1, 4 and 6; then 1, 3, 4 and 6; then 1
        // and 3.
        bool globalView;
    } cases[] = {
        {"lines only, no global view", nullptr, false},
        {"lines and her user, no global view", "S-1-22-1-1001(R)", false},
        {"lines only, global view", nullptr, true},
        {"her user denied, global view", "!S-1-22-1-1001(R)", true},
    };
    // Runs on across the cases, so the rows of a later case are always newer than those of the
    // earlier ones.
    double time = 10;
    for (const Case& c : cases) {
        // Clears Ann's user row from the previous case, because having no row and having a denying
        // row give different results.
        db_->Execute("delete from RQ_Security");
        // Without the global view the row still exists but names 1009, an id that is neither Ann
        // nor Ben.
        Rights("Global", "G", c.globalView ? "S-1-22-1-1001(R)" : "S-1-22-1-1009(R)", ++time);
        Rights("L1", "L", "S-1-22-1-1001(R)", ++time);
        Rights("L2", "L", "!S-1-22-1-1001(R)", ++time);
        if (c.user) Rights(kAnn, "U", c.user, ++time);
        connection_.Reset(); // a new connection loads the rights again

        // The rule in words: no party's line or user denied, and one of them allowed; with
        // the global view a record also passes when none of its users, or none of its
        // lines, has a rights row at all.
        std::vector<std::int32_t> expected;
        for (const Recording& r : Recordings()) {
            const std::string line = "L" + std::to_string(r.id % 3);
            const bool annParty = r.id % 2 == 0;
            // L9 is left out because it has no row in any case; L0 is the only first line without
            // one.
            const bool lineRow = line != "L0";
            const bool userRow = annParty && c.user;
            // The first character is read only when userRow holds, which implies that the
            // descriptor is not null. A denial wins over any permission: in the last case record 4
            // is on the allowed line L1 but is hidden by Ann's denied user row.
            const bool denied = line == "L2" || (userRow && c.user[0] == '!');
            const bool allowed = line == "L1" || (userRow && c.user[0] != '!');
            if (!denied && (allowed || (c.globalView && (!userRow || !lineRow)))) expected.push_back(r.id);
        }
        EXPECT_EQ(SelectAll(), expected) << c.what;
    }
}

TEST_P(SelectionTest, RightsAnotherProcessChangedAreSeenAtTheNextSelectionAndRecordCheck)
{
    // No global view for Ann, so a record is visible only through a line with a row that allows
    // her.
    Rights("Global", "G", "S-1-22-1-1009(R)", 10);
    Rights("L1", "L", "S-1-22-1-1001(RX)", 11);
    Security::CPeerTokenScope as(ann_);
    // Without this hold the store could be unloaded and read afresh, and the test would not show
    // that a loaded store picks up changes.
    const auto held = CRecordingSecurityStore::Acquire(); // the store stays loaded in this process
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{1, 4}));
    Bstr name;
    EXPECT_EQ(records_->GetMediaFileName(0, &name), S_OK);
    // Another process denies listening on L1 in the open set, then allows L0, each with a
    // later time.
    Rights("L1", "L", "S-1-22-1-1001(R), !S-1-22-1-1001(X)", 20);
    // The same record set as before, without a new selection: the right to listen is checked at
    // the call and not remembered from the selection.
    EXPECT_EQ(records_->GetMediaFileName(0, &name), Platform::E_ACCESSDENIED);
    Rights("L0", "L", "S-1-22-1-1001(R)", 30);
    // Records 1 and 4 remain because only listening was denied on L1, and the new row for L0 adds
    // 3 and 6. Records 2 and 5 on L2 still have no row that allows them.
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{1, 3, 4, 6}));
}

// Rights this process's own manager changes are seen by the next selection of a connection
// that selected before, however close together the changes come (the store's times are
// whole seconds, so both of these fall within one almost always).
TEST_P(SelectionTest, RightsThisProcessChangesAreSeenAtTheNextSelectionWithinTheSameSecond)
{
    Rights("Global", "G", "S-1-22-1-1009(R)", 10);
    ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Roles").SetString("KelvoAdmins", kAnn), 0); // Ann edits the rights
    ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Identities").SetString("Everyone", "S-1-1-0"), 0);
    Security::CPeerTokenScope as(ann_);
    // Besides proving that nothing is visible yet, this creates connection_, which the next step
    // needs for the manager.
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{}));
    ComPtr<IOstrelDBSecurityManager> manager;
    ASSERT_EQ(connection_->get_SecurityManager(manager.Put()), S_OK);
    const Bstr ann(Platform::Utf8ToUtf16(kAnn)), line(u"L1");
    ASSERT_EQ(manager->Grant(ann, kPublicView, line, RecordableObjectType_Line), S_OK);
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{1, 4}));
    ASSERT_EQ(manager->Deny(ann, kPublicView, line, RecordableObjectType_Line), S_OK);
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{}));
    // Two changes with no selection between them; the selection after them must reflect both. Had
    // the earlier denial survived the revoke, it would outweigh the new grant and the list would
    // be empty.
    ASSERT_EQ(manager->Revoke(ann, line, RecordableObjectType_Line), S_OK);
    ASSERT_EQ(manager->Grant(ann, kPublicView, line, RecordableObjectType_Line), S_OK);
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{1, 4}));
}

TEST_P(SelectionTest, FiltersOfTheSelection)
{
    Rights("Global", "G", "S-1-22-1-1001(R)", 10); // every record visible
    Security::CPeerTokenScope as(ann_);
    const std::u16string request = u"{0d6b0a8e-1f3b-4a51-9e0f-7c3a1d2b4e5f}"; // any case names the GUID
    // Participant masks pick the columns to compare. The top bit asks for containment and includes
    // the comment, so "Ann" then finds record 2 through "about Annual plan"; without it the value
    // must be equal. A mask of zero ignores the text altogether.
    struct Case {
        const char* what;
        // The lower bound is included and the upper one is not: from 46000.5 to 46002.0 gives
        // record 2, which starts exactly at the first, but not record 5, which starts exactly at
        // the second. Zero leaves a side open.
        Platform::DATE from, to;
        // The importance is a minimum, so 3 finds record 4 with 3 and record 6 with 5. The call
        // types are a bit mask over the five directions, and zero filters nothing.
        std::int32_t importance, callTypes;
        const char16_t* request;
        const char16_t* participants;
        // Signed, so the masks with the top bit set are written as unsigned constants and cast.
        std::int32_t participantMask;
        const char16_t* queue;
        // Text that is no GUID must fail the whole call; an empty list with S_OK would look like a
        // filter without matches.
        HRESULT hr;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {"nothing", 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, S_OK, {1, 2, 3, 4, 5, 6}},
        {"all five call types", 0, 0, 0, 0x1F, nullptr, nullptr, 0, nullptr, S_OK, {1, 2, 3, 4, 5, 6}},
        {"inbound and external", 0, 0, 0, CallType_Inbound | CallType_External, nullptr, nullptr, 0, nullptr, S_OK, {1, 4, 6}},
        {"from", 46001.5, 0, 0, 0, nullptr, nullptr, 0, nullptr, S_OK, {4, 5, 6}},
        {"from and before", 46000.5, 46002.0, 0, 0, nullptr, nullptr, 0, nullptr, S_OK, {2, 3, 4}},
        {"importance", 0, 0, 3, 0, nullptr, nullptr, 0, nullptr, S_OK, {4, 6}},
        {"queue", 0, 0, 0, 0, nullptr, nullptr, 0, u"{6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8}", S_OK, {2, 3}},
        {"request", 0, 0, 0, 0, request.c_str(), nullptr, 0, nullptr, S_OK, {2, 4}},
        {"participant equal to a name or a number", 0, 0, 0, 0, nullptr, u"100", 0x2 | 0x10, nullptr, S_OK, {1, 4}},
        {"participant by name only", 0, 0, 0, 0, nullptr, u"Ann", 0x1, nullptr, S_OK, {1}},
        {"participant contained, with the comment", 0, 0, 0, 0, nullptr, u"Ann", static_cast<std::int32_t>(0x80000001u),
         nullptr, S_OK, {1, 2}},
        {"containment alone: the comment", 0, 0, 0, 0, nullptr, u"Ann", static_cast<std::int32_t>(0x80000000u), nullptr,
         S_OK, {2}},
        {"participants without a mask", 0, 0, 0, 0, nullptr, u"Ann", 0, nullptr, S_OK, {1, 2, 3, 4, 5, 6}},
        {"a request that is no GUID", 0, 0, 0, 0, u"R-17", nullptr, 0, nullptr, Platform::DISP_E_TYPEMISMATCH, {}},
        {"a queue that is no GUID", 0, 0, 0, 0, nullptr, nullptr, 0, u"Sales", Platform::DISP_E_TYPEMISMATCH, {}},
    };
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        const auto ids = Select(&hr, c.from, c.to, c.importance, c.callTypes, c.request, c.participants,
                                c.participantMask, c.queue);
        EXPECT_EQ(hr, c.hr) << c.what;
        EXPECT_EQ(ids, c.ids) << c.what;
    }
    // A caller outside OstrelUsers gets nothing.
    const Sec::Token cid = Sec::Token::ForIds(1003, 5001, {});
    // The connection was created while Ann was the caller and is used again here, so the role has
    // to be checked at each selection and not only when the object is made.
    Security::CPeerTokenScope other(cid);
    HRESULT hr = S_OK;
    EXPECT_TRUE(Select(&hr, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr).empty());
    EXPECT_EQ(hr, Platform::E_ACCESSDENIED);
}

TEST_P(SelectionTest, OrderKeysFollowTheFieldBitsAndBadPairsAreRefused)
{
    Rights("Global", "G", "S-1-22-1-1001(R)", 10);
    Security::CPeerTokenScope as(ann_);
    // StartTime descending (0x80) before Duration ascending (0x200), whatever the array's order.
    EXPECT_EQ(SelectAll(IntArray({RecordingField_Duration, 0, RecordingField_StartTime, 1})),
              (std::vector<std::int32_t>{6, 5, 4, 3, 2, 1}));
    // Durations give 4 (10), 5 (20) and 1 (30) first; the three records with 60 are then sorted by
    // falling importance, 6 (5), 3 (2) and 2 (1). The array holds variants this time.
    EXPECT_EQ(SelectAll(VariantArray({Variant(std::int32_t{RecordingField_Duration}), Variant(std::int32_t{0}),
                                      Variant(std::int32_t{RecordingField_Importance}), Variant(std::int32_t{1})})),
              (std::vector<std::int32_t>{4, 5, 1, 6, 3, 2}));
    // The file's availability orders by its expression.
    db_->Execute("update RQ_CallRecord set MediaFileName=NULL where pkId=3");
    const auto withoutFirst = SelectAll(IntArray({RecordingField_IsMediaFileAvailable, 0}));
    // Asserted and not just expected, because front of an empty vector is undefined.
    ASSERT_EQ(withoutFirst.size(), 6u);
    // Only the end position is checked: the other five records all have a file and tie, so their
    // order among themselves is not fixed.
    EXPECT_EQ(withoutFirst.front(), 3);
    const auto withoutLast = SelectAll(IntArray({RecordingField_IsMediaFileAvailable, 1}));
    ASSERT_EQ(withoutLast.size(), 6u);
    EXPECT_EQ(withoutLast.back(), 3);
    // A field value may be taken once only. 0x180 contains 0x80, which StartTime has already used,
    // so it is refused even though it adds another bit.
    const Variant bad[] = {
        IntArray({-1, 0, RecordingField_Duration, 0}),              // -1 takes every field first
        IntArray({RecordingField_StartTime, 0, 0x180, 1}),           // overlap
        IntArray({RecordingField_StartTime, 2}),                     // direction
        VariantArray({Variant::FromUtf8("x"), Variant(std::int32_t{0})}), // no number
    };
    for (const Variant& order : bad) {
        HRESULT hr = S_OK;
        Select(&hr, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, order);
        EXPECT_EQ(hr, Platform::E_INVALIDARG);
    }
    EXPECT_EQ(SelectAll(IntArray({RecordingField_StartTime})).size(), 6u) << "an unpaired element is ignored";
}

TEST_P(SelectionTest, FieldsPartiesAndChangesOfARecordSet)
{
    // Everything is visible through the global row, but changing is allowed on L1 alone, that is
    // for records 1 and 4.
    Rights("Global", "G", "S-1-22-1-1001(R)", 10);
    Rights("L1", "L", "S-1-22-1-1001(RW)", 11);
    Security::CPeerTokenScope as(ann_);
    ASSERT_EQ(SelectAll().size(), 6u);

    // A page reaching beyond the end stops at the end; fields in bit order.
    Variant fields;
    // Starts at index 4, so rows 0 and 1 of the result are records 5 and 6. The first array index
    // is the field and the second the row. The request identifier comes third and the availability
    // fourth, although the mask names them the other way round.
    ASSERT_EQ(records_->GetFields(4, 10, RecordingField_OriginatorName | RecordingField_StartTime |
                                             RecordingField_IsMediaFileAvailable | RecordingField_RequestID,
                                  &fields),
              S_OK);
    const Platform::SafeArray* array = fields.Array();
    ASSERT_EQ(array->Bounds()[0].cElements, 4u);
    ASSERT_EQ(array->Bounds()[1].cElements, 2u);
    Variant v;
    ASSERT_EQ(array->Get({0, 1}, &v), S_OK);
    EXPECT_EQ(Platform::Utf16ToUtf8(v.Str().View()), "Fay");
    ASSERT_EQ(array->Get({1, 0}, &v), S_OK);
    EXPECT_EQ(v.Type(), Platform::VT_DATE);
    EXPECT_EQ(v.Dt(), 46002.0);
    // Record 5 was seeded without a session, and the result must be a NULL variant, not an empty
    // string.
    ASSERT_EQ(array->Get({2, 0}, &v), S_OK);
    EXPECT_EQ(v.Type(), Platform::VT_NULL);
    ASSERT_EQ(array->Get({3, 0}, &v), S_OK);
    EXPECT_EQ(ToI4Value(v), 1);
    // A count that is too large is cut, but a start at the end, here 6 of 6, is an error, and so
    // is a negative count.
    EXPECT_EQ(records_->GetFields(6, 1, -1, &fields), Platform::E_INVALIDARG);
    EXPECT_EQ(records_->GetFields(0, -1, -1, &fields), Platform::E_INVALIDARG);

    // Parties: the user's columns are NULL for a party without a user.
    ASSERT_EQ(records_->GetParties(1, PartyField_Line | PartyField_UserName | PartyField_UserSID, &fields), S_OK);
    array = fields.Array();
    ASSERT_EQ(array->Bounds()[1].cElements, 2u);
    // A set, so the test does not depend on the order in which the parties come back.
    std::set<std::string> parties;
    for (Platform::LONG r = 0; r < 2; ++r) {
        std::string row;
        for (Platform::LONG f = 0; f < 3; ++f) {
            EXPECT_EQ(array->Get({f, r}, &v), S_OK);
            // NULL is written out as a word, which keeps it apart from an empty string in the
            // comparison.
            row += (v.Type() == Platform::VT_NULL ? std::string("NULL") : Platform::Utf16ToUtf8(v.Str().View())) + "|";
        }
        parties.insert(row);
    }
    EXPECT_EQ(parties, (std::set<std::string>{"L2|NULL|NULL|", "L9|Ann|S-1-22-1-1001|"}));
    EXPECT_EQ(records_->GetParties(6, -1, &fields), Platform::E_INVALIDARG);

    // Changes: record 1 (line L1) may be changed, record 2 (line L2, no W) may not; the
    // identifier and the file's availability are refused at once; shapes are checked.
    const Variant two = VariantArray({Variant::FromUtf8("checked"), Variant::FromUtf8("7")});
    EXPECT_EQ(records_->SetFields(0, RecordingField_Comment | RecordingField_Importance, &two), S_OK);
    const Variant one = Variant::FromUtf8("alone");
    EXPECT_EQ(records_->SetFields(1, RecordingField_Comment, &one), Platform::E_ACCESSDENIED);
    EXPECT_EQ(records_->SetFields(0, RecordingField_RecordID, &one), Platform::E_INVALIDARG);
    EXPECT_EQ(records_->SetFields(0, RecordingField_IsMediaFileAvailable, &one), Platform::E_INVALIDARG);
    // Two fields need an array of two values, so a single value is refused for its shape; in the
    // next call the shape fits but "alone" is no number, which gives a different error.
    EXPECT_EQ(records_->SetFields(0, RecordingField_Comment | RecordingField_OriginatorName, &one), Platform::E_INVALIDARG);
    EXPECT_EQ(records_->SetFields(0, RecordingField_Importance, &one), Platform::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(records_->SetFields(9, RecordingField_Comment, &one), Platform::E_INVALIDARG);
    ASSERT_EQ(records_->GetFields(0, 1, RecordingField_Comment | RecordingField_Importance, &fields), S_OK);
    ASSERT_EQ(fields.Array()->Get({0, 0}, &v), S_OK); // read after the posted change
    EXPECT_EQ(Platform::Utf16ToUtf8(v.Str().View()), "checked");
    ASSERT_EQ(fields.Array()->Get({1, 0}, &v), S_OK);
    EXPECT_EQ(ToI4Value(v), 7);

    // A change the database refuses still answers S_OK and leaves one warning with its text.
    if (GetParam() == Backend::Sqlite)
        db_->Execute("create trigger refuse before update on RQ_CallRecord when NEW.Comment = 'refused' "
                     "begin select raise(abort, 'refused'); end");
    else
        db_->Execute("alter table RQ_CallRecord add constraint refuse check (Comment <> 'refused')");
    // The trigger or constraint above rejects just this text, so the change passes the store's own
    // checks and fails only in the database.
    const Variant refused = Variant::FromUtf8("refused");
    EXPECT_EQ(records_->SetFields(0, RecordingField_Comment, &refused), S_OK);
    // Reading back comes before the warnings are looked at, since a read is answered after the
    // posted change and the failure has been logged by then.
    ASSERT_EQ(records_->GetFields(0, 1, RecordingField_Comment, &fields), S_OK);
    ASSERT_EQ(fields.Array()->Get({0, 0}, &v), S_OK);
    EXPECT_EQ(Platform::Utf16ToUtf8(v.Str().View()), "checked");
    const auto warnings = Warnings();
    // Exactly one also shows that the calls refused earlier in this test with an error code logged
    // nothing.
    ASSERT_EQ(warnings.size(), 1u);
    // The statement is logged with its placeholders, so the text is the same on both backends.
    EXPECT_EQ(warnings[0].at(2), "UPDATE RQ_CallRecord SET Comment=? where pkId=?");
}

TEST_P(SelectionTest, FileNamesStreamsAndDeletion)
{
    Rights("Global", "G", "S-1-22-1-1001(RX)", 10);
    Rights("L0", "L", "S-1-22-1-1001(RXD)", 11);
    Rights("L1", "L", "S-1-22-1-1001(RXD)", 11);
    // Denies listening only. Records 2 and 5 stay visible through the global row, but the line's
    // denial outweighs the global permission to listen.
    Rights("L2", "L", "!S-1-22-1-1001(X)", 11);
    Security::CPeerTokenScope as(ann_);
    ASSERT_EQ(SelectAll().size(), 6u);

    Bstr name;
    ASSERT_EQ(records_->GetMediaFileName(0, &name), S_OK);
    EXPECT_EQ(Platform::Utf16ToUtf8(name.View()), (files_ / "rec1.wav").string());
    ComPtr<IOstrelMediaStream> stream;
    ASSERT_EQ(records_->GetMediaStream(0, stream.Put()), S_OK);
    Bstr bytes;
    ASSERT_EQ(stream->ReadNext(5, &bytes), S_OK);
    EXPECT_EQ(bytes.ByteLength(), 6u); // "RIFF1" and the marker 1
    // A share account whose log-on fails (no password) does not keep a local file from opening.
    Reg::Key ostrel = Create(std::string(kSuiteKey) + "\\Ostrel");
    ASSERT_EQ(ostrel.SetString("RecordingUserId", "rec@corp"), 0);
    EXPECT_EQ(records_->GetMediaStream(0, stream.Put()), S_OK);
    // Removed again so that the refusals below come from the rights and the missing file alone.
    ostrel.DeleteValue("RecordingUserId");
    EXPECT_EQ(records_->GetMediaStream(1, stream.Put()), Platform::E_ACCESSDENIED) << "listening denied on L2";
    EXPECT_EQ(records_->GetMediaFileName(1, &name), Platform::E_ACCESSDENIED);
    // Only the column is cleared; rec3.wav itself stays on disk, so the results below come from
    // the database and not from the directory.
    db_->Execute("update RQ_CallRecord set MediaFileName=NULL where pkId=3");
    ASSERT_EQ(records_->GetMediaFileName(2, &name), S_OK);
    EXPECT_TRUE(name.IsNull());
    // Win32 error 2 is "file not found". Asking for the name of such a record succeeds with a null
    // string, while asking for its stream is an error.
    EXPECT_EQ(records_->GetMediaStream(2, stream.Put()), Platform::HRESULT_FROM_WIN32(2)) << "a record without file";

    // Deletion: a repeated index, an index of a record whose line refuses deletion (L2, no D)
    // and a bad array change nothing.
    const Variant repeated = IntArray({0, 0});
    EXPECT_EQ(records_->DeleteRecords(&repeated, 0), Platform::E_INVALIDARG);
    const Variant refused = IntArray({0, 1});
    // Index 0 alone could be deleted, as L1 grants D. The rights of all indexes must be checked
    // before the first deletion, which the existence of rec1.wav confirms below.
    EXPECT_EQ(records_->DeleteRecords(&refused, 0), Platform::E_ACCESSDENIED);
    const Variant text = Variant::FromUtf8("0");
    // Text is not converted to an index here, unlike the "7" given to SetFields.
    EXPECT_EQ(records_->DeleteRecords(&text, 0), Platform::E_INVALIDARG);
    EXPECT_EQ(records_->DeleteRecords(nullptr, 0), Platform::E_INVALIDARG);
    EXPECT_EQ(records_->DeleteRecordsRange(0, -1, 0), Platform::E_INVALIDARG);
    EXPECT_TRUE(std::filesystem::exists(files_ / "rec1.wav"));

    // Only the file of record 9 (index 8): the record stays, without a file.
    for (std::int32_t id = 7; id <= 10; ++id) Add({id, "New", "105", 46003.0 + id, 0, 10, "", 0, nullptr, nullptr});
    // A new selection is needed, since the set in records_ was made before the four records were
    // added.
    ASSERT_EQ(SelectAll().size(), 10u);
    // A single number is accepted in place of an array. Record 9 is on L0, where Ann may delete.
    const Variant ninth = Variant(std::int32_t{8});
    // The second argument decides the extent: -1 deletes the file and keeps the record, 0 deletes
    // both.
    ASSERT_EQ(records_->DeleteRecords(&ninth, -1), S_OK);
    EXPECT_FALSE(std::filesystem::exists(files_ / "rec9.wav"));
    Variant fields;
    ASSERT_EQ(records_->GetFields(8, 1, RecordingField_IsMediaFileAvailable, &fields), S_OK);
    Variant v;
    ASSERT_EQ(fields.Array()->Get({0, 0}, &v), S_OK);
    EXPECT_EQ(ToI4Value(v), 0);
    std::int32_t count = 0;
    ASSERT_EQ(records_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 10);

    // Indexes 2 and 5 of the 10 (records 3 and 6): gone from the set, the files and the
    // database; the former index 6 (record 7) is now at 4.
    const Variant two = VariantArray({Variant(std::int32_t{5}), Variant(std::int32_t{2})});
    ASSERT_EQ(records_->DeleteRecords(&two, 0), S_OK);
    ASSERT_EQ(records_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 8);
    // Read from the set that did the deletion; the SelectAll further down asks the database anew,
    // so the two together show that they agree.
    ASSERT_EQ(records_->GetFields(0, 8, RecordingField_RecordID, &fields), S_OK);
    std::vector<std::int32_t> left;
    for (const Variant& id : fields.Array()->Elements()) left.push_back(id.I4());
    EXPECT_EQ(left, (std::vector<std::int32_t>{1, 2, 4, 5, 7, 8, 9, 10}));
    EXPECT_FALSE(std::filesystem::exists(files_ / "rec6.wav"));
    EXPECT_TRUE(std::filesystem::exists(files_ / "rec7.wav"));
    EXPECT_EQ(SelectAll(), (std::vector<std::int32_t>{1, 2, 4, 5, 7, 8, 9, 10}));
    // Neither the refused calls nor the failed log-on of the share account may leave an entry from
    // the store.
    EXPECT_TRUE(Warnings().empty());
}

// The lambda names the runs by backend instead of by number; googletest allows only letters,
// digits and underscores in such a suffix, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Backends, SelectionTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql"; });

} // namespace
} // namespace KELvo::Ostrel::Tests
