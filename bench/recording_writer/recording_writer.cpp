// recording_writer [--quick] [--records N]
//
// Call records with 2 to 5 parties each (the count cycling), handed to the recording
// database writer as conversations and written by its worker; beside it, in the same run,
// the same rows written straight through Platform/Db (SQLite: the record and its parties in
// one transaction) and by "pgbench -c 1 -M prepared" on a throw-away PostgreSQL cluster.
// Three rounds alternate the sides so that load on the machine touches both alike; the
// medians are compared. Prints
//   RATIO writer_vs_pgbench <x>          (goal: 0.5 or more)
//   RATIO writer_vs_direct_sqlite <x>    (goal: 0.7 or more)
// after one line "recording_writer result: ...". --quick writes 1,000 records per
// side and round; the default is 5,000.
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingWriter.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/RunProgram.h"
#include "Testing/TestPostgresDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Ostrel;
namespace Db = Platform::Db;
using Clock = std::chrono::steady_clock;

int Parties(int i) { return 2 + i % 4; }

ConversationRecord Conversation(int i)
{
    ConversationRecord c;
    c.hubNumber = i;
    for (int p = 0; p < Parties(i); ++p) {
        PartyRecord r;
        r.name = "Party " + std::to_string(p);
        r.number = std::to_string(100 + p);
        r.line = "SIP/" + std::to_string(100 + p);
        r.lineKind = p == 0 ? LineInternal : LineExternal;
        r.incoming = p != 0;
        r.callGuid = "{D0000000-0000-4000-8000-000000000001}";
        r.secondsConnected = 30;
        r.lastChange = 10;
        c.parties[p + 1] = r;
    }
    c.segments.push_back({"", 46374.5 + i / 86400.0, 30, 0, 5});
    return c;
}

void SetConnectString(const std::string& text)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key) != 0 ||
        key.SetString("ConnectString", text) != 0 || key.SetString("Path", (Platform::StateDir() / "rec").string()))
        throw std::runtime_error("cannot write the settings");
}

// Records per second through the writer.
double WriterRate(const std::string& connectString, int records)
{
    SetConnectString(connectString);
    CRecordingDbWriter writer;
    writer.StartWriter();
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) writer.StoreConversation(Conversation(i));
    while (OstrelCounters().Read(Counter::RecordsStored) < stored + records) {
        if (Clock::now() - start > std::chrono::minutes(5)) throw std::runtime_error("the writer did not finish");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return records / std::chrono::duration<double>(Clock::now() - start).count();
}

// Records per second written straight through Platform/Db, one transaction per record.
double DirectRate(const std::string& connectString, int records)
{
    Db::Connection db(connectString);
    InstallRecordingSchema(db);
    CRecordingProcedures p(db);
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        const ConversationRecord c = Conversation(i);
        Db::Transaction t(db);
        CallRecordRow row;
        row.orgName = "Party 0";
        row.orgNumber = "100";
        row.orgLine = "SIP/100";
        row.destName = "Party 1";
        row.destNumber = "101";
        row.destLine = "SIP/101";
        row.startTime = c.segments[0].start;
        row.direction = 1;
        row.duration = 30;
        const std::int32_t id = p.InsertCallRecord(row);
        for (int k = 0; k < Parties(i); ++k)
            p.InsertParty({id, std::nullopt, 0, 30000, "SIP/" + std::to_string(100 + k), std::to_string(100 + k),
                           k + 1, k != 0, k == 0 ? 0 : 1, "{D0000000-0000-4000-8000-000000000001}"});
        t.Commit();
    }
    return records / std::chrono::duration<double>(Clock::now() - start).count();
}

