// locator [--users=N,N,...] [Google Benchmark options]
//
// The user locator's index over configurations of thousands of users, lines and terminals,
// at several sizes (by default 1000, 2000, 5000 and 10000 users), each seeded afresh:
//   seeding                    the configuration made through the toolkit, timed;
//   building                   the index filled afresh from the store: the toolkit's
//                              enumerations and every record loaded (BuildLocatorIndex),
//                              the best of three runs;
// and, per size, how the time per user grows per doubling of the size
// (((t2/n2)/(t1/n1))^(1/log2(n2/n1)); 1 is linear, 2 the square), in wall-clock time and in
// the process's CPU time (which a busy machine disturbs far less). On the largest configuration, with Google Benchmark:
//   Lookup/UserById            a user by its user id;
//   Lookup/UserByLogonName     a user by its logon name;
//   Lookup/LineByNumber        a line by its dialable number;
//   Lookup/OwnerByNumber       the owner of a line, by the line's number;
//   Lookup/TerminalByNumber    a terminal by its dialable number.
// Each lookup takes the locator's lock and hands out a record, as ILocationManager does. The
// keys are every key of the index in a shuffled order, so no run reads one record hot.
//
// Each store (SQLite, under a temporary state root of the run's own) is seeded through the
// configuration toolkit, as the toolkit's user tests seed theirs: the base configuration, the
// services a user's profile needs, and the users imported from a fake user directory (with
// the fakes of the user properties database and the user manager), each logged on at a
// terminal of its own, and as many internal lines besides.
#include <benchmark/benchmark.h>

#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Locus/LocatorLoader.h"
#include "Components/Locus/LocatorLookups.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/ToolkitFakes/SeededToolkit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

