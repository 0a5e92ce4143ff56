// The rights store on both backends: what it loads, what a change writes and when it
// writes nothing, and the global change that rebuilds every descriptor in memory.
#include "Components/Ostrel/OstrelStore/SecurityStore.h"
#include "Components/Ostrel/OstrelStore/CallerRights.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Components/Ostrel/OstrelStore/Connection.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Com/SafeArray.h"

#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
namespace Sec = Platform::Security;
using Db::Backend;

constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
// R is 1 and X is 4, so this mask prints as 5 in the expected texts.
constexpr std::uint32_t kRX = kLetterR | kLetterX;

// Creates the key or opens the one that is there. It returns a value, so a failure is recorded
// with EXPECT and the test goes on with the key as it is.
Reg::Key Create(const std::string& path)
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

// Each entry is followed by a blank, so the expected texts end with one too. Letters print as
// their decimal sum and an inherited entry gets an "i": D from the global descriptor is "(16)i ".
std::string Show(const RecordingAcl& acl)
{
    std::string out;
    for (const RecordingAce& e : acl)
        out += std::string(e.type == Sec::AceType::Deny ? "!" : "") + e.sid.ToString() + "(" +
               std::to_string(e.letters) + ")" + (e.inherited ? "i " : " ");
    return out;
}

// The keys live in the program's own state root: the identities and roles caches keep them
// open for the life of the process.
class SecurityStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // Builds an empty database for the case. The connect string goes into the settings first,
    // because the store is given a clock and no connection and has to find its database through
    // that value.
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            const auto file = Platform::StateDir() / "rights.db";
            // The state root is shared by all cases of the program, so the file of an earlier case
            // has to go before the schema is installed.
            std::filesystem::remove(file);
            connectString_ = "sqlite:" + file.string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Ostrel").SetString("ConnectString", connectString_), 0);
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Identities").SetString("KelvoUsers", "S-1-22-2-5001"), 0);
        // The test's own connection, used to write rows behind the store's back and to read what
        // the store has written.
        db_ = std::make_unique<Db::Connection>(connectString_);
        InstallRecordingSchema(*db_);
        // The clock reads now_ at each call, so a case moves the time by assigning to it. The
        // lambda holds the fixture's address, and the store is gone before the fixture is.
        store_ = std::make_unique<CRecordingSecurityStore>([this] { return now_; });
    }
    void TearDown() override
    {
        // The store goes first, while the database it works on still exists.
        store_.reset();
        Create(std::string(kSuiteKey) + "\\Roles").DeleteValue("OstrelUsers");
    }

    // Inserts a row directly and so bypasses the store, which sees it at its next load.
    void Row(const char* id, const char* type, const char* sd, double time)
    {
        db_->Execute("insert into RQ_Security (Id, ObjectType, SD, ModificationTime) values (?, ?, ?, ?)",
                     {id, type, sd, time});
    }
    // "id|type|SD|time" of every row, in id order.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        // Sorts by type before id, so the rows come as G, L and U, and by id within each type.
        auto rs = db_->Query("select Id, ObjectType, SD, ModificationTime from RQ_Security order by ObjectType, Id");
        for (const auto& r : rs)
            out.push_back(r[0].AsText() + "|" + r[1].AsText() + "|" + r[2].AsText() + "|" +
                          std::to_string(static_cast<long>(r[3].AsDouble())));
        return out;
    }

    std::string connectString_;
    // Stays null on Sqlite. Members are destroyed in reverse order, so the connection and the
    // store go before the database they use.
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::unique_ptr<Db::Connection> db_;
    std::unique_ptr<CRecordingSecurityStore> store_;
    // The pretended time in seconds. It stands still unless a case changes it, so changes made in
    // a row bear the same time.
    double now_ = 100;
};

