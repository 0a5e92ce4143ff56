// The journal manager's caller checks, connections and events, and the user journal's
// reads, on both backends.
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"
#include "Components/Logging/Journal/UserJournal.h"
#include "Testing/ErrorText.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace KELvo::Journal::Tests {
namespace {

using CallLedger::Tests::Backend;
using CallLedger::Tests::BackendName;
using CallLedger::Tests::LedgerKey;
namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Platform::Security::Token;

constexpr char kUser[] = "S-1-22-1-4242";
constexpr char kOther[] = "S-1-22-1-4343";

class JournalTest : public CallLedger::Tests::LedgerTest {
protected:
    void SetUp() override
    {
        LedgerTest::SetUp();
        // A count left behind by another test would shorten first reads here; without the value
        // the default of 500 applies.
        UserJournalKey().DeleteValue("InitialCount");
    }
    static Reg::Key UserJournalKey()
    {
        Reg::Key key;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kUserJournalKeyPath, key), 0);
        return key;
    }
    // Only this source's events, in logged order, as eight hex digits: kEventRestored becomes
    // "00040604".
    std::vector<std::string> JournalEvents() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kJournalEventSource) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            out.push_back(id);
        }
        return out;
    }
    // A journal's Read finds its manager through CJournalMgr::Current, not through the one that
    // opened it. What a test does to this manager therefore shows in a read only because Current
    // answers the same object.
    static ComPtr<CJournalMgr> Manager() { return CJournalMgr::Make(); }
    // The journal of kUser, opened as kUser.
    static ComPtr<IJournalHandle> OpenAs(CJournalMgr* manager, const char* sid = kUser)
    {
        // User id 4242 corresponds to the last part of kUser's SID. The scope ends with this
        // function, so the reads that follow run with no caller set on the thread.
        const Token token = Token::ForIds(4242, 4242, {});
        Security::CPeerTokenScope scope(token);
        ComPtr<IJournalHandle> journal;
        EXPECT_EQ(manager->OpenJournal(Bstr(Platform::Utf8ToUtf16(sid)), journal.Put()), Platform::S_OK)
            << Testing::ErrorDescription();
        return journal;
    }
    // Conversations 1..n of kUser with kOther; even ones never connected; kOther has no
    // dial address.
    void Seed(const std::string& connectString, int n)
    {
        // With n = 0 the log still gets its schema, lines and users, so reading it succeeds with
        // no rows instead of failing.
        Db::Connection db(connectString);
        CallLedger::InstallCallLedgerSchema(db);
        CallLedger::CLedgerProcedures p(db);
        const std::int32_t l1 = p.InsertLine("SIP/4242", "4242", 1);
        const std::int32_t l2 = p.InsertLine("SIP/4343", "4343", 1);
        const std::int32_t u1 = p.InsertUser(kUser, "Ulla", "4242");
        // The display name is empty as well, so both DispName2 and DialAddress2 must arrive as
        // null.
        const std::int32_t u2 = p.InsertUser(kOther, "", "");
        for (int i = 1; i <= n; ++i) {
            // Day 46000.5 is noon on 9 December 2025, and 1 / 86400 is one second. Conversation 1
            // thus starts at 12:00:01, connects at 12:00:02 and ends at 12:00:11.
            const double start = 46000.5 + i / 86400.0;
            std::optional<double> connected;
            if (i % 2) connected = start + 1 / 86400.0;
            p.InsertConversation2({2, l1, u1, 6, l2, u2, 2, start, start + 10 / 86400.0, connected});
        }
    }
    // Returns the keys in record order, so comparing the list also checks the sorting. The buffer
    // handed back keeps its full capacity; records past the returned keys are unfilled. At
    // capacity 0 the data pointer may be null, which Read accepts.
    static std::vector<std::int32_t> Read(IJournalHandle* journal, std::int32_t capacity, std::int32_t lastKey,
                                          std::vector<JournalRecord>* records = nullptr)
    {
        std::vector<JournalRecord> buffer(static_cast<std::size_t>(std::max(capacity, 0)));
        std::int32_t count = -1;
        EXPECT_EQ(journal->Read(capacity, &count, buffer.data(), lastKey), Platform::S_OK)
            << Testing::ErrorDescription();
        std::vector<std::int32_t> keys;
        for (std::int32_t i = 0; i < count; ++i) keys.push_back(buffer[static_cast<std::size_t>(i)].DictKey);
        if (records) *records = std::move(buffer);
        return keys;
    }
};
KELVO_LEDGER_ON_BOTH_BACKENDS(JournalTest);