namespace {

using namespace KELvo;
using namespace KELvo::Locus;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// The configuration's sizes, in users: each user is logged on at a terminal of its own and
// brings its proxy and stub lines, and there are as many internal lines as users, so the
// index holds some five records per user.
constexpr int kDefaultUsers[] = {1000, 2000, 5000, 10000};

// The CPU time of the whole process (the store's threads included): on a busy machine the
// wall-clock times mostly measure the wait for a core, so the growth is judged on this too.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Testing::SeededToolkit* g_store = nullptr;
std::shared_ptr<LocatorIndex> g_index; // built once, for the lookups

struct Keys {
    std::vector<Bstr> userIds, logonNames, lineNumbers, terminalNumbers;
    std::vector<Bstr> ownedLineNumbers; // lines whose owner is a user of the index
};
Keys g_keys;

// Every key of the index, shuffled with a fixed seed so runs compare.
Keys KeysOf(const LocatorIndex& index)
{
    Keys keys;
    {
        std::lock_guard<std::recursive_mutex> lock(LocatorLock());
        index.ForEachUser([&](const Platform::GUID&, const CLmUser& user) {
            const LmUserFields fields = user.Fields();
            keys.userIds.push_back(fields.info.strUserId);
            if (!fields.info.strLogonName.IsNull()) keys.logonNames.push_back(fields.info.strLogonName);
        });
        index.ForEachLine([&](const Platform::GUID&, const CLmLine& line) {
            const LmLineFields fields = line.Fields();
            if (fields.info.strDialableNumber.Length() == 0) return;
            keys.lineNumbers.push_back(fields.info.strDialableNumber);
            if (index.FindUserById(fields.info.strCurrentOwner))
                keys.ownedLineNumbers.push_back(fields.info.strDialableNumber);
        });
        index.ForEachTerminal([&](const Platform::GUID&, const CLmTerminal& terminal) {
            keys.terminalNumbers.push_back(terminal.Fields().info.strDialableNumber);
        });
    }
    std::mt19937 random(34);
    for (auto* list :
         {&keys.userIds, &keys.logonNames, &keys.lineNumbers, &keys.terminalNumbers, &keys.ownedLineNumbers})
        std::shuffle(list->begin(), list->end(), random);
    return keys;
}

std::size_t Records(const LocatorIndex& index)
{
    std::lock_guard<std::recursive_mutex> lock(LocatorLock());
    std::size_t records = 0;
    auto count = [&](const Platform::GUID&, const auto&) { ++records; };
    index.ForEachUser(count);
    index.ForEachLine(count);
    index.ForEachTerminal(count);
    return records;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One size's figures.
struct SizeRun {
    int users = 0;
    std::size_t records = 0;
    double seedSeconds = 0;
    double buildSeconds = 0;
    double seedCpuSeconds = 0;
    double buildCpuSeconds = 0;
};

// How the time per user grows per doubling of the size between two runs: a time that
// doubles with the size grows by 1, one that grows with its square by 2.
double GrowthPerDoubling(double t1, double t2, int n1, int n2)
{
    const double ratio = static_cast<double>(n2) / n1;
    return std::pow(t2 / t1 / ratio, 1.0 / std::log2(ratio));
}

// The sizes of --users=N,N,... (removed from the arguments), else the default ones.
std::vector<int> SizesFrom(int& argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.starts_with("--users=")) continue;
        std::string rest = arg.substr(8);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const int n = std::atoi(rest.substr(0, comma).c_str());
            if (n <= 0) throw std::runtime_error("--users takes positive counts separated by commas");
            sizes.push_back(n);
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }
    if (sizes.empty()) sizes.assign(std::begin(kDefaultUsers), std::end(kDefaultUsers));
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

template <class Interface>
void Lookup(benchmark::State& state, HRESULT (LocatorLookups::*find)(const Bstr&, Interface**),
            const std::vector<Bstr>* keys)
{
    if (keys->empty()) {
        state.SkipWithError("the index has no such keys");
        return;
    }
    LocatorLookups lookups(*g_index);
    std::size_t next = 0;
    for (auto _ : state) {
        Interface* found = nullptr;
        if ((lookups.*find)((*keys)[next], &found) != Platform::S_OK || !found) {
            state.SkipWithError(("nothing found for " + (*keys)[next].Utf8()).c_str());
            break;
        }
        found->Release();
        if (++next == keys->size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["keys"] = static_cast<double>(keys->size());
}

void Register()
{
    benchmark::RegisterBenchmark("Lookup/UserById", Lookup<ILmUserInfo>, &LocatorLookups::UserInfo, &g_keys.userIds);
    benchmark::RegisterBenchmark("Lookup/UserByLogonName", Lookup<ILmUserInfo>, &LocatorLookups::UserInfoByLogonName,
                                 &g_keys.logonNames);
    benchmark::RegisterBenchmark("Lookup/LineByNumber", Lookup<ILmLineInfo>, &LocatorLookups::LineInfoByNumber,
                                 &g_keys.lineNumbers);
    benchmark::RegisterBenchmark("Lookup/OwnerByNumber", Lookup<ILmUserInfo>, &LocatorLookups::OwnerInfoByNumber,
                                 &g_keys.ownedLineNumbers);
    benchmark::RegisterBenchmark("Lookup/TerminalByNumber", Lookup<ILmTerminalInfo>,
                                 &LocatorLookups::TerminalInfoByNumber, &g_keys.terminalNumbers);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    try {
        sizes = SizesFrom(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "locator: %s\n", e.what());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const Testing::BenchStateRoot stateRoot("kelvo-locator");
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        // The class keys are written before the event sources, whose registrar a bench
        // machine need not have: a failure there leaves the classes usable. The locator
        // creates the toolkit by class id.
        Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE);
        Platform::RegisterModule(KELVO_SETTINGS_KIT_MODULE);
        std::vector<SizeRun> runs;
        std::unique_ptr<Testing::SeededToolkit> store;
        for (const int users : sizes) {
            g_store = nullptr;
            store.reset();
            Testing::InstallToolkitStore("sqlite:" + (Platform::StateDir() / ("config-" + std::to_string(users) + ".db")).string(),
                                         u"locator");
            store = std::make_unique<Testing::SeededToolkit>();
            SizeRun run{users};
            const auto seeding = std::chrono::steady_clock::now();
            const double seedingCpu = CpuSeconds();
            Testing::SeedToolkit(*store, KELVO_BASE_CONFIGURATION, users, users);
            run.seedSeconds = SecondsSince(seeding);
            run.seedCpuSeconds = CpuSeconds() - seedingCpu;
            for (int round = 0; round < 3; ++round) {
                auto index = LocatorIndex::Create();
                const auto building = std::chrono::steady_clock::now();
                const double buildingCpu = CpuSeconds();
                BuildLocatorIndex(index, store->provider.Get());
                const double seconds = SecondsSince(building);
                const double cpu = CpuSeconds() - buildingCpu;
                run.buildSeconds = round == 0 ? seconds : std::min(run.buildSeconds, seconds);
                run.buildCpuSeconds = round == 0 ? cpu : std::min(run.buildCpuSeconds, cpu);
                run.records = Records(*index);
            }
            std::fprintf(stderr, "%d users: %zu records, seeded in %.2f s (CPU %.2f s), index built in %.3f s (CPU %.3f s)",
                         users, run.records, run.seedSeconds, run.seedCpuSeconds, run.buildSeconds,
                         run.buildCpuSeconds);
            if (!runs.empty()) {
                const SizeRun& prior = runs.back();
                std::fprintf(stderr,
                             "; growth per doubling from %d users: seeding %.2f (CPU %.2f), building %.2f (CPU %.2f)",
                             prior.users, GrowthPerDoubling(prior.seedSeconds, run.seedSeconds, prior.users, users),
                             GrowthPerDoubling(prior.seedCpuSeconds, run.seedCpuSeconds, prior.users, users),
                             GrowthPerDoubling(prior.buildSeconds, run.buildSeconds, prior.users, users),
                             GrowthPerDoubling(prior.buildCpuSeconds, run.buildCpuSeconds, prior.users, users));
            }
            std::fprintf(stderr, "\n");
            runs.push_back(run);
        }
        // The lookups run over the largest configuration.
        g_store = store.get();
        g_index = LocatorIndex::Create();
        BuildLocatorIndex(g_index, store->provider.Get());
        g_keys = KeysOf(*g_index);
        std::fprintf(stderr, "index: %zu users, %zu numbered lines (%zu owned by a user), %zu terminals\n",
                     g_keys.userIds.size(), g_keys.lineNumbers.size(), g_keys.ownedLineNumbers.size(),
                     g_keys.terminalNumbers.size());
        Register();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_index.reset();
        g_store = nullptr;
        store.reset();

        // One line: each size's figures, and the largest growth per doubling between
        // neighbouring sizes.
        std::string users, records, seed, build, seedCpu, buildCpu;
        double seedGrowth = 0, buildGrowth = 0, seedCpuGrowth = 0, buildCpuGrowth = 0;
        char number[32];
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const char* sep = i ? "/" : "";
            users += sep + std::to_string(runs[i].users);
            records += sep + std::to_string(runs[i].records);
            std::snprintf(number, sizeof number, "%s%.2f", sep, runs[i].seedSeconds);
            seed += number;
            std::snprintf(number, sizeof number, "%s%.3f", sep, runs[i].buildSeconds);
            build += number;
            std::snprintf(number, sizeof number, "%s%.2f", sep, runs[i].seedCpuSeconds);
            seedCpu += number;
            std::snprintf(number, sizeof number, "%s%.3f", sep, runs[i].buildCpuSeconds);
            buildCpu += number;
            if (i > 0) {
                const SizeRun& a = runs[i - 1];
                const SizeRun& b = runs[i];
                seedCpuGrowth =
                    std::max(seedCpuGrowth, GrowthPerDoubling(a.seedCpuSeconds, b.seedCpuSeconds, a.users, b.users));
                buildCpuGrowth =
                    std::max(buildCpuGrowth, GrowthPerDoubling(a.buildCpuSeconds, b.buildCpuSeconds, a.users, b.users));
                seedGrowth = std::max(seedGrowth, GrowthPerDoubling(runs[i - 1].seedSeconds, runs[i].seedSeconds,
                                                                    runs[i - 1].users, runs[i].users));
                buildGrowth = std::max(buildGrowth, GrowthPerDoubling(runs[i - 1].buildSeconds, runs[i].buildSeconds,
                                                                      runs[i - 1].users, runs[i].users));
            }
        }
        std::printf("locator result: users=%s records=%s seed_s=%s build_s=%s seed_growth=%.2f build_growth=%.2f "
                    "seed_cpu_s=%s build_cpu_s=%s seed_cpu_growth=%.2f build_cpu_growth=%.2f\n",
                    users.c_str(), records.c_str(), seed.c_str(), build.c_str(), seedGrowth, buildGrowth,
                    seedCpu.c_str(), buildCpu.c_str(), seedCpuGrowth, buildCpuGrowth);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "locator: %s\n", e.what());
        rc = 1;
    }
    return rc;
}
