// outbound_dnc [--quick] [--postgresql]
//
// The do-not-call lists as a campaign meets them, on the distributor database (SQLite, a
// file under the run's state root; with --postgresql a throw-away cluster started and
// stopped by pid). Two lists of N numbers each (1,000,000; --quick 200,000), seeded: half
// of 10 digits (a code and seven digits) and half of 11 (a leading 1, a code and seven
// digits), over 300 codes, added through Modify in batches of 10,000.
//
//   load      the first Test of each list on a fresh list manager (the list reads its table
//             into its number set), beside a raw SELECT PhoneNumber of the same table into
//             a vector of strings through Platform/Db; three rounds, medians of the sums
//   import    ImportRequests of R rows (100,000; --quick 20,000), none of them listed, into
//             a campaign checking both lists and into one checking none, each in two halves
//             taken in the order plain, listed, listed, plain
//   paging    every request of each campaign read with GetItems by 500, once the
//             distributor holds them all
//
// Prints one line "outbound_dnc result: ..." and then
//   RATIO dnc_load_vs_select <r>   list loads / raw selects (goal: 2 or less)
//   RATIO import_with_lists <r>    import with both lists / without (goal: 1.25 or less)
#include "bench/outbound_dnc/Distributor.h"

#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/NumberCheckStandIns.h"
#include "Testing/PostgresCluster.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using namespace KELvo::Outbound;
using namespace KELvo::Outbound::Planner;
namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 10000;
constexpr std::size_t kCodes = 300;
constexpr std::int32_t kPage = 500;
constexpr int kLoadRounds = 3;
constexpr char16_t kListIds[2][39] = {u"{0D0C0B0A-0001-4000-8000-00000000D0C1}", u"{0D0C0B0A-0002-4000-8000-00000000D0C2}"};