// No global row is stored, so the global rights come from the role, and each loaded descriptor
// gets them behind its own entries.
TEST_P(SecurityStoreTest, LoadingTakesTheDefaultGlobalAndTheFirstOfIdsApartInCase)
{
    // The list has an unknown name and a repeated account; both must disappear, which leaves two
    // entries.
    ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Roles")
                  .SetString("OstrelUsers", "S-1-22-1-1001, Nobody, KelvoUsers, S-1-22-1-1001"),
              0);
    Row("Line1", "L", "S-1-22-1-1002(R)", 40);
    // Differs from the row above in case alone. Ids are compared without case, so one of the two
    // stays, the first, with its own spelling and rights.
    Row("LINE1", "L", "S-1-22-1-1003(R)", 50);
    Row("S-1-22-1-1002", "U", "!S-1-22-1-1001(X)", 30);
    store_->EnsureLoaded();

    const RecordingAcl global = {{Sec::AceType::Allow, Sec::Sid::Parse("S-1-22-1-1001"), kRX, false},
                                 {Sec::AceType::Allow, Sec::Sid::Parse("S-1-22-2-5001"), kRX, false}};
    ASSERT_TRUE(store_->Global());
    EXPECT_EQ(Show(*store_->Global()), Show(global));
    const auto lines = store_->Lines();
    ASSERT_EQ(lines.entries.size(), 1u);
    EXPECT_EQ(lines.entries.begin()->first, "Line1");
    // Ben's own entry comes first, then the two of the default global with their inherited mark.
    EXPECT_EQ(Show(lines.entries.begin()->second.acl),
              "S-1-22-1-1002(1) S-1-22-1-1001(5)i S-1-22-2-5001(5)i ");
    EXPECT_EQ(store_->LineTime(), 100); // the default global's time is now
    // This is the time of the single user row. LineTime above is 100 and not 50, because the time
    // of the global rights counts there as well.
    EXPECT_EQ(store_->Users().latest, 30);
    // Found in spite of the different case. The text holds the object's own entry and leaves out
    // the two inherited ones.
    EXPECT_EQ(store_->GetObjectSD("line1", kObjectLine), std::u16string(u"S-1-22-1-1002(R)"));
    // An object without a descriptor gives no text at all, and its list of entries is empty;
    // neither is an error.
    EXPECT_FALSE(store_->GetObjectSD("Line9", kObjectLine));
    EXPECT_TRUE(store_->Entries("Line9", kObjectLine, Sec::AceType::Allow).empty());
    // The default is not written.
    EXPECT_EQ(Rows().size(), 3u);
}

