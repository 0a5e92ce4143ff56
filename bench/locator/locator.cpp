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

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Components/Locus/LocatorLoader.h"
#include "Components/Locus/LocatorLookups.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"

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
using Platform::Variant;

// The configuration's sizes, in users: each user is logged on at a terminal of its own and
// brings its proxy and stub lines, and there are as many internal lines as users, so the
// index holds some five records per user.
constexpr int kDefaultUsers[] = {1000, 2000, 5000, 10000};
constexpr int kPerCommit = 100; // objects made per transaction while seeding

std::string ErrorText()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text.IsNull() ? std::string() : ": " + text.Utf8();
}

void Check(HRESULT hr, const std::string& what)
{
    if (Platform::FAILED(hr)) throw std::runtime_error(what + " failed" + ErrorText());
}

std::u16string Numbered(const char* prefix, int n)
{
    return Platform::Utf8ToUtf16(prefix + std::to_string(n));
}

// The store: its schema and root, and the machine's setting naming it, as the installer
// leaves a machine.
void InstallStore(const std::string& connectString)
{
    ConfigStore::InstallStoreSchema(connectString);
    ConfigStore::CStoreDatabase db(connectString, true, nullptr);
    const ConfigStore::VersionRow root{std::u16string(ConfigStore::kRootIdentity), u""};
    db.CommitVersions(db.RegisterSession(u"locator"), {&root, 1});
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(ConfigStore::kConfigurationKeyPath, key) != 0 ||
        key.SetString(ConfigStore::kConnectStringValueName, connectString) != 0)
        throw std::runtime_error("the ConnectString setting cannot be written");
}

// The suite's own accounts in the identities map, as the set-up writes them.
void WriteSuiteIdentities()
{
    namespace Reg = Platform::Registry;
    Reg::Key identities;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Identities"), identities) != 0)
        throw std::runtime_error("the identities map cannot be written");
    for (const auto& [name, sid] : {std::pair{"KelvoUsers", "S-1-5-21-7-7-7-1001"},
                                    {"KelvoAdmins", "S-1-5-21-7-7-7-1002"},
                                    {"KelvoServer", "S-1-5-21-7-7-7-1003"},
                                    {"KelvoInternalAnonymous", "S-1-5-21-7-7-7-1004"},
                                    {"KelvoExternalAnonymous", "S-1-5-21-7-7-7-1005"}})
        if (identities.SetString(name, sid) != 0) throw std::runtime_error("the identities map cannot be written");
}

// The directory: the suite's administrators and anonymous accounts, and the people to import.
void AddDirectoryAccounts(Testing::FakeAccountTable& table, int users)
{
    table.Add({u"S-1-5-21-7-7-7-1004", u"S-1-5-21-7-7-7-1004", u"Internal anonymous", u"LAB\\KelvoInternalAnonymous"});
    table.Add({u"KelvoExternalAnonymous", u"S-1-5-21-7-7-7-1005", u"External anonymous",
               u"LAB\\KelvoExternalAnonymous"});
    table.Add({u"KelvoAdmins", u"S-1-5-21-7-7-7-1002", u"Administrators", u"LAB\\KelvoAdmins"});
    for (int i = 0; i < users; ++i)
        table.Add({Numbered("user-", i), Numbered("S-1-5-21-1-2-3-", 10000 + i), Numbered("Person ", i),
                   Numbered("LAB\\person", i)});
}

// The services a user's profile names, each with the script it runs: without one no line can
// be bound to the service.
void AddProfileServices(ICtkConnection* connection)
{
    ComPtr<ICtkServices> services;
    Check(connection->get_Services(services.Put()), "reading the services");
    for (const char16_t* type : {u"PersonalAttendant", u"PersonalAttendantAdmin", u"VoiceMail"}) {
        ComPtr<ICtkService> service;
        Check(services->AddNew(Variant(Bstr(type)), service.Put()), "adding a service");
        ComPtr<IConfigObject> config, block;
        Check(GetCtkObjectConfigObject(service.Get(), config.Put()), "reaching a service's object");
        Check(config->CreateObject(Bstr(u"ServiceBlock"), Bstr(u""), Bstr(), block.Put()), "adding a service block");
        Check(PutConfigPropertyString(block.Get(), u"Script", Bstr(type)), "naming a service's script");
    }
}