TEST_P(JournalTest, OpenJournalChecksTheCaller)
{
    ComPtr<CJournalMgr> manager = Manager();
    ComPtr<IJournalHandle> journal;
    // Both refusals come before the caller is looked up: no scope is set yet, but neither gives
    // the token assertion expected further down.
    EXPECT_EQ(manager->OpenJournal(Bstr(), journal.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(manager->OpenJournal(Bstr(u""), journal.Put()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - ::SysStringLen(bstrUser) > 0");
    // No caller on the thread, even for the process's own account.
    const std::string own = Token::OfProcess().User().ToString();
    EXPECT_EQ(manager->OpenJournal(Bstr(Platform::Utf8ToUtf16(own)), journal.Put()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - OpenThreadToken( GetCurrentThread(), TOKEN_QUERY, TRUE, &handle)");

    const Token token = Token::ForIds(4242, 4242, {});
    Security::CPeerTokenScope scope(token);
    // The first text is a valid SID of somebody else and fails the comparison. The other two are
    // no SIDs and fail at parsing, before a journal exists that could pass them to a ledger
    // procedure.
    const struct {
        const char* sid;
        const char* description;
    } refused[] = {
        {kOther, "Assertion failed - EqualSid(threadSID, userSID)"},
        {"S-1-22-1-42x", "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)"},
        {"S-1-22-1-4242' OR '1'='1", "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(manager->OpenJournal(Bstr(Platform::Utf8ToUtf16(c.sid)), journal.Put()), Platform::E_FAIL) << c.sid;
        EXPECT_EQ(Testing::ErrorDescription(), c.description) << c.sid;
        EXPECT_FALSE(journal);
    }
    ASSERT_EQ(manager->OpenJournal(Bstr(Platform::Utf8ToUtf16(kUser)), journal.Put()), Platform::S_OK);
    ComPtr<IUserJournal> bind;
    ASSERT_EQ(journal->QueryInterface(IID_IUserJournal, bind.PutVoid()), Platform::S_OK);
    // OpenJournal has already bound the user, so a client that asks the journal for IUserJournal
    // cannot turn it to another one.
    EXPECT_EQ(bind->SetUser(Bstr(u"S-1-22-1-4343")), Platform::E_FAIL) << "the user is fixed";
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !m_bstrUser");

    // A journal never bound reads nothing.
    ComPtr<CUserJournal> unbound = CUserJournal::Make();
    std::int32_t count = -1;
    JournalRecord record;
    // Capacity and buffer are valid here, so the missing user is the only reason to refuse. The
    // count going from -1 to 0 shows that it is written before that check.
    EXPECT_EQ(unbound->Read(1, &count, &record, 0), kJournalAssertion);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !!m_bstrUser");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(unbound->SetUser(Bstr()), Platform::E_INVALIDARG);
}

TEST_P(JournalTest, ReadsTheUsersConversations)
{
    Seed(connectString_, 6);
    ComPtr<CJournalMgr> manager = Manager();
    ComPtr<IJournalHandle> journal = OpenAs(manager.Get());
    ASSERT_TRUE(journal);

    std::vector<JournalRecord> records;
    EXPECT_EQ(Read(journal.Get(), 10, 0, &records), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    // Capacity below the row count: the lowest keys; paging after the largest key held.
    EXPECT_EQ(Read(journal.Get(), 4, 0), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // The key passed in is exclusive: after 4 the page starts at 5.
    EXPECT_EQ(Read(journal.Get(), 4, 4), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(Read(journal.Get(), 0, 0), std::vector<std::int32_t>{});

    const JournalRecord& connected = records[0];
    EXPECT_EQ(connected.ClientType, 2);
    EXPECT_EQ(connected.ConvType, 2);
    EXPECT_EQ(connected.ConnectedTime.year, 2025);
    // Conversation 1 connects at second 2 and ends at second 11.
    EXPECT_NE(connected.ConnectedTime.second, connected.EndTime.second);
    const JournalRecord& never = records[1];
    // A conversation that never connected arrives with its end time as its connected time, not
    // with zeros. Read converts the two dates separately, so the row from the ledger already
    // carries the value.
    EXPECT_EQ(std::memcmp(&never.ConnectedTime, &never.EndTime, sizeof(JournalTime)), 0);
    EXPECT_EQ(never.EndTime.year, 2025);
    EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(never.DispName1.View())), "Ulla");
    EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(never.LineID2.View())), "SIP/4343");
    EXPECT_TRUE(never.DispName2.IsNull()) << "empty texts arrive as null";
    EXPECT_TRUE(never.DialAddress2.IsNull());

    // InitialCount: the newest of them on a first read; 0 reads through the procedure.
    ASSERT_EQ(UserJournalKey().SetDword("InitialCount", 500), 0);
    EXPECT_EQ(Read(journal.Get(), 10, 0), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(UserJournalKey().SetDword("InitialCount", 3), 0);
    // The limit picks the newest rows, yet they still come in ascending key order. The journal
    // opened earlier sees the new setting at once.
    EXPECT_EQ(Read(journal.Get(), 10, 0), (std::vector<std::int32_t>{4, 5, 6}));
    // Two cuts apply in turn: InitialCount 3 selects 4, 5, 6, then capacity 2 keeps the lowest
    // two. Key 6 is left for a read after 5, so no conversation is skipped.
    EXPECT_EQ(Read(journal.Get(), 2, 0), (std::vector<std::int32_t>{4, 5}));
    ASSERT_EQ(UserJournalKey().SetDword("InitialCount", 0), 0);
    EXPECT_EQ(Read(journal.Get(), 10, 0), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));

    // A negative capacity writes nothing.
    std::int32_t count = -1;
    // User and buffer are valid, which leaves the capacity as the only cause of the error.
    EXPECT_EQ(journal->Read(-1, &count, records.data(), 0), Platform::E_INVALIDARG);
    EXPECT_EQ(count, 0);
}

TEST_P(JournalTest, DatabaseDownAtCreationIsReportedOnceAndItsReturnOnce)
{
    const std::string good = connectString_;
    // Set before the manager is made, so that its constructor is what meets the outage and logs
    // the first event.
    SetConnectString(UnreachableConnectString());
    ComPtr<CJournalMgr> manager = Manager();
    EXPECT_EQ(JournalEvents(), std::vector<std::string>{"80040603"});
    ComPtr<Platform::IUnknown> session;
    EXPECT_TRUE(Platform::FAILED(manager->GetSession(session.Put())));
    EXPECT_TRUE(Platform::FAILED(manager->GetSession(session.Put())));
    EXPECT_EQ(JournalEvents(), std::vector<std::string>{"80040603"}) << "one warning per outage";

    SetConnectString(good);
    // No OnDataChanged is needed here: a manager without a connection reads the connection string
    // again when asked for a session. The second call succeeds too but must not log another
    // return.
    EXPECT_EQ(manager->GetSession(session.Put()), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(manager->GetSession(session.Put()), Platform::S_OK);
    EXPECT_EQ(JournalEvents(), (std::vector<std::string>{"80040603", "00040604"}));
}

TEST_P(JournalTest, NoConnectionStringAnywhere)
{
    LedgerKey().DeleteValue("ConnectString");
    ComPtr<CJournalMgr> manager = Manager();
    // The missing string is logged first, then the failed connection, which is the only event when
    // a string exists but its database is unreachable.
    EXPECT_EQ(JournalEvents(), (std::vector<std::string>{"80040602", "80040603"}));
}

TEST_P(JournalTest, OnDataChangedRereadsTheConnectStringAndTheLedgersWins)
{
    // The configuration store names an empty log; the call log's own setting a full one.
    const std::string empty =
        GetParam() == Backend::Sqlite ? "sqlite:" + (Platform::StateDir() / "empty.db").string() : std::string();
    // Declared outside the branch so that the second PostgreSQL database lives until the test
    // ends; it stays null on SQLite.
    std::unique_ptr<Testing::TestPostgresDatabase> second;
    std::string other = empty;
    if (other.empty()) {
        second = std::make_unique<Testing::TestPostgresDatabase>();
        other = second->ConnectionString();
    }
    Seed(connectString_, 2);
    Seed(other, 0);
    Reg::Key configuration;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(CallLedger::kConfigurationKeyPath, configuration), 0);
    ASSERT_EQ(configuration.SetString("ConnectString", other), 0);

    ComPtr<CJournalMgr> manager = Manager();
    ComPtr<IJournalHandle> journal = OpenAs(manager.Get());
    // The keys tell which log was read: 1 and 2 come from the full one, no keys from the empty
    // one. Both settings are present at this point.
    EXPECT_EQ(Read(journal.Get(), 10, 0), (std::vector<std::int32_t>{1, 2}));
    LedgerKey().DeleteValue("ConnectString");
    // A manager with a working connection keeps it although the setting behind it is gone.
    EXPECT_EQ(Read(journal.Get(), 10, 0), (std::vector<std::int32_t>{1, 2})) << "until told";
    EXPECT_EQ(manager->OnDataChanged(0), Platform::S_OK);
    // The journal opened before the switch follows it, because each Read asks the manager for its
    // session again.
    EXPECT_EQ(Read(journal.Get(), 10, 0), std::vector<std::int32_t>{});
    // A value left here would still offer a connection string to a test that deletes only the
    // ledger's own, as NoConnectionStringAnywhere does.
    configuration.DeleteValue("ConnectString");
}

TEST_P(JournalTest, JournalsReadAtTheSameTimeOnPooledConnections)
{
    Seed(connectString_, 20);
    ComPtr<CJournalMgr> manager = Manager();
    std::vector<ComPtr<IJournalHandle>> journals;
    // Eight journals are twice the pool's four connections, so when all read at once some have to
    // wait for a connection to come back.
    for (int i = 0; i < 8; ++i) journals.push_back(OpenAs(manager.Get()));
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                std::vector<JournalRecord> records(30);
                std::int32_t count = 0;
                // The round serves as the last key: round 0 is a first read of all 20 rows, round
                // 3 pages after key 3 and expects 17. Capacity 30 is above 20, so no read is cut
                // short.
                const HRESULT hr = journals[static_cast<std::size_t>(i)]->Read(30, &count, records.data(), round);
                // Threads only count failures; the expectation is checked once, after all of them
                // have joined.
                if (hr != Platform::S_OK || count != 20 - round) ++wrong;
            }
        });
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Clients read these records by position, so the layout must not shift. Three 4-byte fields put
// ConnectedTime at 12, and its 16 bytes put EndTime at 28. The texts are checked by order only,
// since their exact offset depends on how a Bstr is aligned.
TEST(JournalRecordTest, KeepsItsFieldOrder)
{
    EXPECT_EQ(sizeof(JournalTime), 16u);
    EXPECT_EQ(offsetof(JournalRecord, DictKey), 0u);
    EXPECT_EQ(offsetof(JournalRecord, ClientType), 4u);
    EXPECT_EQ(offsetof(JournalRecord, ConvType), 8u);
    EXPECT_EQ(offsetof(JournalRecord, ConnectedTime), 12u);
    EXPECT_EQ(offsetof(JournalRecord, EndTime), 28u);
    EXPECT_LT(offsetof(JournalRecord, EndTime), offsetof(JournalRecord, DispName1));
    EXPECT_LT(offsetof(JournalRecord, DispName2), offsetof(JournalRecord, LineID2));
}

} // namespace
} // namespace KELvo::Journal::Tests