// Follows one line through grants, denials and a revoke, then a global change, and compares the
// table's rows with what the store holds in memory.
TEST_P(SecurityStoreTest, ChangesWriteTheirRowOnlyWhenSomethingChanged)
{
    store_->EnsureLoaded(); // no 'G' row and no OstrelUsers value: no global rights
    EXPECT_FALSE(store_->Global());

    // The masks here are public ones: view 1 and listen 2 are stored as the letters R and X.
    store_->Grant("S-1-22-1-1001", kPublicView | kPublicListen, "L2", kObjectLine);
    now_ = 200;
    store_->Grant("S-1-22-1-1001", kPublicView | kPublicListen, "L2", kObjectLine); // the same again
    store_->Deny("S-1-22-1-1002", kPublicDelete, "L2", kObjectLine);
    store_->Deny("S-1-22-1-1003", kPublicChange, "L2", kObjectLine); // same second
    // A new deny entry goes in front of the others, so the later denial of 1003 stands before that
    // of 1002, and the allow entry comes last. The row bears the time of the last change.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"L2|L|!S-1-22-1-1003(W), !S-1-22-1-1002(D), S-1-22-1-1001(RX)|200"}));
    EXPECT_EQ(store_->LineTime(), 200);

    const auto allowed = store_->Entries("L2", kObjectLine, Sec::AceType::Allow);
    ASSERT_EQ(allowed.size(), 1u);
    // Entries gives the mask back in public form, 3, and not as the letter sum 5.
    EXPECT_EQ(allowed[0], std::make_pair(3, std::string("S-1-22-1-1001")));
    store_->Revoke("S-1-22-1-1002", "L2", kObjectLine);
    // The id of a user object is the user's SID, so here account and object are the same text.
    store_->Grant("S-1-22-1-1004", kPublicView, "S-1-22-1-1004", kObjectUser);

    // A global change writes only the global row; lines and users take its entries in memory
    // with the time of the change.
    now_ = 400;
    // The caller names the global object with an empty id, while its row is stored under "Global".
    store_->SetObjectSD("", kObjectGlobal, u"!KelvoUsers(D)");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Global|G|!KelvoUsers(D)|400",
                                                "L2|L|!S-1-22-1-1003(W), S-1-22-1-1001(RX)|200",
                                                "S-1-22-1-1004|U|S-1-22-1-1004(R)|200"}));
    const auto lines = store_->Lines();
    EXPECT_EQ(lines.latest, 400);
    // The global entry is appended in memory with its inherited mark: W is 2, R and X are 5, D is
    // 16. The row of L2 in the table still says 200, although the store counts the line as changed
    // at 400.
    EXPECT_EQ(Show(lines.entries.at("L2").acl), "!S-1-22-1-1003(2) S-1-22-1-1001(5) !S-1-22-2-5001(16)i ");
    EXPECT_EQ(store_->Users().entries.at("S-1-22-1-1004").time, 400);

    // Revoking on the global descriptor adds nothing back; deleting it does nothing.
    store_->Revoke("S-1-22-2-5001", "", kObjectGlobal);
    // The descriptor still exists but has no entries, so the text is empty and not absent.
    EXPECT_EQ(store_->GetObjectSD("", kObjectGlobal), std::u16string());
    store_->DeleteObjectSD("", kObjectGlobal);
    store_->DeleteObjectSD("L2", kObjectLine);
    // The global row outlives the call to delete it and still bears 400, the time of the revoke.
    // The row of L2 is gone.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Global|G||400", "S-1-22-1-1004|U|S-1-22-1-1004(R)|200"}));

    // Each call must raise its own error code. An unsuitable kind is E_INVALIDARG, while text that
    // cannot be parsed is E_FAIL.
    struct Bad {
        const char* what;
        std::function<void()> call;
        Platform::HRESULT hr;
    } bad[] = {
        {"kind 4", [&] { store_->Grant("S-1-22-1-1001", 1, "x", 4); }, Platform::E_INVALIDARG},
        {"ids of the global kind", [&] { store_->ObjectIds(kObjectGlobal); }, Platform::E_INVALIDARG},
        {"not a SID", [&] { store_->Deny("Ann", 1, "x", kObjectLine); }, Platform::E_FAIL},
        {"bad text", [&] { store_->SetObjectSD("x", kObjectLine, u"A(("); }, Platform::E_FAIL},
    };
    for (const Bad& b : bad) {
        try {
            b.call();
            ADD_FAILURE() << b.what;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), b.hr) << b.what;
        }
    }
    // SetObjectSD with another kind parses its text and stores nothing.
    store_->SetObjectSD("x", 7, u"S-1-22-1-1001");
    // The same two rows as before: neither the refused calls nor the unknown kind has left
    // anything in the table.
    EXPECT_EQ(Rows().size(), 2u);
}