void Check(Platform::HRESULT hr, const char* what)
{
    if (hr != Platform::S_OK) {
        char text[200];
        std::snprintf(text, sizeof text, "%s: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seeded numbers over 300 codes: 10 digits as code and seven digits, 11 with a leading 1.
class NumberSource {
public:
    explicit NumberSource(std::uint64_t seed) : random_(seed)
    {
        std::uniform_int_distribution<std::uint64_t> code(200, 999);
        std::unordered_set<std::uint64_t> chosen;
        while (codes_.size() < kCodes)
            if (std::uint64_t c = code(random_); chosen.insert(c).second) codes_.push_back(c);
    }
    // A number of that many digits (10 or 11).
    std::uint64_t Next(bool eleven)
    {
        std::uniform_int_distribution<std::size_t> code(0, kCodes - 1);
        std::uniform_int_distribution<std::uint64_t> line(0, 9999999);
        const std::uint64_t n = codes_[code(random_)] * 10000000ULL + line(random_);
        return eleven ? 10000000000ULL + n : n;
    }

private:
    std::mt19937_64 random_;
    std::vector<std::uint64_t> codes_;
};

std::string Text(std::uint64_t n) { return std::to_string(n); }

Platform::GUID ListGuid(int i)
{
    Platform::GUID id;
    Check(Platform::GuidFromString(std::u16string_view(kListIds[i]), &id), "the list's ID");
    return id;
}

// Seconds of a raw read of the list's table into a vector, as the list's own connection
// would make it.
double RawSelect(const std::string& connectString, int list, std::size_t expected)
{
    const auto start = Clock::now();
    std::vector<std::string> numbers;
    Db::Connection c(connectString);
    Db::Command select = c.Prepare("SELECT PhoneNumber FROM DNC_List_" + DncTableSuffix(ListGuid(list)));
    Db::RowReader rows = select.Read();
    Db::Row row({}, {});
    while (rows.Next(row)) numbers.push_back(row[0].AsText());
    const double seconds = Seconds(start);
    if (numbers.size() != expected) throw std::runtime_error("the raw select read another number of rows");
    return seconds;
}

Platform::ComPtr<ZEZOutboundDNCList> ListOf(ZEZOutboundDNCListManager* manager, int i)
{
    Platform::ComPtr<ZEZOutboundDNCList> list;
    Check(manager->GetListByID(Platform::Bstr(kListIds[i]), list.Put()), "GetListByID");
    return list;
}

Platform::Variant ArrayOf(std::vector<Platform::Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = std::move(items[i]);
    return Platform::Variant::FromArray(std::move(array));
}

struct ImportRows {
    Platform::Variant phones, customers, names, values;
};

// The rows [from, to) of the numbers, each with a customer and one property.
ImportRows MakeRows(const std::vector<std::uint64_t>& numbers, std::size_t from, std::size_t to)
{
    std::vector<Platform::Variant> phones, customers, values;
    for (std::size_t i = from; i < to; ++i) {
        phones.emplace_back(Platform::Bstr::FromUtf8(Text(numbers[i])));
        customers.emplace_back(Platform::Bstr::FromUtf8("customer" + std::to_string(i)));
        values.emplace_back(Platform::Bstr::FromUtf8("list" + std::to_string(i % 7)));
    }
    ImportRows rows;
    rows.phones = ArrayOf(std::move(phones));
    rows.customers = ArrayOf(std::move(customers));
    rows.names = ArrayOf({Platform::Variant(Platform::Bstr(u"Source"))});
    rows.values = ArrayOf(std::move(values));
    return rows;
}

std::int32_t RequestCount(ZEZOutboundCampaign* campaign)
{
    Platform::ComPtr<ZEZOutboundRequestCollection> requests;
    if (campaign->get_Requests(requests.Put()) != Platform::S_OK) return -1;
    std::int32_t count = -1;
    if (requests->get_Count(&count) != Platform::S_OK) return -1;
    return count;
}

// Seconds to read every request of the campaign by pages; the requests read.
double PageAll(ZEZOutboundCampaign* campaign, std::size_t& read)
{
    const auto start = Clock::now();
    Platform::ComPtr<ZEZOutboundRequestCollection> requests;
    Check(campaign->get_Requests(requests.Put()), "get_Requests");
    std::int32_t count = 0;
    Check(requests->get_Count(&count), "the collection's Count");
    read = 0;
    for (std::int32_t at = 0; at < count; at += kPage) {
        Platform::Variant page;
        Check(requests->GetItems(at, std::min(kPage, count - at), &page), "GetItems");
        if (page.IsArray() && page.Array()) read += page.Array()->Count();
    }
    return Seconds(start);
}

// The module's clock while the distributor loads imported requests: it paces its loads
// (10 ms a request) on that clock, which a thread of the bench moves on whenever one waits,
// so what is measured after it is not the pace. Paging runs with the clock standing still.
class LoadingClock {
public:
    LoadingClock()
    {
        OutboundDnc::PrepareTimers();
        KELvo::SetModuleClock(&clock_);
    }
    ~LoadingClock()
    {
        Hold();
        KELvo::SetModuleClock(nullptr);
    }
    void Run()
    {
        Hold();
        running_ = true;
        mover_ = std::thread([this] {
            while (running_.load())
                if (clock_.waitForSleepers(1, std::chrono::milliseconds(1))) clock_.advance(std::chrono::milliseconds(10));
        });
    }
    void Hold()
    {
        running_ = false;
        if (mover_.joinable()) mover_.join();
    }

private:
    Testing::VirtualClock clock_;
    std::atomic<bool> running_{false};
    std::thread mover_;
};

struct Options {
    std::size_t numbers = 1000000;
    std::size_t rows = 100000;
    bool postgresql = false;
};

struct Figures {
    double fillSeconds = 0, selectSeconds = 0, loadSeconds = 0;
    double importPlainSeconds = 0, importListedSeconds = 0;
    double loadWaitSeconds = 0, pagingPlainSeconds = 0, pagingListedSeconds = 0;
    std::size_t paged[2] = {0, 0};
};

// The served services of the run: the user directory holding the call-center system user,
// the active object manager holding the translator, and the distributor.
class Services {
public:
    Services()
    {
        directory_.Table().Add({u"u-system", u"S-1-5-21-100-200-300-1001", u"Call Center System User",
                                u"KELVO\\CallCenterSystemUser"});
        ResetSystemUserSid();
        manager_->objects[u"Switchboard/AddressTranslator"] = Platform::ComPtr<Platform::IUnknown>(
            Tests::CPoolStandIn::Make(Platform::ComPtr<Platform::IUnknown>(
                                          static_cast<KELvo::ISwitchboardAddressTranslator2*>(translator_.Get())))
                .Get());
        ManagerObject() = Platform::ComPtr<Platform::IUnknown>(static_cast<KELvo::IActiveObjectManager*>(manager_.Get()));
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) { return ManagerObject()->QueryInterface(riid, ppv); },
            Platform::FactoryKind::Normal);
        Check(Platform::CoRegisterClassObject(KELvo::CLSID_ActiveObjectManager, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                              Platform::REGCLS_MULTIPLEUSE, &managerCookie_),
              "serving the active object manager");
        Check(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), "registering the property set's module");
    }
    ~Services()
    {
        Platform::CoRevokeClassObject(managerCookie_);
        ManagerObject() = nullptr;
        ResetSystemUserSid();
    }
    std::size_t Questions()
    {
        std::lock_guard guard(translator_->lock);
        return translator_->asked.size();
    }

private:
    static Platform::ComPtr<Platform::IUnknown>& ManagerObject()
    {
        static Platform::ComPtr<Platform::IUnknown> object;
        return object;
    }
    Testing::ScopedFakeAccountBook directory_;
    Platform::ComPtr<Tests::CManagerStandIn> manager_ = Tests::CManagerStandIn::Make();
    Platform::ComPtr<Tests::CTranslatorStandIn> translator_ = Tests::CTranslatorStandIn::Make();
    Platform::DWORD managerCookie_ = 0;
};

