// config_store [Google Benchmark options]
//
// The configuration store through the SettingsStore module, as a client of the provider:
//   SnapshotRead/<backend>   a new session and the first read of an object in it: the
//                            connection's kept registration checked against the sequence
//                            (a new one only after a commit) and one version read;
//   Commit/<n>/<backend>     one property changed on each of n objects and committed: the
//                            commit mutex, the session's end and the n version inserts
//                            under one stamp, with the next session's registration in the
//                            same transaction (no subscriber is advised); then the next
//                            session's begin (one read of the sequence) and the n reads;
//   RawCommit/<backend>      the raw reference: a one-row transaction (BEGIN, one INSERT,
//                            COMMIT; BEGIN IMMEDIATE on SQLite) on a table of its own in the
//                            same database, through the same driver and settings (SQLite in
//                            WAL mode with its default synchronous level; the driver sends
//                            BEGIN to the PostgreSQL server with the INSERT).
// PostgreSQL is measured on two throw-away clusters: "Postgresql" with fsync off, as the
// tests run it, and "PostgresqlFsync" with the server's default flush to disk at each commit.
//   Paired/<backend>         Commit/1 and RawCommit turn about in one run, one transaction
//                            each, over nine rounds of 0.6 s (Testing/BenchPairs.h).
// The run ends with one line: the reads per second, the one-object commits per second, the
// raw transactions per second and each commit's ratio to raw, per backend: for one-object
// commits the median of the pairs' ratios with the lowest and the highest; and SQLite's
// synchronous level, the same for the store and the raw loop.
// The store lives under a temporary state root of its own. SQLite is always measured;
// PostgreSQL when the server programs are installed (a throw-away cluster is started for
// the run and stopped after it), otherwise the run says why it is left out.
#include <benchmark/benchmark.h>

#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Db/Db.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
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
#include <vector>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

constexpr int kObjects = 100; // objects made for the commits to change

using Testing::BenchRateRecorder;
using Testing::BenchRates;

// SQLite's synchronous level on the raw loop's connection, as the driver opens every
// connection the store makes too; -1 until read.
std::int64_t g_sqliteSynchronous = -1;

// One store on one backend, with its objects made.
struct Store {
    std::string name;
    std::string connectString;
};

void Check(Platform::HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) throw std::runtime_error(std::string(what) + " failed");
}

// Points the machine's setting at the store, as the installer does; a connection reads it
// when it is made.
void UseStore(const Store& store)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(ConfigStore::kConfigurationKeyPath, key) != 0 ||
        key.SetString(ConfigStore::kConnectStringValueName, store.connectString) != 0)
        throw std::runtime_error("the ConnectString setting cannot be written");
}

ComPtr<IConfigConnection> Connect(const Store& store)
{
    UseStore(store);
    ComPtr<IConfiguration> provider;
    Check(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                     provider.PutVoid()),
          "creating the provider");
    ComPtr<IConfigConnection> connection;
    Check(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"config_store"), connection.Put()), "connecting");
    return connection;
}

// The schema, the root and kObjects objects under it, named Item0..Item99.
void Prepare(const Store& store)
{
    ConfigStore::InstallStoreSchema(store.connectString);
    ConfigStore::CStoreDatabase db(store.connectString, true, nullptr);
    const ConfigStore::VersionRow root{std::u16string(ConfigStore::kRootIdentity), u""};
    db.CommitVersions(db.RegisterSession(u"config_store"), {&root, 1});
    ComPtr<IConfigConnection> c = Connect(store);
    ComPtr<IConfigObject> rootObject;
    Check(c->get_RootObject(rootObject.Put()), "reading the root");
    for (int i = 0; i < kObjects; ++i) {
        ComPtr<IConfigObject> made;
        Check(rootObject->CreateObject(Bstr::FromUtf8("Item" + std::to_string(i)), Bstr(u"Item"), Bstr(), made.Put()),
              "making an object");
        Check(made->put_Property(Bstr(u"Name"), Variant(u"An object of the benchmark")), "writing a property");
    }
    Check(c->CommitTransaction(), "committing the objects");
}

