// profile_store [Google Benchmark options]
//
// The user properties database's storage layer, as a property group uses it:
//   Write/<backend>       one value written in a transaction of its own and committed
//                         (the catalogue procedure, the value row, the commit);
//   Read/<backend>        one value read on a held session;
//   Batch/100/<backend>   100 values written in one transaction, as a batch does;
//   RawWrite/<backend>    the raw reference: one row written (inserted, or updated when its
//                         key is taken) in a transaction of its own, on a table of its own in
//                         the same database through the same driver and settings, with the
//                         same values and the same 20 keys as Write.
//   Paired/<backend>      Write and RawWrite turn about in one run, one transaction each,
//                         over nine rounds of 0.6 s (Testing/BenchPairs.h).
// The run ends with one line: the rates, and Write's rate as a share of RawWrite's per backend,
// the median of the pairs' ratios with the lowest and the highest.
// Values alternate between a number and a text of two chunks. The database lives under a
// temporary state root of the run's own. SQLite is always measured; PostgreSQL when the
// server programs are installed (a throw-away cluster is started for the run and stopped
// after it), otherwise the run says why it is left out.
#include <benchmark/benchmark.h>

#include "Components/ProfileStore/PropertyDatabase.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Testing/BenchPairs.h"
#include "Testing/BenchRates.h"
#include "Testing/BenchStateRoot.h"
#ifdef KELVO_BENCH_POSTGRESQL
#include "Testing/PostgresCluster.h"
#include "Testing/TestPostgresDatabase.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace KELvo::ProfileStore;
using Platform::Bstr;
using Platform::Variant;

// The database the benchmark running now measures; the database object is made afresh for
// each benchmark, so each reads it anew.
std::string g_connectString;

class BenchSettings final : public IPropertyDatabaseSettings {
public:
    static std::unique_ptr<IPropertyDatabaseSettings> Make() { return std::make_unique<BenchSettings>(); }
    void Open() override {}
    std::string ConnectString() override { return g_connectString; }
    std::int32_t SessionLimit() override { return 0; }
    void StartGuard() override {}
    void StopGuard() noexcept override {}
    void ReportConnectionError(Platform::HRESULT, const Bstr& description) noexcept override
    {
        std::fprintf(stderr, "connection failed: %s\n", description.Utf8().c_str());
    }
};

struct Store {
    std::string name;
    std::string connectString;
};

Variant ValueFor(std::int64_t i)
{
    if (i % 2 == 0)
        return Variant(static_cast<std::int32_t>(i));
    return Variant(Bstr(std::u16string(300, u'v')));
}

// One value written in a transaction of its own and committed, the key and value cycling.
class WriteLoop {
public:
    explicit WriteLoop(const Store& store) : named_(Name(store)) {}
    void operator()()
    {
        CDbTransaction t;
        Variant value = ValueFor(i_);
        db_->WriteProperty(t, u"Bench", u"Write", Bstr(u"p" + std::u16string(1, static_cast<char16_t>(u'a' + i_ % 20))),
                           value);
        t.Commit();
        ++i_;
    }

private:
    // The database object reads the connection string when it is made, which is next.
    static bool Name(const Store& store)
    {
        g_connectString = store.connectString;
        return true;
    }

    bool named_;
    CPropertyDatabaseRef db_;
    std::int64_t i_ = 0;
};

void Write(benchmark::State& state, const Store* store)
{
    WriteLoop write(*store);
    const Testing::BenchRateRecorder rate(state, "write_" + store->name);
    for (auto _ : state)
        write();
}

void Read(benchmark::State& state, const Store* store)
{
    g_connectString = store->connectString;
    CPropertyDatabaseRef db;
    {
        CDbTransaction t;
        Variant value = ValueFor(1);
        db->WriteProperty(t, u"Bench", u"Read", u"text", value);
        t.Commit();
    }
    for (auto _ : state) {
        CDbSessionHolder h;
        Variant out;
        db->ReadProperty(h, 0, u"Bench", u"Read", u"text", &out);
        benchmark::DoNotOptimize(out);
    }
}

