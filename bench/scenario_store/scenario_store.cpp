// scenario_store
//
// The scenario editor's storage as its root node uses it, on each backend:
//   load   a fresh storage connects (lists the scenarios of its kind) and loads every one of
//          500 scenarios of 20 connected actions (name, description, engine and visual
//          texts); goal: 2 s on SQLite, 4 s on PostgreSQL;
//   save   one changed scenario saved (its service's name and description, both texts in
//          one batch); goal: 50 ms, the median of 20 saves on SQLite.
// The stores live under a temporary state root of the run's own; PostgreSQL is measured when
// the server programs are installed (a throw-away cluster is started for the run and stopped
// after it), otherwise the run says why it is left out. The last line:
//   scenario_store result: scenarios=500 load_sqlite_s=… load_postgresql_s=… save_ms=…
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/ScenarioEditor/Model/VisualData.h"
#include "Platform/Com/Variant.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/ScenarioStoresFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo::ScenarioEditor;
using Clock = std::chrono::steady_clock;

constexpr int kScenarios = 500;
constexpr int kActions = 20;

void Check(Platform::HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) throw std::runtime_error(std::string(what) + " failed");
}

// A chain of actions, each with a prompt, a timeout and two transitions: the next action and
// a shared last one, with the user texts and relations the editor keeps for them.
void MakeTexts(int scenario, std::u16string& engine, std::u16string& visual)
{
    ActionTable table;
    VisualCollections collections;
    table.SetScenarioName(u"Scenario " + std::u16string(1, u'0' + scenario % 10));
    for (int i = 1; i <= kActions; ++i) {
        ActionRecord record;
        record.classId = u"{FA844FEB-E1FF-4240-A5DB-A857C4B2F788}";
        record.serviceBlockUrl = u"KELvo.ServiceBlock.TAPI.Menu.1";
        record.data.emplace_back(u"Prompt", std::u16string_view(u"mr:Greetings/Welcome"));
        record.data.emplace_back(u"Timeout", std::int32_t{5000 + i});
        record.transitions = {i < kActions ? i + 1 : -1, kActions};
        table.Add(record);
        collections.actionTexts[{i, -1}] = {u"Menu step", u"asks the caller for a key"};
        collections.actionTexts[{i, 0}] = {u"Next", u""};
        if (i > 1) collections.relations[i] = {0, i - 1};
    }
    table.SetFirstActionId(1);
    engine = EngineTextOf(table);
    visual = BuildVisualData(collections);
}

void RemoveBaseAttendant(ScenarioServiceStore& services)
{
    KELvo::ICtkConnection* toolkit = services.Toolkit();
    Platform::ComPtr<KELvo::IEnumCtkService> all;
    Check(toolkit->EnumerateServices(all.Put()), "EnumerateServices");
    for (;;) {
        Platform::ComPtr<KELvo::ICtkService> service;
        std::uint32_t fetched = 0;
        if (all->Next(1, service.Put(), &fetched) != Platform::S_OK || !fetched) break;
        Platform::ComPtr<KELvo::ICtkServiceType> type;
        Platform::Bstr typeId;
        Check(service->get_Type(type.Put()), "Type");
        Check(type->get_Guid(&typeId), "Guid");
        if (typeId.View() != std::u16string_view(kSystemAttendantTypeId)) continue;
        Platform::ComPtr<KELvo::ICtkServices> services;
        Check(toolkit->get_Services(services.Put()), "Services");
        Check(toolkit->LockUpdate(60000), "LockUpdate");
        Check(services->Remove(Platform::Variant(static_cast<Platform::IDispatch*>(service.Get()))), "Remove");
        Check(toolkit->CommitTransaction(), "CommitTransaction");
        return;
    }
}

struct Figures {
    double loadSeconds = -1;
    double saveMs = -1;
};

Figures Measure(Platform::Db::Backend backend, const char* name)
{
    Testing::ScenarioStoresFixture stores(backend);
    {
        ScenarioServiceStore services;
        services.Connect();
        RemoveBaseAttendant(services);
    }
    ScenarioStorage maker;
    Check(maker.Connect(u"SystemAttendant"), "Connect");
    for (int i = 0; i < kScenarios; ++i) {
        std::u16string id, engine, visual;
        Check(maker.Create(&id, u"Scenario", u"SystemAttendant"), "Create");
        MakeTexts(i, engine, visual);
        Check(maker.Save(id, u"Scenario", u"made for the benchmark", engine, visual), "Save");
    }

    Figures figures;
    const auto start = Clock::now();
    ScenarioStorage storage;
    Check(storage.Connect(u"SystemAttendant"), "Connect");
    std::size_t loaded = 0;
    for (const std::u16string& id : storage.Ids()) {
        std::u16string scenarioName, description, engine, visual;
        Check(storage.Load(id, &scenarioName, &description, &engine, &visual), "Load");
        ActionTable table;
        LoadEngineText(table, engine);
        VisualCollections collections;
        ReadVisualData(visual, collections);
        loaded += table.Records().size() == kActions ? 1 : 0;
    }
    figures.loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (loaded != kScenarios) throw std::runtime_error("not every scenario loaded whole");

    std::vector<double> saves;
    const std::u16string id = storage.Ids().front();
    for (int round = 0; round < 20; ++round) {
        std::u16string engine, visual;
        MakeTexts(round, engine, visual);
        const auto begin = Clock::now();
        Check(storage.Save(id, u"Changed " + std::u16string(1, u'a' + round), u"changed", engine, visual), "Save");
        saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::sort(saves.begin(), saves.end());
    figures.saveMs = saves[saves.size() / 2];
    std::printf("%s: %d scenarios listed and loaded in %.3f s; one saved in %.2f ms (median of 20)\n", name,
                kScenarios, figures.loadSeconds, figures.saveMs);
    return figures;
}

} // namespace

int main()
{
    const Testing::BenchStateRoot stateRoot("kelvo-scenario-store");
    int rc = 0;
    try {
        const Figures sqlite = Measure(Platform::Db::Backend::Sqlite, "SQLite");
        Figures postgresql;
        const std::filesystem::path cluster = stateRoot.Path() / "postgres";
        bool started = false;
        try {
            Testing::StartPostgresCluster(cluster);
            started = true;
            setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
            postgresql = Measure(Platform::Db::Backend::Postgresql, "PostgreSQL");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "PostgreSQL left out: %s\n", e.what());
        }
        if (started) Testing::StopPostgresCluster(cluster);
        std::printf("scenario_store result: scenarios=%d load_sqlite_s=%.3f load_postgresql_s=%.3f save_ms=%.2f\n",
                    kScenarios, sqlite.loadSeconds, postgresql.loadSeconds, sqlite.saveMs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenario_store: %s\n", e.what());
        rc = 1;
    }
    return rc;
}