std::vector<ComPtr<IConfigObject>> Items(IConfigConnection* c, int count)
{
    ComPtr<IConfigObject> root;
    Check(c->get_RootObject(root.Put()), "reading the root");
    std::vector<ComPtr<IConfigObject>> items;
    for (int i = 0; i < count; ++i) {
        Variant v;
        Check(root->get_Property(Bstr::FromUtf8("Item" + std::to_string(i)), &v), "reading a reference");
        ComPtr<IConfigObject> item;
        Check(v.Dispatch()->QueryInterface(IID_IConfigObject, item.PutVoid()), "asking for the object");
        items.push_back(item);
    }
    return items;
}

void SnapshotRead(benchmark::State& state, const Store* store)
{
    ComPtr<IConfigConnection> c = Connect(*store);
    ComPtr<IConfigObject> item = Items(c.Get(), 1).front();
    const BenchRateRecorder rate(state, "read_" + store->name);
    for (auto _ : state) {
        Check(c->RollbackTransaction(), "ending the session");
        Variant v;
        Check(item->get_Property(Bstr(u"Name"), &v), "reading");
        benchmark::DoNotOptimize(v);
    }
}

// One property changed on each of the objects and committed.
class CommitLoop {
public:
    CommitLoop(const Store& store, int count) : connection_(Connect(store)), items_(Items(connection_.Get(), count)) {}
    void operator()()
    {
        ++round_;
        for (const auto& item : items_)
            Check(item->put_Property(Bstr(u"Round"), Variant(round_)), "writing");
        Check(connection_->CommitTransaction(), "committing");
    }

private:
    ComPtr<IConfigConnection> connection_;
    std::vector<ComPtr<IConfigObject>> items_;
    std::int32_t round_ = 0;
};

void Commit(benchmark::State& state, const Store* store)
{
    const int count = static_cast<int>(state.range(0));
    CommitLoop commit(*store, count);
    const BenchRateRecorder rate(state, "commit" + std::to_string(count) + "_" + store->name);
    for (auto _ : state)
        commit();
    state.SetItemsProcessed(state.iterations() * count);
}

// The raw reference's transaction: one row inserted.
class RawLoop {
public:
    explicit RawLoop(const Store& store) : db_(store.connectString), insert_(Prepared(db_))
    {
        next_ = static_cast<std::int32_t>(db_.Query("SELECT COALESCE(MAX(ID), 0) FROM RawReference")[0][0].AsInt64());
    }
    void operator()()
    {
        Platform::Db::Transaction t(db_);
        insert_.Execute({++next_, std::string("^<Round^=i1^>")});
        t.Commit();
    }
    Platform::Db::Connection& Db() { return db_; }

private:
    static Platform::Db::Command Prepared(Platform::Db::Connection& db)
    {
        db.Execute("CREATE TABLE IF NOT EXISTS RawReference (ID INTEGER NOT NULL PRIMARY KEY, Props TEXT)");
        return db.Prepare("INSERT INTO RawReference (ID, Props) VALUES (?, ?)");
    }

    Platform::Db::Connection db_;
    Platform::Db::Command insert_;
    std::int32_t next_ = 0;
};

void RawCommit(benchmark::State& state, const Store* store)
{
    RawLoop raw(*store);
    const BenchRateRecorder rate(state, "raw_" + store->name);
    for (auto _ : state)
        raw();
}

// One-object commits against the raw transaction in alternated pairs (Testing/BenchPairs.h),
// on one connection each for the whole run: the ratio the result line gives for them.
void Paired(benchmark::State& state, const Store* store)
{
    CommitLoop commit(*store, 1);
    RawLoop raw(*store);
    if (raw.Db().GetBackend() == Platform::Db::Backend::Sqlite)
        g_sqliteSynchronous = raw.Db().Query("PRAGMA synchronous")[0][0].AsInt64();
    for (auto _ : state)
        Testing::BenchPairs()["commit1_" + store->name + "_vs_raw"] = Testing::AlternatedPairs(commit, raw);
}