void Batch(benchmark::State& state, const Store* store)
{
    g_connectString = store->connectString;
    CPropertyDatabaseRef db;
    for (auto _ : state) {
        CDbTransaction t;
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            Variant value = ValueFor(i);
            db->WriteProperty(t, u"Bench", u"Batch", Bstr(u"p" + Platform::Utf8ToUtf16(std::to_string(i))), value);
        }
        t.Commit();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The raw reference's transaction: one row inserted, or updated when its key is taken.
class RawLoop {
public:
    explicit RawLoop(const Store& store)
        : db_(store.connectString), write_(Prepared(db_)), text_(300, 'v')
    {
    }
    void operator()()
    {
        Platform::Db::Transaction t(db_);
        write_.Execute({"p" + std::string(1, static_cast<char>('a' + i_ % 20)), i_ % 2 == 0 ? std::to_string(i_) : text_});
        t.Commit();
        ++i_;
    }
    Platform::Db::Connection& Db() { return db_; }

private:
    static Platform::Db::Command Prepared(Platform::Db::Connection& db)
    {
        db.Execute("CREATE TABLE IF NOT EXISTS RawReference (Name VARCHAR(40) NOT NULL PRIMARY KEY, Value TEXT)");
        return db.Prepare("INSERT INTO RawReference (Name, Value) VALUES (?, ?) ON CONFLICT (Name) DO UPDATE SET "
                          "Value = excluded.Value");
    }

    Platform::Db::Connection db_;
    Platform::Db::Command write_;
    const std::string text_;
    std::int64_t i_ = 0;
};

void RawWrite(benchmark::State& state, const Store* store)
{
    RawLoop raw(*store);
    const Testing::BenchRateRecorder rate(state, "raw_" + store->name);
    for (auto _ : state)
        raw();
}

// Write against RawWrite in alternated pairs (Testing/BenchPairs.h): the ratio the
// result line gives.
void Paired(benchmark::State& state, const Store* store)
{
    WriteLoop write(*store);
    RawLoop raw(*store);
    for (auto _ : state)
        Testing::BenchPairs()["write_" + store->name + "_vs_raw"] = Testing::AlternatedPairs(write, raw);
}

// The result line: each rate measured, and Write's rate as a share of the raw one.
void PrintResult()
{
    const std::map<std::string, double>& rates = Testing::BenchRates();
    std::string line = "profile_store result:";
    char text[64];
    for (const auto& [name, rate] : rates) {
        std::snprintf(text, sizeof text, " %s_per_s=%.0f", name.c_str(), rate);
        line += text;
    }
    line += Testing::PairedRatioFields();
    std::printf("%s\n", line.c_str());
}

void Register(const Store* store)
{
    benchmark::RegisterBenchmark(("Write/" + store->name).c_str(), Write, store)->UseRealTime();
    benchmark::RegisterBenchmark(("Read/" + store->name).c_str(), Read, store)->UseRealTime();
    benchmark::RegisterBenchmark(("Batch/" + store->name).c_str(), Batch, store)->Arg(100)->UseRealTime();
    benchmark::RegisterBenchmark(("RawWrite/" + store->name).c_str(), RawWrite, store)->UseRealTime();
    benchmark::RegisterBenchmark(("Paired/" + store->name).c_str(), Paired, store)->Iterations(1)->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const Testing::BenchStateRoot stateRoot("kelvo-profile-store");
    SetPropertyDatabaseSettingsFactory(&BenchSettings::Make);
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        Store sqlite{"Sqlite", "sqlite:" + (Platform::StateDir() / "properties.db").string()};
        Register(&sqlite);

#ifdef KELVO_BENCH_POSTGRESQL
        const std::filesystem::path cluster = stateRoot.Path() / "postgres";
        std::unique_ptr<Testing::TestPostgresDatabase> database;
        Store postgresql{"Postgresql", {}};
        bool started = false;
        try {
            Testing::StartPostgresCluster(cluster);
            started = true;
            setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
            database = std::make_unique<Testing::TestPostgresDatabase>();
            postgresql.connectString = database->ConnectionString();
            Register(&postgresql);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "PostgreSQL left out: %s\n", e.what());
        }
#else
        std::fprintf(stderr, "PostgreSQL left out: built without the test cluster's support\n");
#endif
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        PrintResult();
#ifdef KELVO_BENCH_POSTGRESQL
        database.reset();
        if (started) Testing::StopPostgresCluster(cluster);
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_store: %s\n", e.what());
        rc = 1;
    }
    return rc;
}