Figures Run(const Options& o, const std::string& connectString)
{
    Figures f;
    OutboundDnc::WriteAcdSettings(connectString, static_cast<std::uint32_t>(o.rows + 100));
    InstallOutboundSchema(connectString);
    Services services;
    LoadingClock clock;
    OutboundDnc::CServedDistributor distributor;

    // The lists' numbers, and the rows to import: none of them on either list.
    NumberSource source(95);
    std::unordered_set<std::uint64_t> listed[2];
    std::vector<std::uint64_t> listNumbers[2];
    for (int l = 0; l < 2; ++l) {
        listed[l].reserve(o.numbers * 2);
        while (listNumbers[l].size() < o.numbers)
            if (std::uint64_t n = source.Next(listNumbers[l].size() % 2 == 1); listed[l].insert(n).second)
                listNumbers[l].push_back(n);
    }
    std::vector<std::uint64_t> rowNumbers;
    {
        std::unordered_set<std::uint64_t> taken;
        while (rowNumbers.size() < o.rows)
            if (std::uint64_t n = source.Next(rowNumbers.size() % 2 == 1);
                !listed[0].count(n) && !listed[1].count(n) && taken.insert(n).second)
                rowNumbers.push_back(n);
    }

    // The lists, filled by batches.
    {
        Platform::ComPtr<ZEZOutboundDNCListManager> manager;
        Check(CreateDncListManager(manager.Put()), "CreateDncListManager");
        const auto start = Clock::now();
        for (int l = 0; l < 2; ++l) {
            Platform::ComPtr<ZEZOutboundDNCList> list;
            Check(manager->AddList(Platform::Bstr(l == 0 ? u"Customers asked" : u"National register"),
                                   Platform::Bstr(kListIds[l]), list.Put()),
                  "AddList");
            for (std::size_t at = 0; at < o.numbers; at += kBatch) {
                std::string batch;
                for (std::size_t i = at; i < std::min(o.numbers, at + kBatch); ++i) {
                    if (i != at) batch += ';';
                    batch += Text(listNumbers[l][i]);
                }
                Check(list->Modify(Platform::Bstr::FromUtf8(batch), Platform::Bstr(u"")), "Modify");
            }
        }
        f.fillSeconds = Seconds(start);
    }

    // Each list's load on a fresh manager, as a new process meets it, beside the raw read.
    Platform::ComPtr<ZEZOutboundDNCListManager> lists;
    std::vector<double> selects, loads;
    for (int round = 0; round < kLoadRounds; ++round) {
        double select = 0, load = 0;
        Platform::ComPtr<ZEZOutboundDNCListManager> manager;
        Check(CreateDncListManager(manager.Put()), "CreateDncListManager");
        for (int l = 0; l < 2; ++l) {
            auto loadList = [&] {
                auto list = ListOf(manager.Get(), l);
                Platform::VARIANT_BOOL found = Platform::VARIANT_FALSE;
                const auto start = Clock::now();
                Check(list->Test(Platform::Bstr::FromUtf8(Text(listNumbers[l][round])), &found), "Test");
                load += Seconds(start);
                if (!found) throw std::runtime_error("a listed number was not found");
            };
            if (round % 2 == 0) {
                select += RawSelect(connectString, l, o.numbers);
                loadList();
            } else {
                loadList();
                select += RawSelect(connectString, l, o.numbers);
            }
        }
        selects.push_back(select);
        loads.push_back(load);
        lists = manager;
    }
    f.selectSeconds = Median(selects);
    f.loadSeconds = Median(loads);
    PublishDncListManager(lists.Get());

    // Two campaigns, one checking both lists.
    auto planner = CCampaignManager::Make();
    Platform::ComPtr<ZEZOutboundCampaign> plain, listedCampaign;
    Check(planner->AddCampaign(Platform::Bstr(u"Plain"), Platform::Bstr(u"Plain"), plain.Put()), "AddCampaign");
    Check(planner->AddCampaign(Platform::Bstr(u"Listed"), Platform::Bstr(u"Listed"), listedCampaign.Put()), "AddCampaign");
    {
        Platform::ComPtr<ZEZOutboundCampaignProperties> settings;
        Check(listedCampaign->get_Properties(settings.Put()), "get_Properties");
        for (int l = 0; l < 2; ++l) Check(settings->AddDNCList(ListOf(lists.Get(), l).Get()), "AddDNCList");
        Check(settings->ApplyChanges(), "ApplyChanges");
    }
    {
        // The lists hold: a listed number is refused, before the dial plan is asked.
        Platform::ComPtr<ZEZOutboundCampaignRequest> request;
        const std::size_t asked = services.Questions();
        if (listedCampaign->AddRequest(Platform::Bstr::FromUtf8(Text(listNumbers[1][7])), Platform::Bstr(u"c"),
                                       Platform::Bstr(u"n"), request.Put()) != E_CANNOT_DIAL_DNC_NUMBER ||
            services.Questions() != asked)
            throw std::runtime_error("the campaign's lists did not refuse a listed number");
    }

    // Each campaign imports the rows in two halves, in the order plain, listed, listed,
    // plain, so that what changes along the run (the tables growing, the machine's load)
    // falls on both alike.
    const ImportRows halves[2] = {MakeRows(rowNumbers, 0, o.rows / 2), MakeRows(rowNumbers, o.rows / 2, o.rows)};
    ZEZOutboundCampaign* campaigns[2] = {plain.Get(), listedCampaign.Get()};
    double* imports[2] = {&f.importPlainSeconds, &f.importListedSeconds};
    double* pagings[2] = {&f.pagingPlainSeconds, &f.pagingListedSeconds};
    const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}; // campaign, half
    std::int32_t expected[2] = {0, 0};
    for (const auto& [c, half] : order) {
        const ImportRows& rows = halves[half];
        const std::size_t asked = services.Questions();
        const auto start = Clock::now();
        Check(campaigns[c]->ImportRequests(&rows.phones, &rows.customers, &rows.names, &rows.values), "ImportRequests");
        *imports[c] += Seconds(start);
        if (services.Questions() - asked != rows.phones.Array()->Count())
            throw std::runtime_error("the import did not check every number");
        // The distributor loads what was imported, holding its database while it does: the
        // next import waits for it, untimed.
        expected[c] += static_cast<std::int32_t>(rows.phones.Array()->Count());
        const auto loading = Clock::now();
        clock.Run();
        bool loaded = false;
        for (int i = 0; i < 6000 && !loaded; ++i) {
            loaded = RequestCount(campaigns[c]) == expected[c];
            if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        clock.Hold();
        if (!loaded) throw std::runtime_error("the distributor did not load the imported requests");
        f.loadWaitSeconds += Seconds(loading);
    }
    for (int c = 0; c < 2; ++c) {
        *pagings[c] = PageAll(campaigns[c], f.paged[c]);
        if (f.paged[c] != o.rows) throw std::runtime_error("paging read another number of requests");
    }

    for (ZEZOutboundCampaign* campaign : campaigns) Check(campaign->Terminate(), "Terminate");
    plain.Reset();
    listedCampaign.Reset();
    planner.Reset();
    PublishDncListManager(nullptr);
    lists.Reset();
    if (!OutboundDnc::DistributorStopped()) throw std::runtime_error("the distributor's objects are still held");
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.numbers = 200000;
            o.rows = 20000;
        } else if (std::strcmp(argv[i], "--postgresql") == 0) {
            o.postgresql = true;
        } else {
            std::fprintf(stderr, "usage: outbound_dnc [--quick] [--postgresql]\n");
            return 2;
        }
    }

    const Testing::BenchStateRoot stateRoot("kelvo-outbound-dnc");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        std::string connectString = "sqlite:" + (Platform::StateDir() / "acd.db").string();
        std::optional<Testing::TestPostgresDatabase> database;
        if (o.postgresql) {
            Testing::StartPostgresCluster(cluster);
            started = true;
            setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
            database.emplace();
            connectString = database->ConnectionString();
        }
        const Figures f = Run(o, connectString);
        const double loadRatio = f.loadSeconds / f.selectSeconds;
        const double importRatio = f.importListedSeconds / f.importPlainSeconds;
        std::printf("outbound_dnc result: backend=%s numbers=%zu lists=2 rows=%zu fill_s=%.2f select_s=%.3f "
                    "load_s=%.3f import_without_lists_s=%.3f import_with_lists_s=%.3f import_rows_per_s=%.0f "
                    "requests_load_wait_s=%.2f paging_without_lists_s=%.3f paging_with_lists_s=%.3f page=%d "
                    "paged=%zu\n",
                    o.postgresql ? "postgresql" : "sqlite", o.numbers, o.rows, f.fillSeconds, f.selectSeconds,
                    f.loadSeconds, f.importPlainSeconds, f.importListedSeconds, o.rows / f.importListedSeconds,
                    f.loadWaitSeconds, f.pagingPlainSeconds, f.pagingListedSeconds, kPage, f.paged[0] + f.paged[1]);
        // The two ratios come last: the bars read them there.
        std::printf("RATIO dnc_load_vs_select %.2f\n", loadRatio);
        std::printf("RATIO import_with_lists %.2f\n", importRatio);
        if (database) database.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outbound_dnc: %s\n", e.what());
        rc = 1;
    }
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "outbound_dnc: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