void Register(const Store* store)
{
    benchmark::RegisterBenchmark(("SnapshotRead/" + store->name).c_str(), SnapshotRead, store)->UseRealTime();
    benchmark::RegisterBenchmark(("Commit/" + store->name).c_str(), Commit, store)->Arg(1)->Arg(100)->UseRealTime();
    benchmark::RegisterBenchmark(("RawCommit/" + store->name).c_str(), RawCommit, store)->UseRealTime();
    benchmark::RegisterBenchmark(("Paired/" + store->name).c_str(), Paired, store)->Iterations(1)->UseRealTime();
}

// The result line: each rate measured, and each commit's rate as a share of the raw one.
void PrintResult()
{
    std::string line = "config_store result:";
    char text[64];
    const std::map<std::string, double>& rates = BenchRates();
    for (const auto& [name, rate] : rates) {
        std::snprintf(text, sizeof text, " %s_per_s=%.0f", name.c_str(), rate);
        line += text;
    }
    for (const char* backend : {"Sqlite", "Postgresql", "PostgresqlFsync"}) {
        const auto raw = rates.find(std::string("raw_") + backend);
        if (raw == rates.end()) continue;
        const auto found = rates.find("commit100_" + std::string(backend));
        if (found == rates.end()) continue;
        // A 100-object commit is one transaction, as a raw one is.
        std::snprintf(text, sizeof text, " commit100_%s_vs_raw=%.2f", backend, found->second / raw->second);
        line += text;
    }
    line += Testing::PairedRatioFields();
    if (g_sqliteSynchronous >= 0) {
        std::snprintf(text, sizeof text, " sqlite_synchronous=%lld", static_cast<long long>(g_sqliteSynchronous));
        line += text;
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // A state root of the run's own: the settings, the module's registration and the
    // SQLite file live there.
    const Testing::BenchStateRoot stateRoot("kelvo-config-store");
    int rc = 0;
    try {
        // The class keys are written before the event source, whose registrar a bench
        // machine need not have.
        Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE);
        std::filesystem::create_directories(Platform::StateDir());
        Store sqlite{"Sqlite", "sqlite:" + (Platform::StateDir() / "config.db").string()};
        Prepare(sqlite);
        Register(&sqlite);

#ifdef KELVO_BENCH_POSTGRESQL
        // One cluster without and one with the flush to disk; each database is made while
        // the setting names its cluster.
        struct Cluster {
            const char* name = nullptr;
            bool durable = false;
            std::filesystem::path path;
            bool started = false;
            std::unique_ptr<Testing::TestPostgresDatabase> database;
            Store store;
        };
        Cluster clusters[2];
        clusters[0].name = "Postgresql";
        clusters[0].path = stateRoot.Path() / "postgres";
        clusters[1].name = "PostgresqlFsync";
        clusters[1].durable = true;
        clusters[1].path = stateRoot.Path() / "postgres-fsync";
        for (Cluster& cluster : clusters) {
            try {
                Testing::StartPostgresCluster(cluster.path, cluster.durable);
                cluster.started = true;
                setenv("KELVO_TEST_POSTGRES", cluster.path.c_str(), 1);
                cluster.database = std::make_unique<Testing::TestPostgresDatabase>();
                cluster.store = Store{cluster.name, cluster.database->ConnectionString()};
                Prepare(cluster.store);
                Register(&cluster.store);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s left out: %s\n", cluster.name, e.what());
            }
        }
#else
        std::fprintf(stderr, "PostgreSQL left out: built without the test cluster's support\n");
#endif
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        PrintResult();
#ifdef KELVO_BENCH_POSTGRESQL
        for (Cluster& cluster : clusters) {
            cluster.database.reset();
            if (cluster.started) Testing::StopPostgresCluster(cluster.path);
        }
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "config_store: %s\n", e.what());
        rc = 1;
    }
    return rc;
}