// Two stores share one database, and the second has its own clock, fixed at 500. The first learns
// of the other's changes through RefreshIfChanged and compares times to decide whether to load
// again.
TEST_P(SecurityStoreTest, RightsAnotherProcessChangedAreSeenOnlyAfterAStrictlyLaterTime)
{
    store_->EnsureLoaded();
    CRecordingSecurityStore other([] { return 500.0; }); // another process's store
    other.EnsureLoaded();
    other.Grant("S-1-22-1-1001", kPublicView, "L5", kObjectLine);
    EXPECT_FALSE(store_->GetObjectSD("L5", kObjectLine)) << "loaded once";
    // The newest time in the table is now 500, later than what this store has seen, so it loads
    // again.
    store_->RefreshIfChanged();
    EXPECT_EQ(store_->GetObjectSD("L5", kObjectLine), std::u16string(u"S-1-22-1-1001(R)"));
    EXPECT_EQ(store_->LineTime(), 500);

    // A change bearing the time already seen does not load again.
    other.Grant("S-1-22-1-1002", kPublicView, "L7", kObjectLine);
    // 500 is not later than 500, so L7 stays unseen although its row is in the table.
    store_->RefreshIfChanged();
    EXPECT_FALSE(store_->GetObjectSD("L7", kObjectLine));
}

// allowed and notDenied are separate answers: a caller named nowhere is not allowed, but is not
// denied either.
TEST_P(SecurityStoreTest, ObjectChecksTakeTheObjectsDenialFirstThenTheGlobalDescriptor)
{
    store_->EnsureLoaded();
    // Ann and Carol are in group 5001 and Ben is not, so an entry for the group reaches the first
    // two.
    const Sec::Token ann = Sec::Token::ForIds(1001, 5001, {});
    const Sec::Token ben = Sec::Token::ForIds(1002, 5009, {});
    const Sec::Token carol = Sec::Token::ForIds(1003, 5001, {});
    CCallerRightsSnapshot snapshot;
    snapshot.TakeStore(*store_);
    // Without a global descriptor the global check lets in everyone, even Ben, whom no entry
    // names. Once one exists, the same question about him gives false at the end of this case.
    EXPECT_TRUE(snapshot.CheckGlobalRight(kPublicView, ben)) << "no global descriptor";

    // Carol's denial stands after the group's allow entry and must still win, so the outcome does
    // not depend on the order of the entries.
    store_->SetObjectSD("", kObjectGlobal, u"S-1-22-2-5001(R), !S-1-22-1-1003(R)");
    store_->SetObjectSD("L1", kObjectLine, u"S-1-22-1-1002(X), !S-1-22-2-5001(X)");
    store_->SetObjectSD("S-1-22-1-1004", kObjectUser, u"S-1-22-1-1001(R)");
    // Taken again because the earlier snapshot was made before these three descriptors existed.
    snapshot.TakeStore(*store_);
    // Ann may view L1: the line says nothing on view, and the global descriptor allows her group.
    // Listening is denied to that group on the line itself, so the search ends there. Ben finds L1
    // as "l1" and has an own entry for listen. On L9 no entry applies to him, which leaves allowed
    // false and notDenied true.
    struct Case {
        const char* what;
        std::int32_t right;
        std::int32_t kind;
        const char* id;
        const Sec::Token& token;
        bool allowed;
        bool notDenied;
    } cases[] = {
        {"line without own view entry, global allows", kPublicView, kObjectLine, "L1", ann, true, true},
        {"line denies listen: the global is not asked", kPublicListen, kObjectLine, "L1", ann, false, false},
        {"line allows listen", kPublicListen, kObjectLine, "l1", ben, true, true},
        {"global denies view", kPublicView, kObjectLine, "L1", carol, false, false},
        {"line without descriptor, global does not allow", kPublicView, kObjectLine, "L9", ben, false, true},
        {"user allows view", kPublicView, kObjectUser, "S-1-22-1-1004", ann, true, true},
        {"user without descriptor: the global decides", kPublicView, kObjectUser, "S-1-22-1-1009", ann, true, true},
        {"another kind", kPublicView, kObjectGlobal, "", ann, false, true},
    };
    for (const Case& c : cases) {
        const ObjectRight r = snapshot.CheckObjectRight(c.right, c.kind, c.id, c.token);
        EXPECT_EQ(r.allowed, c.allowed) << c.what;
        EXPECT_EQ(r.notDenied, c.notDenied) << c.what;
    }
    EXPECT_TRUE(snapshot.CheckGlobalRight(kPublicView, ann));
    EXPECT_FALSE(snapshot.CheckGlobalRight(kPublicView, ben));
    // The global descriptor gives the group R alone, so listening, which needs X, is refused.
    EXPECT_FALSE(snapshot.CheckGlobalRight(kPublicListen, ann));
}

