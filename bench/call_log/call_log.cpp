// call_log [--quick] [--conversations N]
//
// Conversations written to the call log as the call logger writes them: the identities of
// both legs (lines and users of 50 internal phones, cached after their first use; one
// conversation in five has an external leg, whose line and user are asked of the database
// every time), then the system row and the user row, one statement each. Beside it, in the
// same run and on the same database, the raw reference: prepared statements doing the same
// database work with nothing around them (the look-ups of the external leg's line and user,
// the two conversation inserts, each taking its key in the statement as the writer's do),
// into tables of their own with the call log's indexes. Both run in alternating blocks so that load on the machine
// touches both alike.
//
// SQLite always; PostgreSQL on a throw-away cluster started for the run and stopped after
// it (a cluster that does not start fails the run). Prints per backend
//   RATIO call_log_<backend>=<writer rate / raw rate>     (goal: 0.7 or more)
// and ends with one line "call_log result: ...". --quick writes 20,000 conversations per
// side and backend; the default is 100,000.
#include "Components/Logging/CallLedger/LedgerWriter.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/TestPostgresDatabase.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KELvo::CallLedger;
namespace Db = Platform::Db;
using Clock = std::chrono::steady_clock;

constexpr int kPhones = 50;
constexpr int kBlock = 2000;

struct Phone {
    std::string line, address, user, name;
};

std::vector<Phone> Phones()
{
    std::vector<Phone> phones;
    for (int i = 0; i < kPhones; ++i) {
        const std::string n = std::to_string(100 + i);
        phones.push_back({"SIP/" + n, n, "S-1-22-1-" + std::to_string(5000 + i), "User " + n});
    }
    return phones;
}

double Start(int i)
{
    return 46000.0 + i / 86400.0;
}