// Records per second by pgbench doing the same inserts with prepared statements.
double PgbenchRate(const std::filesystem::path& dir, const std::string& socketDir, const std::string& database,
                   int records)
{
    const std::filesystem::path script = dir / "record.sql";
    std::ofstream out(script);
    out << "\\set np random(2, 5)\n"
           "BEGIN;\n"
           "INSERT INTO RQ_CallRecord (pkId, OrgName, OrgNumber, OrgLine, DestName, DestNumber, DestLine, StartTime, "
           "Direction, Duration, MediaFileName, Comment, SessionID, fkFolder, MediaFileSize, QueueID) VALUES "
           "((SELECT COALESCE(MAX(pkId), 0) + 1 FROM RQ_CallRecord), 'Party 0', '100', 'SIP/100', 'Party 1', '101', "
           "'SIP/101', 46374.5, 1, 30, NULL, '', NULL, NULL, NULL, NULL) RETURNING pkId AS id \\gset\n";
    for (int k = 0; k < 5; ++k) {
        if (k >= 2) out << "\\if :np > " << k << "\n";
        out << "INSERT INTO RQ_Parties (fkCallRecord, fkUser, TimeOffsetInMs, Duration, Line, Number, PartyOrder, "
               "IsDestination, LineType, CallID) VALUES (:id, NULL, 0, 30000, 'SIP/"
            << 100 + k << "', '" << 100 + k << "', " << k + 1 << ", " << (k ? 1 : 0) << ", " << (k ? 1 : 0)
            << ", '{D0000000-0000-4000-8000-000000000001}');\n";
        if (k >= 2) out << "\\endif\n";
    }
    out << "END;\n";
    out.close();
    const Testing::ProgramRun run =
        Testing::RunProgram("pgbench", {"-n", "-c", "1", "-M", "prepared", "-t", std::to_string(records), "-f",
                                        script.string(), "-h", socketDir, "-U", "postgres", database},
                            {std::nullopt, 300000});
    if (run.exitCode != 0) throw std::runtime_error("pgbench failed: " + run.err + run.out);
    const std::size_t at = run.out.find("tps = ");
    if (at == std::string::npos) throw std::runtime_error("no tps in pgbench's output: " + run.out);
    return std::atof(run.out.c_str() + at + 6);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int records = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            records = 1000;
        } else if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: recording_writer [--quick] [--records N]\n");
            return 2;
        }
    }
    if (records <= 0) return 2;

    const Testing::BenchStateRoot stateRoot("kelvo-recording-writer");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        std::vector<double> writerSqlite, direct, writerPg, pgbench;
        Testing::StartPostgresCluster(cluster);
        started = true;
        setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
        const std::string socketDir = Testing::PostgresClusterSocketDirectory(cluster).string();
        for (int round = 0; round < 3; ++round) {
            const std::string file = (Platform::StateDir() / ("round" + std::to_string(round))).string();
            if (round % 2 == 0) {
                writerSqlite.push_back(WriterRate("sqlite:" + file + "-w.db", records));
                direct.push_back(DirectRate("sqlite:" + file + "-d.db", records));
            } else {
                direct.push_back(DirectRate("sqlite:" + file + "-d.db", records));
                writerSqlite.push_back(WriterRate("sqlite:" + file + "-w.db", records));
            }
            Testing::TestPostgresDatabase forWriter, forPgbench;
            {
                Db::Connection db(forPgbench.ConnectionString());
                InstallRecordingSchema(db);
            }
            const std::string pgDatabase = forPgbench.ConnectionString().substr(
                std::strlen("postgresql:///"), forPgbench.ConnectionString().find('?') - std::strlen("postgresql:///"));
            if (round % 2 == 0) {
                writerPg.push_back(WriterRate(forWriter.ConnectionString(), records));
                pgbench.push_back(PgbenchRate(stateRoot.Path(), socketDir, pgDatabase, records));
            } else {
                pgbench.push_back(PgbenchRate(stateRoot.Path(), socketDir, pgDatabase, records));
                writerPg.push_back(WriterRate(forWriter.ConnectionString(), records));
            }
        }
        const double ws = Median(writerSqlite), ds = Median(direct), wp = Median(writerPg), pb = Median(pgbench);
        std::printf("recording_writer result: records=%d writer_sqlite_per_s=%.0f direct_sqlite_per_s=%.0f "
                    "writer_postgresql_per_s=%.0f pgbench_per_s=%.0f writer_vs_pgbench=%.2f "
                    "writer_vs_direct_sqlite=%.2f\n",
                    records, ws, ds, wp, pb, wp / pb, ws / ds);
        // The two ratios come last: the bars read them there.
        std::printf("RATIO writer_vs_pgbench %.2f\n", wp / pb);
        std::printf("RATIO writer_vs_direct_sqlite %.2f\n", ws / ds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recording_writer: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "recording_writer: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