// Keeps what it is given, in row order.
class CCollect final : public IRowReceiver {
public:
    // index counts cells across all rows, not columns within one row. The vector grows to fit it,
    // and a cell that is skipped stays a default Value.
    void Put(std::int32_t index, const Db::Value& value) override
    {
        if (static_cast<std::size_t>(index) >= values.size()) values.resize(index + 1);
        values[index] = value;
    }
    std::vector<Db::Value> values;
};

// "key:allowed:denied" of every row of a work table, through the store's own connection (the
// tables are temporary: no other connection sees them).
std::vector<std::string> WorkRows(const std::string& sql)
{
    // The receiver is passed by address, so it has to live until RunCommand has returned.
    CCollect rows;
    const std::int32_t count = CStoreDatabase::Acquire()->RunCommand(std::make_shared<CStoreCommand>(sql, std::vector<Db::Value>{}, &rows));
    std::vector<std::string> out;
    for (std::int32_t r = 0; r < count; ++r) {
        // Cell r * 3 is the key of row r, followed by allowed and denied. A query must therefore
        // select three columns; the ones below that select a single column are expected to raise
        // before any row is read.
        const Db::Value& key = rows.values[r * 3];
        // Lines have a text key and users a number, so the type decides how the key is printed.
        out.push_back((key.GetType() == Db::Value::Type::Text ? key.AsText() : std::to_string(key.AsInt64())) + ":" +
                      std::to_string(rows.values[r * 3 + 1].AsInt64()) + ":" + std::to_string(rows.values[r * 3 + 2].AsInt64()));
    }
    return out;
}