// The writer's side of one block.
double WriterBlock(CLedgerWriter& writer, const std::vector<Phone>& phones, int from, int count)
{
    const auto t0 = Clock::now();
    for (int i = from; i < from + count; ++i) {
        const Phone& a = phones[static_cast<std::size_t>(i % kPhones)];
        const Phone& b = phones[static_cast<std::size_t>((i + 7) % kPhones)];
        const bool external = i % 5 == 0;
        std::int32_t l1, u1, l2, u2;
        {
            std::lock_guard lock(writer.Lock());
            l1 = writer.LineIdentity(a.line, a.address, 1);
            u1 = writer.UserIdentity(a.user, a.name, a.address, 1);
            if (external) {
                l2 = writer.LineIdentity("PSTN/1", "", 2);
                u2 = writer.UserIdentity("PSTN/1", "", "", 2);
            } else {
                l2 = writer.LineIdentity(b.line, b.address, 1);
                u2 = writer.UserIdentity(b.user, b.name, b.address, 1);
            }
        }
        SystemConversation s;
        s.callId = i;
        s.lineIdentity1 = l1;
        s.userIdentity1 = u1;
        s.lineIdentity2 = l2;
        s.userIdentity2 = u2;
        if (external) s.calledNumber2 = "5550100";
        s.type = 2;
        s.startTime = Start(i);
        s.bothConnectedTime = Start(i) + 2 / 86400.0;
        s.endTime = Start(i) + 60 / 86400.0;
        writer.WriteSystemConversation(s);
        writer.WriteUserConversation({2, l1, u1, 6, l2, u2, 2, s.startTime, s.endTime, s.bothConnectedTime});
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Raw {
    explicit Raw(const std::string& connectString)
        : db(connectString),
          findLine((Prepare(db), db.Prepare("SELECT DictKey FROM Tally2_Line WHERE LineID = ? AND LineDialAddress = ? "
                                            "AND LineType = ?"))),
          findUser(db.Prepare("SELECT DictKey FROM Tally2_User WHERE UserID = ? AND DispName = ? AND DialAddress = ?")),
          insertSystem(db.Prepare(
              "INSERT INTO Raw_Conversation (DictKey, CallHubID, LineKey1, UserKey1, TAPICalledIDNumber1, LineKey2, "
              "UserKey2, TAPICalledIDNumber2, ConvType, StartTime, EndTime, BothConnectedTime, DisconnectionCode) "
              "VALUES ((SELECT COALESCE(MAX(DictKey), 0) + 1 FROM Raw_Conversation), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
          insertUser(db.Prepare(
              "INSERT INTO Raw_Conversation2 (DictKey, ConvTypeFC1, LineKey1, UserKey1, ConvTypeFC2, LineKey2, "
              "UserKey2, ConvType, StartTime, EndTime, BothConnectedTime) VALUES ((SELECT COALESCE(MAX(DictKey), 0) "
              "+ 1 FROM Raw_Conversation2), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
    {
    }
    static void Prepare(Db::Connection& db)
    {
        db.Execute("CREATE TABLE IF NOT EXISTS Raw_Conversation (DictKey INTEGER NOT NULL PRIMARY KEY, CallHubID "
                   "INTEGER NOT NULL, LineKey1 INTEGER NOT NULL, UserKey1 INTEGER NOT NULL, TAPICalledIDNumber1 "
                   "VARCHAR(50), LineKey2 INTEGER NOT NULL, UserKey2 INTEGER NOT NULL, TAPICalledIDNumber2 VARCHAR(50), "
                   "ConvType INTEGER NOT NULL, StartTime DOUBLE PRECISION NOT NULL, BothConnectedTime DOUBLE "
                   "PRECISION, EndTime DOUBLE PRECISION NOT NULL, DisconnectionCode INTEGER NOT NULL)");
        db.Execute("CREATE TABLE IF NOT EXISTS Raw_Conversation2 (DictKey INTEGER NOT NULL PRIMARY KEY, ConvTypeFC1 "
                   "INTEGER NOT NULL, LineKey1 INTEGER NOT NULL, UserKey1 INTEGER NOT NULL, ConvTypeFC2 INTEGER NOT "
                   "NULL, LineKey2 INTEGER NOT NULL, UserKey2 INTEGER NOT NULL, ConvType INTEGER NOT NULL, StartTime "
                   "DOUBLE PRECISION NOT NULL, EndTime DOUBLE PRECISION NOT NULL, BothConnectedTime DOUBLE PRECISION)");
        // The call log's indexes, so both sides keep the same number of index entries.
        db.Execute("CREATE INDEX IF NOT EXISTS Raw_Conversation_StartTime ON Raw_Conversation (StartTime)");
        db.Execute("CREATE INDEX IF NOT EXISTS Raw_Conversation2_User1 ON Raw_Conversation2 (UserKey1)");
        db.Execute("CREATE INDEX IF NOT EXISTS Raw_Conversation2_User2 ON Raw_Conversation2 (UserKey2)");
    }
    Db::Connection db;
    Db::Command findLine;
    Db::Command findUser;
    Db::Command insertSystem;
    Db::Command insertUser;
};

// The raw side of one block: the keys of internal phones are known to it from the start,
// as the writer's caches know them.
double RawBlock(Raw& raw, const std::vector<std::pair<std::int32_t, std::int32_t>>& keys, int from, int count)
{
    const auto t0 = Clock::now();
    for (int i = from; i < from + count; ++i) {
        const auto [l1, u1] = keys[static_cast<std::size_t>(i % kPhones)];
        auto [l2, u2] = keys[static_cast<std::size_t>((i + 7) % kPhones)];
        const bool external = i % 5 == 0;
        Db::Value called;
        if (external) {
            l2 = raw.findLine.Query({"PSTN/1", "", 2})[0][0].AsInt32();
            u2 = raw.findUser.Query({"PSTN/1", "", ""})[0][0].AsInt32();
            called = "5550100";
        }
        const double start = Start(i), connected = start + 2 / 86400.0, end = start + 60 / 86400.0;
        raw.insertSystem.Execute({i, l1, u1, Db::Value(), l2, u2, called, 2, start, end, connected, 256});
        raw.insertUser.Execute({2, l1, u1, 6, l2, u2, 2, start, end, connected});
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Result {
    double writerRate = 0;
    double rawRate = 0;
};

Result Measure(const std::string& connectString, int conversations)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kCallLedgerKeyPath, key);
    key.SetString("ConnectString", connectString);
    CLedgerWriter writer("");
    writer.Load();
    if (writer.Lost()) throw std::runtime_error("the call log did not open");
    const std::vector<Phone> phones = Phones();
    // Every line and user is known before the clocks run, on both sides.
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    {
        std::lock_guard lock(writer.Lock());
        for (const Phone& p : phones)
            keys.emplace_back(writer.LineIdentity(p.line, p.address, 1), writer.UserIdentity(p.user, p.name, p.address, 1));
        writer.LineIdentity("PSTN/1", "", 2);
        writer.UserIdentity("PSTN/1", "", "", 2);
    }
    Raw raw(connectString);
    double writerSeconds = 0, rawSeconds = 0;
    for (int from = 0; from < conversations; from += kBlock) {
        const int count = std::min(kBlock, conversations - from);
        writerSeconds += WriterBlock(writer, phones, from, count);
        rawSeconds += RawBlock(raw, keys, from, count);
    }
    if (writer.Lost()) throw std::runtime_error("the writer lost the call log");
    return {conversations / writerSeconds, conversations / rawSeconds};
}

} // namespace

int main(int argc, char** argv)
{
    int conversations = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            conversations = 20000;
        } else if (std::strcmp(argv[i], "--conversations") == 0 && i + 1 < argc) {
            conversations = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: call_log [--quick] [--conversations N]\n");
            return 2;
        }
    }
    if (conversations <= 0) return 2;

    const Testing::BenchStateRoot stateRoot("kelvo-call-log");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        const Result sqlite = Measure("sqlite:" + (Platform::StateDir() / "calllog.db").string(), conversations);
        std::printf("RATIO call_log_sqlite=%.2f\n", sqlite.writerRate / sqlite.rawRate);

        Testing::StartPostgresCluster(cluster);
        started = true;
        setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
        Result postgresql;
        {
            Testing::TestPostgresDatabase database;
            postgresql = Measure(database.ConnectionString(), conversations);
        }
        std::printf("RATIO call_log_postgresql=%.2f\n", postgresql.writerRate / postgresql.rawRate);
        std::printf("call_log result: conversations=%d sqlite_writer_per_s=%.0f sqlite_raw_per_s=%.0f "
                    "call_log_sqlite=%.2f postgresql_writer_per_s=%.0f postgresql_raw_per_s=%.0f "
                    "call_log_postgresql=%.2f\n",
                    conversations, sqlite.writerRate, sqlite.rawRate, sqlite.writerRate / sqlite.rawRate,
                    postgresql.writerRate, postgresql.rawRate, postgresql.writerRate / postgresql.rawRate);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "call_log: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "call_log: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