// The CPU time of the whole process (the store's threads included): on a busy machine the
// wall-clock times mostly measure the wait for a core, so the growth is judged on this too.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Everything the run needs while it lasts: the fakes registered under their class ids, the
// store's provider, and the toolkit's read-write connection the seeding went through.
struct SeededStore {
    Testing::ScopedFakeAccountBook accounts;
    Testing::ScopedFakePropertyManager properties;
    Testing::ScopedFakeUserManager userManager;
    ComPtr<IConfiguration> provider;
    ComPtr<ICtkConnection> toolkit;
};

void Seed(SeededStore& store, int userCount)
{
    const double seedCpu = CpuSeconds();
    const int terminalCount = userCount; // user i is logged on at terminal i
    const int lineCount = userCount;
    Check(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                     store.provider.PutVoid()),
          "creating the store's provider");
    {
        ComPtr<IConfigConnection> c;
        Check(store.provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"locator"), c.Put()), "connecting");
        ConfigLayout::LoadSeedFile(c.Get(), KELVO_BASE_CONFIGURATION);
        Check(c->CommitTransaction(), "committing the base configuration");
    }
    WriteSuiteIdentities();
    AddDirectoryAccounts(store.accounts.Table(), userCount);

    auto kit = CSettingsKit::Make();
    Check(kit->get_Connection(CM_MODE_READWRITE, nullptr, store.toolkit.Put()), "connecting the toolkit");
    ICtkConnection* connection = store.toolkit.Get();
    AddProfileServices(connection);
    // Internal and virtual lines take their internal address under this prefix.
    ComPtr<ICtkNumberingScheme> scheme;
    Check(connection->get_NumberingScheme(scheme.Put()), "reading the numbering scheme");
    Check(scheme->put_InternalLinePrefix(Bstr(u"1")), "setting the internal line prefix");
    Check(connection->CommitTransaction(), "committing the services");

    ComPtr<ICtkUsers> users;
    ComPtr<ICtkTerminals> terminals;
    ComPtr<ICtkSwitchboard> switchboard;
    ComPtr<ICtkSwitchboardLines> lines;
    Check(connection->get_Users(users.Put()), "reading the users");
    Check(connection->get_Terminals(terminals.Put()), "reading the terminals");
    Check(connection->get_Switchboard(switchboard.Put()), "reading the switchboard");
    Check(switchboard->get_Lines(lines.Put()), "reading the lines");
    for (int i = 0; i < std::max(userCount, terminalCount); ++i) {
        ComPtr<ICtkTerminal> terminal;
        if (i < terminalCount)
            Check(terminals->AddNew(Bstr(u"Phone"), Bstr(Numbered("7", 10000 + i)), Bstr(Numbered("Desk ", i)),
                                    Bstr(Numbered("ws", i)), Bstr(u""), terminal.Put()),
                  "adding a terminal");
        if (i < userCount) {
            ComPtr<ICtkUser> user;
            Check(users->AddNew(UT_NORMAL_USER, Bstr(Numbered("user-", i)), user.Put()), "importing a user");
            if (terminal) Check(user->put_Terminal(terminal.Get()), "logging a user on");
        }
        if ((i + 1) % kPerCommit == 0) {
            Check(connection->CommitTransaction(), "committing users and terminals");
            if ((i + 1) % (kPerCommit * 20) == 0) std::fprintf(stderr, "seeding: %d users and terminals\n", i + 1);
        }
    }
    const double linesCpu = CpuSeconds();
    std::fprintf(stderr, "seeding: users and terminals in %.2f s of CPU\n", linesCpu - seedCpu);
    for (int i = 0; i < lineCount; ++i) {
        ComPtr<ICtkSwitchboardInternalLine> line;
        // Each line is bound to a pool of its own.
        Check(lines->CreateInternalLine(1, Bstr(Numbered("Desk", i)), Bstr(u"Line"), line.Put()),
              "adding an internal line");
        if ((i + 1) % kPerCommit == 0) Check(connection->CommitTransaction(), "committing internal lines");
    }
    Check(connection->CommitTransaction(), "committing the configuration");
    std::fprintf(stderr, "seeding: internal lines in %.2f s of CPU\n", CpuSeconds() - linesCpu);
}

SeededStore* g_store = nullptr;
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
        std::unique_ptr<SeededStore> store;
        for (const int users : sizes) {
            g_store = nullptr;
            store.reset();
            InstallStore("sqlite:" + (Platform::StateDir() / ("config-" + std::to_string(users) + ".db")).string());
            store = std::make_unique<SeededStore>();
            SizeRun run{users};
            const auto seeding = std::chrono::steady_clock::now();
            const double seedingCpu = CpuSeconds();
            Seed(*store, users);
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