// Refresh compares what the tables reflect with the store and rebuilds the lines' and the users'
// table independently of each other.
TEST_P(SecurityStoreTest, WorkTablesHoldTheCallersViewDecisionsAndAreRebuiltOnlyAfterAChange)
{
    // The users' table is keyed by pkId, so the SID of a descriptor must have a row here to get
    // into it. That of 1009 has none and drops out.
    db_->Execute("insert into RQ_User (pkId, SID, DisplayName) values (1, 'S-1-22-1-1001', 'Ann'), (2, 'S-1-22-1-1002', 'Ben')");
    store_->EnsureLoaded();
    store_->SetObjectSD("L1", kObjectLine, u"!S-1-22-1-1001(R)");
    store_->SetObjectSD("L2", kObjectLine, u"S-1-22-1-1001(R)");
    store_->SetObjectSD("S-1-22-1-1001", kObjectUser, u"S-1-22-1-1001(R)");
    store_->SetObjectSD("S-1-22-1-1009", kObjectUser, u"S-1-22-1-1009(R)"); // no RQ_User row
    const Sec::Token ann = Sec::Token::ForIds(1001, 5001, {});
    // The work tables belong to this connection, so the same database is passed to each Refresh
    // and to DropTables.
    auto database = CStoreDatabase::Acquire();
    CCallerRightsSnapshot snapshot;
    const WorkTables first = snapshot.Refresh(*store_, *database, ann);
    ASSERT_NE(first.lines, first.users);
    EXPECT_EQ(first.lines.rfind("at_", 0), 0u);
    // The prefix "at_" and 32 more characters make 35.
    EXPECT_EQ(first.lines.size(), 35u);
    // Ann is denied on L1, which gives 0 and 1, and allowed on L2, which gives 1 and 0.
    EXPECT_EQ(WorkRows("select Line, LineAllowed, LineDenied from " + first.lines + " order by Line"),
              (std::vector<std::string>{"L1:0:1", "L2:1:0"}));
    EXPECT_EQ(WorkRows("select UserId, UserAllowed, UserDenied from " + first.users + " order by UserId"),
              (std::vector<std::string>{"1:1:0"}));

    // Nothing changed: the same tables. A line changed within the second the tables reflect
    // rebuilds the lines' table and keeps the users'; a later global change rebuilds both,
    // and the old tables are gone.
    const WorkTables unchanged = snapshot.Refresh(*store_, *database, ann);
    EXPECT_EQ(unchanged.lines, first.lines);
    EXPECT_EQ(unchanged.users, first.users);
    // The clock still says 100. A change made through this store counts even within the same
    // second, unlike one by another process, which needs a later time.
    store_->SetObjectSD("L3", kObjectLine, u"!S-1-22-1-1001(R)");
    const WorkTables same = snapshot.Refresh(*store_, *database, ann);
    EXPECT_NE(same.lines, first.lines);
    EXPECT_EQ(same.users, first.users);
    EXPECT_EQ(WorkRows("select Line, LineAllowed, LineDenied from " + same.lines + " order by Line"),
              (std::vector<std::string>{"L1:0:1", "L2:1:0", "L3:0:1"}));
    // The replaced table has been dropped, so a query on its old name must fail.
    EXPECT_THROW(WorkRows("select Line from " + first.lines), Platform::ComError);
    now_ = 200;
    store_->SetObjectSD("", kObjectGlobal, u"S-1-22-2-5001(R)");
    const WorkTables second = snapshot.Refresh(*store_, *database, ann);
    EXPECT_NE(second.lines, same.lines);
    EXPECT_NE(second.users, same.users);
    // The global entry now allows Ann's group. L1 and L3 still deny her themselves, so both
    // columns are 1: the table records allow and deny side by side and leaves it to the query to
    // weigh them.
    EXPECT_EQ(WorkRows("select Line, LineAllowed, LineDenied from " + second.lines + " order by Line"),
              (std::vector<std::string>{"L1:1:1", "L2:1:0", "L3:1:1"}));
    EXPECT_THROW(WorkRows("select Line from " + same.lines), Platform::ComError);

    // Drops the current tables at the end of their use, so the last name fails as well.
    snapshot.DropTables(*database);
    EXPECT_THROW(WorkRows("select Line from " + second.lines), Platform::ComError);
}

// Getting the manager needs the KelvoAdmins role, which is given here to uid 1001 alone.
TEST_P(SecurityStoreTest, TheManagerIsForKelvoAdminsAndEditsTheRightsAndTheShareAccount)
{
    using namespace Platform;
    ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Roles").SetString("KelvoAdmins", "S-1-22-1-1001"), 0);
    ComPtr<IOstrelDBConnection> connection;
    ASSERT_EQ(COstrelDBConnection::CreateInstance(nullptr, IOstrelDBConnection::iid, connection.PutVoid()), S_OK);
    const Sec::Token admin = Sec::Token::ForIds(1001, 5001, {});
    const Sec::Token user = Sec::Token::ForIds(1002, 5001, {});
    ComPtr<IOstrelDBSecurityManager> manager;
    {
        Security::CPeerTokenScope as(user);
        EXPECT_EQ(connection->get_SecurityManager(manager.Put()), E_ACCESSDENIED);
        // A refused caller gets no object along with the error.
        EXPECT_FALSE(manager);
    }
    Security::CPeerTokenScope as(admin);
    EXPECT_EQ(connection->get_SecurityManager(nullptr), E_POINTER);
    ASSERT_EQ(connection->get_SecurityManager(manager.Put()), S_OK);

    // View and change are 1 and 8, so the mask read back below is 9.
    ASSERT_EQ(manager->Grant(Bstr(u"S-1-22-1-1002"), kPublicView | kPublicChange, Bstr(u"L1"), RecordableObjectType_Line), S_OK);
    ASSERT_EQ(manager->Deny(Bstr(u"S-1-22-1-1003"), kPublicListen, Bstr(u"L1"), RecordableObjectType_Line), S_OK);
    Variant list;
    ASSERT_EQ(manager->GetAllowedACL(Bstr(u"L1"), RecordableObjectType_Line, &list), S_OK);
    ASSERT_TRUE(list.Array());
    // The array is flat, with a mask and then a SID for each entry, so one entry makes two
    // elements.
    ASSERT_EQ(list.Array()->Count(), 2u);
    EXPECT_EQ(list.Array()->Elements()[0].I4(), 9);
    EXPECT_EQ(list.Array()->Elements()[0].Type(), VT_I4);
    EXPECT_EQ(Utf16ToUtf8(list.Array()->Elements()[1].Str().View()), "S-1-22-1-1002");
    ASSERT_EQ(manager->GetDeniedACL(Bstr(u"L9"), RecordableObjectType_Line, &list), S_OK);
    EXPECT_EQ(list.Array()->Count(), 0u);
    // Starts with text in it, so the null afterwards shows that the call has cleared the string
    // for an object without a descriptor.
    Bstr sd(u"x");
    ASSERT_EQ(manager->GetObjectSD(Bstr(u"L9"), RecordableObjectType_Line, &sd), S_OK);
    EXPECT_TRUE(sd.IsNull());
    EXPECT_EQ(manager->GetObjectIDs(RecordableObjectType_Global, &list), E_INVALIDARG);
    ASSERT_EQ(manager->GetObjectIDs(RecordableObjectType_Line, &list), S_OK);
    // L9 was asked about above but never changed, so it is not listed: reading creates no
    // descriptor.
    ASSERT_EQ(list.Array()->Count(), 1u);
    EXPECT_EQ(Utf16ToUtf8(list.Array()->Elements()[0].Str().View()), "L1");
    EXPECT_EQ(manager->Grant(Bstr(u"Ann"), 1, Bstr(u"L1"), RecordableObjectType_Line), E_FAIL);

    // The share account: the domain is kept only beside a user, the password never in the key.
    Reg::Key settings = Create(std::string(kSuiteKey) + "\\Ostrel");
    // Starts without a user, since reading the user must fail as long as none is stored.
    settings.DeleteValue("RecordingUserId");
    Bstr text;
    EXPECT_EQ(manager->get_UserID(&text), E_FAIL);
    ASSERT_EQ(manager->put_Domain(Bstr(u"corp")), S_OK);
    std::string stored;
    EXPECT_EQ(settings.QueryString("RecordingUserId", stored), 0);
    EXPECT_EQ(stored, "");
    ASSERT_EQ(manager->put_UserID(Bstr(u"rec")), S_OK);
    // The domain is set a second time because the first one had no user to stand beside and was
    // not kept.
    ASSERT_EQ(manager->put_Domain(Bstr(u"corp")), S_OK);
    EXPECT_EQ(settings.QueryString("RecordingUserId", stored), 0);
    // One value holds both parts, joined by "@". The two getters below split it again.
    EXPECT_EQ(stored, "rec@corp");
    ASSERT_EQ(manager->get_UserID(&text), S_OK);
    EXPECT_EQ(Utf16ToUtf8(text.View()), "rec");
    ASSERT_EQ(manager->get_Domain(&text), S_OK);
    EXPECT_EQ(Utf16ToUtf8(text.View()), "corp");
    ASSERT_EQ(manager->put_Password(Bstr(u"s3cret")), S_OK);
    EXPECT_EQ(ReadRecordingPassword(), "s3cret");
    // The query must fail: the password is kept in a file of its own and not beside the user.
    EXPECT_NE(settings.QueryString("RecordingPassword", stored), 0);
    // The file, the user and the role outlast the case in the shared state root, so they are
    // removed by hand.
    std::filesystem::remove(RecordingPasswordPath());
    settings.DeleteValue("RecordingUserId");
    Create(std::string(kSuiteKey) + "\\Roles").DeleteValue("KelvoAdmins");
}

// The connection answers members of the OstrelUsers role, and both lists come back as arrays of
// two dimensions.
TEST_P(SecurityStoreTest, TheConnectionListsQueuesUsersAndLinesForOstrelUsers)
{
    using namespace Platform;
    ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Roles").SetString("OstrelUsers", "S-1-22-1-1001"), 0);
    db_->Execute("insert into RQ_User (pkId, SID, DisplayName) values (1, 'S-1-22-1-1001', 'Ann')");
    db_->Execute("insert into RQ_Queue (QueueID, DisplayName) values ('{0D6B0A8E-1F3B-4A51-9E0F-7C3A1D2B4E5F}', 'Sales')");
    ComPtr<IOstrelDBConnection> connection;
    ASSERT_EQ(COstrelDBConnection::CreateInstance(nullptr, IOstrelDBConnection::iid, connection.PutVoid()), S_OK);
    Variant list;
    {
        const Sec::Token ben = Sec::Token::ForIds(1002, 5001, {});
        Security::CPeerTokenScope as(ben); // the scope keeps the token's address
        EXPECT_EQ(connection->GetStoredQueues(&list), E_ACCESSDENIED);
        EXPECT_EQ(connection->GetRecordableObjects(RecordableObjectType_User, &list), E_ACCESSDENIED);
    }
    const Sec::Token ann = Sec::Token::ForIds(1001, 5001, {});
    Security::CPeerTokenScope as(ann);
    // The first index is the field and the second the row, so (1, 0) is the display name of the
    // first row. The lambda reads whatever list holds at the moment of the call.
    const auto cell = [&](LONG f, LONG r) {
        Variant v;
        const LONG at[] = {f, r};
        EXPECT_EQ(list.Array()->Get(at, &v), S_OK);
        return Utf16ToUtf8(v.Str().View());
    };
    ASSERT_EQ(connection->GetStoredQueues(&list), S_OK);
    ASSERT_TRUE(list.Array());
    ASSERT_EQ(list.Array()->Dims(), 2u);
    // The first dimension always has the two fields, id and name; the second has one element for
    // each row found.
    EXPECT_EQ(list.Array()->Bounds()[0].cElements, 2u);
    ASSERT_EQ(list.Array()->Bounds()[1].cElements, 1u);
    EXPECT_EQ(cell(0, 0), "{0D6B0A8E-1F3B-4A51-9E0F-7C3A1D2B4E5F}");
    EXPECT_EQ(cell(1, 0), "Sales");
    ASSERT_EQ(connection->GetRecordableObjects(RecordableObjectType_User, &list), S_OK);
    ASSERT_EQ(list.Array()->Bounds()[1].cElements, 1u);
    EXPECT_EQ(cell(0, 0), "S-1-22-1-1001");
    EXPECT_EQ(cell(1, 0), "Ann");
    ASSERT_EQ(connection->GetRecordableObjects(RecordableObjectType_Line, &list), S_OK);
    // No lines is still a success: the array is there with zero rows, so a caller need not treat
    // it apart.
    EXPECT_EQ(list.Array()->Bounds()[1].cElements, 0u) << "no parties yet";
    // Ann holds the role, so this refusal is about the kind and not about her.
    EXPECT_EQ(connection->GetRecordableObjects(RecordableObjectType_Global, &list), E_INVALIDARG);
    EXPECT_EQ(connection->GetStoredQueues(nullptr), E_POINTER);
}

// Runs each case once on either backend. The lambda names the runs, so a failure shows which
// database it came from; the names may hold letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(Backends, SecurityStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql"; });

} // namespace
} // namespace KELvo::Ostrel::Tests
