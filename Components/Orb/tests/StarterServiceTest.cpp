// The server starter service run in process under a fake service host, over a fake
// manager, a fake call distributor and a fake set of other services, on a virtual clock:
// the start road, the controls, supervision of the manager and its process, and the
// services it makes sure of; and the starter over the real manager process, the ORB program.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Dispatch.h"
#include "Components/Orb/Starter/EnsureService.h"
#include "Components/Orb/Starter/StarterService.h"
#include "Components/Orb/Starter/StarterServiceMessages.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeProcessSet.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <map>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

namespace KELvo::Starter::Tests {
namespace {

using Platform::ComPtr;
using Platform::HRESULT;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;
using namespace std::chrono_literals;

// The host: records every status and hands the handler to the test.
class FakeServiceContext final : public ServiceContext {
public:
    // The tests stand in for the service control manager through this class: the starter's thread
    // reports statuses into it, and the test's thread waits for a state and sends controls.
    const std::string& Name() const override { return name_; }
    void SetControlHandler(Svc::ControlHandler handler) override { handler_ = std::move(handler); }
    // Stores the status before it adds to the counter, so a waiter that is woken by the count
    // finds the new status in the list.
    void SetStatus(const ServiceStatus& status) override
    {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
        reported_.Add();
    }
    // Before the first report this gives a default ServiceStatus, so a test may ask at any time
    // without a check for an empty list.
    ServiceStatus Status() const override
    {
        std::lock_guard lock(mutex_);
        return statuses_.empty() ? ServiceStatus{} : statuses_.back();
    }
    std::vector<ServiceStatus> Statuses() const
    {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // The count is read before the status. A report that comes between the look and the wait has
    // already raised the count to seen + 1, so the wait returns at once and nothing is lost. It
    // looks at the last status alone, so use it for a state the service stays in. False means the
    // counter's wait gave up.
    bool WaitForState(DWORD state)
    {
        for (int seen = reported_.Value();; seen = reported_.Value()) {
            if (Status().currentState == state) return true;
            if (!reported_.WaitFor(seen + 1)) return false;
        }
    }
    // Runs the handler on the calling thread. The service must have set it before, which is why
    // the tests wait for the running state or the start event first.
    void Control(DWORD code) { handler_(code); }

private:
    std::string name_ = kServerServiceName;
    Svc::ControlHandler handler_;
    mutable std::mutex mutex_;
    std::vector<ServiceStatus> statuses_;
    Testing::Counter reported_;
};

// Other services of the machine: a status per name, how each call goes.
class FakeServices final : public ServiceManager {
public:
    // An error other than 0 makes the matching call throw and leaves the state as it was.
    struct Service {
        ServiceStatus status;
        DWORD startError = 0;
        DWORD continueError = 0;
        // A successful Start moves the service straight to this state, so a query that follows
        // sees it running unless a test sets another one.
        DWORD stateAfterStart = Svc::SERVICE_RUNNING;
    };
    std::map<std::string, Service> services;
    // Each call is noted before its outcome is decided, so a start that throws is in the list too:
    // the case "tftp fails to start" expects "start TFTP Server".
    std::vector<std::string> calls;

    ServiceStatus Query(std::string_view name) override { return Find(name).status; }
    void Start(std::string_view name) override
    {
        calls.push_back("start " + std::string(name));
        Service& s = Find(name);
        if (s.startError) throw ServiceError(s.startError, "start");
        s.status.currentState = s.stateAfterStart;
    }
    ServiceStatus Control(std::string_view name, DWORD control) override
    {
        // The control goes in as its number: continuing the paused TFTP service gives "control 3
        // TFTP Server".
        calls.push_back("control " + std::to_string(control) + " " + std::string(name));
        Service& s = Find(name);
        // Continue is the one control that changes the state; others are recorded and return the
        // status unchanged.
        if (control == Svc::SERVICE_CONTROL_CONTINUE) {
            if (s.continueError) throw ServiceError(s.continueError, "continue");
            s.status.currentState = Svc::SERVICE_RUNNING;
        }
        return s.status;
    }
    void Install(const Svc::UnitDefinition&) override {}
    void Remove(std::string_view) override {}

private:
    // An unknown name throws as a missing service would. Start and Control record their call
    // before they come here, so the empty call list expected by "nothing installed" also shows
    // that the starter goes no further than a query.
    Service& Find(std::string_view name)
    {
        auto it = services.find(std::string(name));
        if (it == services.end()) throw ServiceError(Svc::ERROR_SERVICE_DOES_NOT_EXIST, "unknown");
        return it->second;
    }
};

// The manager as the starter sees it.
struct ManagerScript {
    // The results and the pid are read on the starter's thread without the mutex, so a test sets
    // them before it starts that thread.
    HRESULT lookup = Platform::S_OK;
    HRESULT ping = Platform::S_OK;
    pid_t pid = 0; // 0: this process
    std::vector<std::string> calls;
    // Guards the call list, which the starter's thread fills while the test reads it.
    std::mutex mutex;
    // Pings are counted apart from the calls. The tests can then look at the last call for
    // "Shutdown" whatever number of pings came before.
    Testing::Counter pings;
    void Record(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so the caller can walk through it while the starter goes on recording.
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Keeps a reference to its script and does not own it. The managers in g_managers outlive the
// scripts that are local to a loop over cases, so nothing may call such a manager once its case is
// over.
class CFakeManager final
    : public Platform::ComObject<CFakeManager, Platform::DispatchImpl<IActiveObjectManager>,
                                 Platform::Via<Platform::IDispatch, IActiveObjectManager>> {
public:
    explicit CFakeManager(ManagerScript& script) : script_(script) {}
    HRESULT GetActiveObjectByPath(const Platform::Bstr& path, Platform::VARIANT_BOOL load, IUnknown** ret) override
    {
        // The suffix shows the load flag: a lookup of Server\Start that asks for loading is
        // recorded as "lookup Server\Start load".
        script_.Record("lookup " + path.Utf8() + (load ? " load" : ""));
        *ret = nullptr;
        // The object pointer stays null even when the script says S_OK, so the starter has to go
        // by the result and not by the object.
        return script_.lookup;
    }
    HRESULT GetActiveObjectByID(const Platform::Bstr&, Platform::VARIANT_BOOL, IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT _GetActiveObjectByPath(const Platform::Bstr&, Platform::VARIANT_BOOL, Platform::REFIID, void**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT _GetActiveObjectByID(const Platform::Bstr&, Platform::VARIANT_BOOL, Platform::REFIID, void**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Shutdown() override
    {
        script_.Record("Shutdown");
        return Platform::S_OK;
    }
    HRESULT _Ping() override
    {
        // Counts before it returns, so a test that waits for the ping can go on while the starter
        // is still handling the result.
        script_.pings.Add();
        return script_.ping;
    }
    HRESULT get_Info(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsDebugBuild(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    // With pid 0 the starter supervises the test process itself, which is alive for the whole
    // test, so the check on the process finds nothing and the ping alone decides.
    HRESULT get__ProcessId(std::int32_t* pid) override
    {
        *pid = script_.pid ? script_.pid : getpid();
        return Platform::S_OK;
    }

private:
    ManagerScript& script_;
};

// The call distributor's connection: counts its Shutdown calls.
Testing::Counter g_distributorShutdowns;
// The starter creates this object through its class, so no test holds the instance. That is why
// the count is global, and why a test that goes through several cases compares it with a value
// taken before each.
class CFakeDistributor final
    : public Platform::ComObject<CFakeDistributor, Platform::DispatchImpl<Acd::IACDConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Acd::IACDConnection>>> {
public:
    HRESULT Shutdown() override
    {
        g_distributorShutdowns.Add();
        return Platform::E_FAIL; // its result does not matter
    }
    // The starter uses nothing else.
    HRESULT OpenSupervisorSession(Acd::IACDSupervisorSession**) override { return Platform::E_NOTIMPL; }
    HRESULT OpenAdministratorSession(Acd::IACDAdministratorSession**) override { return Platform::E_NOTIMPL; }
    HRESULT GetQueueByID(const Platform::Bstr&, Acd::IACDQueue**) override { return Platform::E_NOTIMPL; }
    HRESULT GetAgentByLoginName(const Platform::Bstr&, Acd::IACDAgent**) override { return Platform::E_NOTIMPL; }
    HRESULT GetCustomerSessionByID(const Platform::Bstr&, Acd::IACDCustomerSession**) override { return Platform::E_NOTIMPL; }
    HRESULT GetAgentSessionByID(const Platform::Bstr&, Acd::IACDAgentSession**) override { return Platform::E_NOTIMPL; }
    HRESULT GetWorkstationByName(const Platform::Bstr&, Acd::IACDWorkstation**) override { return Platform::E_NOTIMPL; }
    HRESULT RestoreAgentSessions(const Platform::Bstr&, Acd::IACDAgentSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT RestoreCustomerSessions(const Platform::Bstr&, Acd::IACDCustomerSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT RegisterCustomState(const Platform::Bstr&, Acd::ACDObjectsType, const Platform::Bstr&, std::int32_t*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT GetStateName(std::int32_t, Acd::ACDObjectsType, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRegisteredStates(Acd::ACDObjectsType, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetStateDisplayName(std::int32_t, Acd::ACDObjectsType, Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRegisteredStates2(Acd::ACDObjectsType, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Platform::Bstr&, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Platform::Bstr&, const Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT CreateSessionParameters(const Platform::Bstr&, const Platform::Bstr&, const Platform::Bstr&, Platform::VARIANT_BOOL,
                                    Acd::IACDSessionCreationParameters**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Properties(Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
};

// The events written, which a test can wait for.
class WaitingSink final : public Log::MemorySink {
public:
    // The base class stores the entry first and the count follows, so a thread woken by the count
    // finds the entry.
    void Write(const Log::EventEntry& entry) noexcept override
    {
        MemorySink::Write(entry);
        written_.Add();
    }
    // Looks once and does not wait, for loops that have to move the clock between two looks, and
    // for checks that an event has not come.
    bool Has(std::uint32_t id) const
    {
        for (const Log::EventEntry& e : Entries())
            if (e.source == kStarterEventSource && e.id == id) return true;
        return false;
    }
    // Waits until an event of the starter with the id has been written.
    bool WaitFor(std::uint32_t id)
    {
        // Takes the count before it searches, so an event written during the search ends the wait
        // at once. Entries from other sources raise the count as well; they just cause one more
        // search.
        for (int seen = written_.Value();; seen = written_.Value()) {
            for (const Log::EventEntry& e : Entries())
                if (e.source == kStarterEventSource && e.id == id) return true;
            if (!written_.WaitFor(seen + 1)) return false;
        }
    }

private:
    Testing::Counter written_;
};

// Managers the starter drops without a release stay reachable here.
// (never destroyed, so they do not count as leaked at exit either).
std::vector<ComPtr<CFakeManager>>& g_managers = *new std::vector<ComPtr<CFakeManager>>;

class StarterServiceTest : public ::testing::Test {
protected:
    // The sink is in place before any starter runs, so the first event of a start is caught. A
    // test that needs another path calls SetStartUpPath again before it runs the service.
    void SetUp() override
    {
        events_ = std::make_shared<WaitingSink>();
        Log::AddSink(events_);
        SetStartUpPath("Server\\Start");
    }
    void TearDown() override
    {
        // A test that ends with the service still running, or that leaves early on a failed
        // assertion, is stopped here. Destroying a thread that is still joinable would end the
        // whole test program.
        if (main_.joinable()) {
            host_.Control(Svc::SERVICE_CONTROL_SHUTDOWN);
            main_.join();
        }
        // Comes after the join, so the events of the stop still reach the sink.
        Log::RemoveSink(events_);
        // The cookie is 0 unless RegisterDistributor ran. Revoking the class keeps the fake
        // distributor from being found by the next test.
        if (distributorCookie_) Platform::CoRevokeClassObject(distributorCookie_);
    }

    // No path deletes the value, which is different from storing an empty one. The registry
    // outlives a single case, so the value has to be set or removed explicitly.
    static void SetStartUpPath(const std::optional<std::string>& path)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kStarterKeyPath, key), 0);
        if (path)
            ASSERT_EQ(key.SetString("StartUpPath", *path), 0);
        else
            key.DeleteValue("StartUpPath");
    }

    void RegisterDistributor()
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Create("CLSID\\{8A88FEA0-B8EC-4525-8280-08E996438C79}\\ProgID", key), 0);
        ASSERT_EQ(key.SetString("", "KELvo.ACDConnection.1"), 0);
        // The class object is registered in this process and for multiple use, so it serves each
        // creation until TearDown revokes it: one registration is enough for several starters in a
        // row.
        ASSERT_EQ(Platform::CoRegisterClassObject(Acd::CLSID_ACDConnection,
                                                  Platform::MakeClassFactory(Platform::CreatorOf<CFakeDistributor>,
                                                                             Platform::FactoryKind::Normal)
                                                      .Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                  &distributorCookie_),
                  Platform::S_OK);
    }

    // The environment holds plain pointers to the fixture's clock and services, and its functions
    // capture the fixture, so a starter made from it must not outlive the fixture. Tests replace
    // single entries before they hand it over.
    StarterEnvironment Environment()
    {
        StarterEnvironment env;
        env.clock = &clock_;
        env.services = &services_;
        // The extra reference in g_managers keeps the manager reachable after the starter has let
        // go of its pointer.
        env.createManager = [this](ComPtr<IActiveObjectManager>& manager) {
            g_managers.push_back(CFakeManager::Make(script_));
            manager = g_managers.back();
            return Platform::S_OK;
        };
        // Notes the code instead of ending the process, which here is the test program. Main then
        // carries on and returns, so the thread can be joined.
        env.endProcess = [this](int code) { endedWith_ = code; };
        return env;
    }

    // Runs the service main on a thread of its own, as the host does.
    void Run() { Run(Environment()); }
    void Run(StarterEnvironment environment)
    {
        // The starter is stored before the thread begins, because the thread uses it through the
        // fixture.
        starter_ = std::make_unique<CStarterService>(std::move(environment));
        main_ = std::thread([this] {
            // COM is initialised per thread, so the service's thread does it for itself before
            // Main creates any object.
            Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED);
            starter_->Main(host_);
        });
    }
    // After this the thread is no longer joinable, so TearDown sends no second shutdown control.
    void Join() { main_.join(); }

    // One supervision pass: the starter waits, the clock moves five seconds.
    void SupervisionPass()
    {
        // The clock may move only when the starter is already asleep. If it moved earlier, the
        // sleep would begin at the later time and need five more seconds that nobody gives it.
        ASSERT_TRUE(clock_.waitForSleepers(1));
        clock_.advance(5s);
    }

    // Keeps the order of writing, so tests can compare whole sequences. Events of other sources
    // are left out.
    std::vector<std::uint32_t> StarterEventIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const Log::EventEntry& e : events_->Entries())
            if (e.source == kStarterEventSource) ids.push_back(e.id);
        return ids;
    }
    // Gives the first event with the id. Tests that run several cases clear the sink before each
    // one, or they would find the event of an earlier case.
    std::optional<Log::EventEntry> StarterEvent(std::uint32_t id) const
    {
        for (const Log::EventEntry& e : events_->Entries())
            if (e.source == kStarterEventSource && e.id == id) return e;
        return std::nullopt;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // starter goes before the host, script, services and clock that it uses.
    Testing::VirtualClock clock_;
    FakeServices services_;
    ManagerScript script_;
    FakeServiceContext host_;
    std::shared_ptr<WaitingSink> events_;
    std::unique_ptr<CStarterService> starter_;
    std::thread main_;
    // Has no value as long as endProcess has not been called, so it tells an ordinary stop from an
    // end with code 0. The service's thread writes it; a test that expects a code reads it after
    // the join.
    std::optional<int> endedWith_;
    Platform::DWORD distributorCookie_ = 0;
};

TEST_F(StarterServiceTest, StartsTheManagerWithTheStartUpPathAndReportsRunning)
{
    // The running status and the start event are waited for one after the other, so the test does
    // not depend on which of them comes first.
    Run();
    ASSERT_TRUE(host_.WaitForState(Svc::SERVICE_RUNNING));
    ASSERT_TRUE(events_->WaitFor(MSG_STARTER_STARTED));
    EXPECT_EQ(script_.Calls(), (std::vector<std::string>{"lookup Server\\Start load"}));
    const std::vector<ServiceStatus> statuses = host_.Statuses();
    // A lower bound, since check points reported during the start add to the number.
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front().currentState, Svc::SERVICE_START_PENDING);
    // The hint is in milliseconds. It is longer than the two seconds between check points, so the
    // next report is due before the hint runs out.
    EXPECT_EQ(statuses.front().waitHint, 3000u);
    EXPECT_EQ(statuses.front().controlsAccepted, Svc::SERVICE_ACCEPT_STOP | Svc::SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_EQ(statuses.back().checkPoint, 0u);
    const auto started = StarterEvent(MSG_STARTER_STARTED);
    ASSERT_TRUE(started);
    // The virtual clock is not moved during this start, so the time taken is exactly 0 s.
    EXPECT_EQ(started->text, "Kelvo Call Center Server has started in 0 s.");
    EXPECT_EQ(started->category, Log::CategoryStartup);
}

TEST_F(StarterServiceTest, ReportsAGrowingCheckPointEveryTwoSecondsWhileTheStartUpObjectLoads)
{
    // Holds the service's thread inside createManager. The check points have to keep coming while
    // that thread is blocked.
    Testing::Gate loaded;
    StarterEnvironment env = Environment();
    auto create = env.createManager;
    env.createManager = [&, create](ComPtr<IActiveObjectManager>& manager) {
        loaded.Wait(); // the start-up object takes its time
        return create(manager);
    };
    starter_ = std::make_unique<CStarterService>(std::move(env));
    main_ = std::thread([this] { starter_->Main(host_); });
    // The first report comes at 0 s, then at 2 s and 4 s, each followed by a sleep. When the n-th
    // sleep has begun, check point n is therefore already set and can be read without a race.
    for (DWORD expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(clock_.waitForSleepsBegun(expected));
        EXPECT_EQ(host_.Status().currentState, Svc::SERVICE_START_PENDING);
        EXPECT_EQ(host_.Status().checkPoint, expected);
        clock_.advance(2s);
    }
    // Opened after three moves of 2 s, so the start ends at 6 s on the clock, the "6" in the
    // event.
    loaded.Open();
    ASSERT_TRUE(events_->WaitFor(MSG_STARTER_STARTED));
    EXPECT_EQ(StarterEvent(MSG_STARTER_STARTED)->inserts, (std::vector<std::string>{"6"}));
}

TEST_F(StarterServiceTest, AFailedStartLogsTheFailureAndStopsWithTheServiceSpecificCode)
{
    struct Case {
        const char* name;
        std::optional<std::string> path;
        HRESULT lookup;
        HRESULT expected;
        bool managerShutDown;
        // Empty means that the text is not compared, as with a failed lookup.
        std::string description;
    };
    // The two long paths mark the limit: 256 characters are refused like a missing path, with
    // E_UNEXPECTED and before any Shutdown of a manager, while 255 are accepted and get as far as
    // the lookup, which then fails with its own code.
    const Case cases[] = {
        {"no path", std::nullopt, Platform::S_OK, Platform::E_UNEXPECTED, false,
         "No start-up configuration path specified.\nService could not start."},
        {"path too long", std::string(256, 'p'), Platform::S_OK, Platform::E_UNEXPECTED, false,
         "No start-up configuration path specified.\nService could not start."},
        {"lookup fails", std::string(255, 'p'), Platform::E_ACCESSDENIED, Platform::E_ACCESSDENIED, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_->Clear();
        SetStartUpPath(c.path);
        ManagerScript script;
        script.lookup = c.lookup;
        StarterEnvironment env = Environment();
        env.createManager = [&](ComPtr<IActiveObjectManager>& manager) {
            g_managers.push_back(CFakeManager::Make(script));
            manager = g_managers.back();
            return Platform::S_OK;
        };
        FakeServiceContext host;
        // Runs on the test's own thread. A start that fails returns without waiting for a control,
        // so no second thread is needed; if it did wait, the test would hang here.
        CStarterService(std::move(env)).Main(host);
        const ServiceStatus last = host.Status();
        EXPECT_EQ(last.currentState, Svc::SERVICE_STOPPED);
        // This code tells the reader of the status to look at the service specific code, which
        // carries the HRESULT.
        EXPECT_EQ(last.win32ExitCode, Svc::ERROR_SERVICE_SPECIFIC_ERROR);
        EXPECT_EQ(last.serviceSpecificExitCode, static_cast<DWORD>(c.expected));
        const auto failed = StarterEvent(static_cast<std::uint32_t>(MSG_STARTER_START_FAILED));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->type, Log::EventType::Error);
        ASSERT_EQ(failed->inserts.size(), 2u);
        // The code is written as eight lower-case hex digits without a prefix: E_ACCESSDENIED,
        // 0x80070005, becomes "80070005".
        EXPECT_EQ(failed->inserts[0], c.expected == Platform::E_UNEXPECTED ? "8000ffff" : "80070005");
        if (!c.description.empty()) EXPECT_EQ(failed->inserts[1], c.description);
        // With a failed lookup the manager already exists, so it has to be shut down, and as the
        // last call made on it.
        const bool shutDown = !script.Calls().empty() && script.Calls().back() == "Shutdown";
        EXPECT_EQ(shutDown, c.managerShutDown);
        EXPECT_FALSE(StarterEvent(MSG_STARTER_STARTED));
    }
}

TEST_F(StarterServiceTest, ShutDownStopAndTerminateShutTheDistributorDownAndOnlyTerminateLeavesTheManager)
{
    // The task scheduler's process is told to stop after the manager's shut-down; after a
    // terminate the tray monitor ends the processes.
    struct Case {
        DWORD control;
        bool managerShutDown;
        std::uint32_t event;
    };
    const Case cases[] = {
        {Svc::SERVICE_CONTROL_SHUTDOWN, true, MSG_STARTER_STOPPED},
        {Svc::SERVICE_CONTROL_STOP, true, MSG_STARTER_STOPPED},
        {kControlTerminate, false, MSG_STARTER_TERMINATED},
    };
    RegisterDistributor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        events_->Clear();
        ManagerScript script;
        StarterEnvironment env = Environment();
        env.createManager = [&](ComPtr<IActiveObjectManager>& manager) {
            g_managers.push_back(CFakeManager::Make(script));
            manager = g_managers.back();
            return Platform::S_OK;
        };
        std::vector<std::string> schedulerStops; // the manager's calls when it came
        // Notes what the manager was last asked at that moment. "Shutdown" in the list therefore
        // proves the order, and the length of the list proves how often it happened.
        env.stopScheduler = [&] { schedulerStops.push_back(script.Calls().empty() ? "" : script.Calls().back()); };
        FakeServiceContext host;
        CStarterService starter(std::move(env));
        // The count runs on through all the cases, so each one checks the difference.
        const int shutdownsBefore = g_distributorShutdowns.Value();
        std::thread main([&] { starter.Main(host); });
        // Waiting for the event and not just the running state lets the start finish, so the count
        // of reports below is steady.
        ASSERT_TRUE(events_->WaitFor(MSG_STARTER_STARTED));
        // Controls that change nothing first: interrogate reports again, others are ignored.
        const auto reports = host.Statuses().size();
        host.Control(Svc::SERVICE_CONTROL_INTERROGATE);
        host.Control(2);
        host.Control(158);
        // Exactly one more report: interrogate gives it, the two other codes give none, and check
        // points no longer come once the service runs.
        EXPECT_EQ(host.Statuses().size(), reports + 1);
        EXPECT_EQ(host.Status().currentState, Svc::SERVICE_RUNNING);
        host.Control(c.control);
        main.join();
        EXPECT_EQ(host.Status().currentState, Svc::SERVICE_STOPPED);
        // Terminate counts as an orderly end as well: it reports stopped with exit code 0, like
        // stop and shutdown.
        EXPECT_EQ(host.Status().win32ExitCode, 0u);
        const std::vector<std::string> calls = script.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Shutdown"), c.managerShutDown ? 1 : 0);
        EXPECT_EQ(schedulerStops, c.managerShutDown ? std::vector<std::string>{"Shutdown"} : std::vector<std::string>{})
            << "the scheduler's process is told to stop once, after the manager's shut-down";
        // Once in the stop sequence, and again before the manager's Shutdown.
        EXPECT_EQ(g_distributorShutdowns.Value() - shutdownsBefore, c.managerShutDown ? 2 : 1);
        EXPECT_TRUE(StarterEvent(c.event));
        EXPECT_EQ(StarterEvent(c.event)->category, Log::CategoryShutdown);
        // All three controls end the service by letting Main return; endProcess is kept for a
        // manager that has failed.
        EXPECT_EQ(endedWith_, std::nullopt);
    }
}

TEST_F(StarterServiceTest, WithoutADistributorTheStopGoesOnAlone)
{
    // No class object is registered for the distributor here, so the starter cannot reach one and
    // must still shut the manager down and report its stop.
    Run();
    ASSERT_TRUE(host_.WaitForState(Svc::SERVICE_RUNNING));
    host_.Control(Svc::SERVICE_CONTROL_SHUTDOWN);
    Join();
    EXPECT_EQ(g_distributorShutdowns.Value(), 0);
    EXPECT_EQ(script_.Calls().back(), "Shutdown");
    EXPECT_EQ(StarterEventIds().back(), static_cast<std::uint32_t>(MSG_STARTER_STOPPED));
}

// Only the scheduler's own processes get their stop event, and no signal: neither another
// program of the suite nor one that merely has a module of that name loaded.
TEST(StopSchedulerProcessesTest, SetsTheStopEventOfTheSchedulersProcessesOnly)
{
    Testing::FakeProcesses processes;
    // The first name of each entry is the program and the rest are its modules. Process 12 has the
    // scheduler's name among its modules and must be left alone, while 13 has no modules and must
    // still be found.
    processes.running = {{10, {"ORB", "libLoom.so"}},
                         {11, {"LoomScheduler", "libCrew.so"}},
                         {12, {"DeskGate", "LoomScheduler"}},
                         {13, {"LoomScheduler"}}};
    // Every process has a stop event, so 10 and 12 are missing from the log because they were not
    // chosen, not because there was nothing to set.
    processes.withStopEvent = {10, 11, 12, 13};
    StopSchedulerProcesses(processes);
    EXPECT_EQ(processes.log, (std::vector<std::string>{"stop 11", "stop 13"}));
}

TEST_F(StarterServiceTest, SupervisionPingsEveryFiveSecondsAndEndsTheProcessWhenTheManagerFails)
{
    struct Case {
        const char* name;
        HRESULT ping;
        std::vector<std::uint32_t> events; // after the start
        std::optional<int> ended;
    };
    // An unavailable server is not treated as a failed manager: it brings no event and supervision
    // goes on. The death of the manager's process is noticed by a separate check, which the next
    // test covers.
    const Case cases[] = {
        {"answers", Platform::S_OK, {}, std::nullopt},
        {"unavailable", Platform::RPC_S_SERVER_UNAVAILABLE, {}, std::nullopt},
        {"fails", Platform::E_FAIL, {static_cast<std::uint32_t>(MSG_STARTER_MANAGER_NOT_RESPONDING)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_->Clear();
        // A clock for each case, so sleeps and time left over from an earlier starter cannot
        // disturb the counts.
        Testing::VirtualClock clock;
        ManagerScript script;
        script.ping = c.ping;
        StarterEnvironment env = Environment();
        env.clock = &clock;
        env.createManager = [&](ComPtr<IActiveObjectManager>& manager) {
            g_managers.push_back(CFakeManager::Make(script));
            manager = g_managers.back();
            return Platform::S_OK;
        };
        std::optional<int> ended;
        env.endProcess = [&](int code) { ended = code; };
        FakeServiceContext host;
        CStarterService starter(std::move(env));
        std::thread main([&] { starter.Main(host); });
        ASSERT_TRUE(events_->WaitFor(MSG_STARTER_STARTED));
        for (int pass = 1; pass <= 2; ++pass) {
            ASSERT_TRUE(clock.waitForSleepers(1));
            const auto begun = clock.sleepsBegun();
            clock.advance(4999ms); // not yet
            // The early move wakes the starter with 1 ms still to go, and it goes back to sleep.
            // Waiting for that new sleep proves it has looked at the time and decided against a
            // ping, so the count can be checked now.
            ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1));
            EXPECT_EQ(script.pings.Value(), pass - 1);
            clock.advance(1ms);
            ASSERT_TRUE(script.pings.WaitFor(pass));
            // A failed ping ends the supervision in the first pass. The starter does not sleep
            // again, so a second pass would wait for nothing.
            if (c.ended) break;
        }
        // Where the ping failed, Main returns by itself; the other cases need a control or the
        // join would not come back.
        if (!c.ended) host.Control(Svc::SERVICE_CONTROL_SHUTDOWN);
        main.join();
        std::vector<std::uint32_t> after = StarterEventIds();
        // Cuts everything up to and including the start event. The event is certain to be there,
        // since the test has waited for it, so stepping one past it stays in range.
        after.erase(after.begin(), std::find(after.begin(), after.end(), static_cast<std::uint32_t>(MSG_STARTER_STARTED)) + 1);
        if (!c.ended) after.pop_back(); // the stop's event
        EXPECT_EQ(after, c.events);
        EXPECT_EQ(ended, c.ended);
        if (c.ended) {
            EXPECT_EQ(host.Status().currentState, Svc::SERVICE_RUNNING); // no stopped report
            // The ping's own result is in the event: E_FAIL, 0x80004005, as hex digits.
            EXPECT_EQ(StarterEvent(MSG_STARTER_MANAGER_NOT_RESPONDING)->inserts[0], "80004005");
        }
    }
}

TEST_F(StarterServiceTest, AManagerProcessThatDiesEndsTheStarterWithItsExitCode)
{
    // A child stands in for the manager's own process.
    Testing::ChildProcess manager([](int channel) { return Testing::ChildReceive(channel) == 'x' ? 7 : 9; });
    // Set before Run, as the starter's thread reads it without a lock.
    script_.pid = manager.Pid();
    Run();
    ASSERT_TRUE(host_.WaitForState(Svc::SERVICE_RUNNING));
    // The first pass finds the child alive and pings, which shows that the starter accepts a
    // manager in another process.
    SupervisionPass();
    ASSERT_TRUE(script_.pings.WaitFor(1));
    ASSERT_TRUE(manager.Send('x'));
    // The process's end shows in the next pass, before any ping.
    ASSERT_TRUE(Testing::WaitForProcessExit(manager.Pid()));
    SupervisionPass();
    Join();
    // The starter itself ends with 1; the manager's 7 appears in the event, next to its pid.
    EXPECT_EQ(endedWith_, 1);
    EXPECT_EQ(script_.pings.Value(), 1);
    const auto exited = StarterEvent(MSG_STARTER_MANAGER_EXITED);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->inserts, (std::vector<std::string>{std::to_string(manager.Pid()), "7"}));
    EXPECT_EQ(exited->type, Log::EventType::Error);
    EXPECT_EQ(host_.Status().currentState, Svc::SERVICE_RUNNING);
    EXPECT_EQ(manager.Join(), 7);
}

TEST_F(StarterServiceTest, MakesSureOfTheDatabaseAndTheTftpServiceBeforeTheManager)
{
    struct Case {
        const char* name;
        std::optional<std::string> connectString;
        // Without the value the starter acts as if it were 1 and writes the 1 back.
        std::optional<std::uint32_t> startTftp; // nothing: the value is missing
        std::map<std::string, FakeServices::Service> services;
        std::vector<std::string> calls;
        std::vector<std::uint32_t> events;
        std::optional<std::uint32_t> startTftpAfter;
    };
    // Builds a service in the given state, with calls that succeed and a start that leads to
    // running.
    auto state = [](DWORD s) {
        FakeServices::Service service;
        service.status.currentState = s;
        return service;
    };
    // The start throws with this code and the service stays stopped, so the starter logs the
    // failure and goes on to the manager.
    FakeServices::Service failing = state(Svc::SERVICE_STOPPED);
    failing.startError = 1058;
    const std::uint32_t TftpStarted = MSG_STARTER_TFTP_STARTED, DbStarted = MSG_STARTER_DATABASE_STARTED,
                        DbStopped = MSG_STARTER_DATABASE_STOPPED, TftpPaused = MSG_STARTER_TFTP_PAUSED,
                        TftpStartFailed = static_cast<std::uint32_t>(MSG_STARTER_TFTP_START_FAILED),
                        DbNotYet = MSG_STARTER_DATABASE_NOT_YET_STARTED, TftpNotYet = MSG_STARTER_TFTP_NOT_YET_STARTED;
    // The PostgreSQL case has StartTFTP 0: its stopped TFTP service is not touched, and the
    // database alone is started. A value other than 0 or 1 is kept, as the 5 in the last case
    // shows. That case also shows that missing services neither stop the start nor write an event.
    const Case cases[] = {
        {"sqlite, tftp running", "sqlite:/x.db", std::nullopt, {{"TFTP Server", state(Svc::SERVICE_RUNNING)}}, {},
         {TftpStarted}, 1},
        {"postgresql stopped", "postgresql://db/kelvo", 0u,
         {{"postgresql", state(Svc::SERVICE_STOPPED)}, {"TFTP Server", state(Svc::SERVICE_STOPPED)}},
         {"start postgresql"}, {DbStopped, DbNotYet, DbStarted}, 0},
        {"tftp paused", std::nullopt, 1u, {{"TFTP Server", state(Svc::SERVICE_PAUSED)}}, {"control 3 TFTP Server"},
         {TftpPaused, TftpNotYet, TftpStarted}, 1},
        {"tftp fails to start", std::nullopt, 1u, {{"TFTP Server", failing}}, {"start TFTP Server"},
         {MSG_STARTER_TFTP_STOPPED, TftpStartFailed}, 1},
        {"nothing installed", "postgresql://db/kelvo", 5u, {}, {}, {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_->Clear();
        {
            // Both values are written or deleted in each case, because they would otherwise carry
            // over from the one before.
            Reg::Key key;
            ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(ConfigStore::kConfigurationKeyPath, key), 0);
            if (c.connectString)
                key.SetString(ConfigStore::kConnectStringValueName, *c.connectString);
            else
                key.DeleteValue(ConfigStore::kConnectStringValueName);
            ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kStarterKeyPath, key), 0);
            if (c.startTftp)
                key.SetDword("StartTFTP", *c.startTftp);
            else
                key.DeleteValue("StartTFTP");
        }
        FakeServices services;
        services.services = c.services;
        Testing::VirtualClock clock;
        StarterEnvironment env = Environment();
        env.clock = &clock;
        env.services = &services;
        FakeServiceContext host;
        CStarterService starter(std::move(env));
        std::thread main([&] { starter.Main(host); });
        // Each step comes as the clock moves (a second while a service comes up); a service
        // that runs gets two more seconds, and the start does not go on before. The clock
        // moves once for each pause the starter begins, so no move falls into a later pause.
        std::uint64_t seen = clock.sleepsBegun();
        for (std::uint32_t id : c.events) {
            // The event may come without a further pause, so the wait for one is limited to 100 ms
            // of real time and the event is looked for again. The second look matters: a pause
            // that began after the event belongs to the two seconds below, and must not be used up
            // here.
            while (!events_->Has(id))
                if (clock.waitForSleepsBegun(seen + 1, 100ms) && !events_->Has(id)) {
                    ++seen; // a pause before the event
                    clock.advance(1s);
                }
            if (id == TftpStarted || id == DbStarted) {
                // The two seconds take two sleeps: the first is cut at 1999 ms, and the starter
                // sleeps again for the last millisecond. Both are counted in seen, so the next
                // event starts from the right number.
                ASSERT_TRUE(clock.waitForSleepsBegun(++seen));
                clock.advance(1999ms);
                ASSERT_TRUE(clock.waitForSleepsBegun(++seen)); // it sleeps on
                EXPECT_EQ(host.Statuses().size(), 1u);         // no check point yet
                clock.advance(1ms);
            }
        }
        ASSERT_TRUE(host.WaitForState(Svc::SERVICE_RUNNING));
        host.Control(Svc::SERVICE_CONTROL_SHUTDOWN);
        main.join();
        EXPECT_EQ(services.calls, c.calls);
        std::vector<std::uint32_t> before = StarterEventIds();
        // Drops the start event and all after it, which leaves what was written before the manager
        // was up.
        before.erase(std::find(before.begin(), before.end(), static_cast<std::uint32_t>(MSG_STARTER_STARTED)), before.end());
        EXPECT_EQ(before, c.events);
        Reg::Key key;
        // A value that no case expects, so a query that sets nothing cannot pass by chance.
        std::uint32_t tftp = 99;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kStarterKeyPath, key), 0);
        EXPECT_EQ(key.QueryDword("StartTFTP", tftp), 0);
        EXPECT_EQ(tftp, c.startTftpAfter);
    }
}

#ifdef KELVO_ORB_PROGRAM

// Managers of the ORB program the starter drops without a release stay reachable here.
std::vector<ComPtr<IActiveObjectManager>>& g_remoteManagers = *new std::vector<ComPtr<IActiveObjectManager>>;

// The ORB program registered under a store's state root as the local server of the
// manager, with the store's module and the test objects; the start-up object is one of
// them, stored under the root as "Watched".
class StarterManagerProcessTest : public StarterServiceTest {
protected:
    void SetUp() override
    {
        // Made before the base class's set-up and released after its tear-down, so the store is
        // there for the whole life of the starter.
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        StarterServiceTest::SetUp();
        // Replaces the path that the base class has just set.
        SetStartUpPath("Watched");
#ifdef KELVO_FAKE_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
#endif
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), Platform::S_OK);
#ifdef KELVO_ORB_TEST_OBJECTS
        ASSERT_EQ(Platform::RegisterModule(KELVO_ORB_TEST_OBJECTS), Platform::S_OK);
#endif
        // Writes the program's registration and exits. It has to be done before the first
        // creation, which finds the program through that registration.
        Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The provider starts the program (the machine's configuration event proxy is
        // there) and keeps it running until the starter's manager does.
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider_.PutVoid()),
                  Platform::S_OK);
        ComPtr<IConfigConnection> writer;
        ASSERT_EQ(provider_->get_Connection(CFG_MODE_READWRITE, Platform::Bstr(u"Test"), writer.Put()), Platform::S_OK);
        ComPtr<IConfigObject> root, made;
        ASSERT_EQ(writer->get_RootObject(root.Put()), Platform::S_OK);
        ASSERT_EQ(root->CreateObject(Platform::Bstr(u"Watched"), Platform::Bstr(u"Item"), Platform::Bstr(), made.Put()),
                  Platform::S_OK);
        made->put_Property(Platform::Bstr(u"__ProgID"), Platform::Variant(u"KELvo.OrbTest.ActiveObject.1"));
        made->put_Property(Platform::Bstr(u"Name"), Platform::Variant(u"Watched"));
        // The starter looks the object up through the program, not through this writer, so the
        // edits have to be committed before the service runs.
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        std::shared_ptr<Platform::Ipc::Connection> connection;
        // Connects just to learn the program's process id from the other end; the connection is
        // dropped when the set-up returns.
        ASSERT_EQ(Platform::Ipc::Connect("ORB", &connection), Platform::S_OK);
        orb_ = connection->Peer().Pid();
        // Makes sure that the program really is another process. One of the tests kills this pid.
        ASSERT_NE(orb_, ::getpid());
    }
    void TearDown() override
    {
        // The starter is stopped first, while the program can still answer its calls. The
        // provider's reference goes next, and the program is stopped last.
        StarterServiceTest::TearDown();
        provider_ = nullptr;
        if (orb_ > 0 && !Testing::StopProcess(orb_))
            ADD_FAILURE() << "the ORB program did not stop";
    }

    // The starter's environment with the real manager.
    StarterEnvironment ProcessEnvironment()
    {
        StarterEnvironment env = Environment();
        env.createManager = [](ComPtr<IActiveObjectManager>& manager) {
            const HRESULT hr = CreateManagerProcess(manager);
            // Kept only when a manager was really made, so the list holds no null entries and its
            // size is the number of managers.
            if (manager) g_remoteManagers.push_back(manager);
            return hr;
        };
        return env;
    }
    // One supervision pass, waited for until the starter sleeps again.
    void CompletedSupervisionPass()
    {
        ASSERT_TRUE(clock_.waitForSleepers(1));
        const auto begun = clock_.sleepsBegun();
        clock_.advance(5s);
        // The next sleep begins when the pass is over and its ping has been judged, so a test may
        // check afterwards that no event came. A pass that ends the starter has no such sleep; for
        // that one use SupervisionPass.
        ASSERT_TRUE(clock_.waitForSleepsBegun(begun + 1));
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
    // -1 means there is no program for TearDown to stop. A test that has seen it exit sets this
    // again, so a pid that is no longer the program's is not touched.
    pid_t orb_ = -1;
};

TEST_F(StarterManagerProcessTest, StartsTheManagerInTheOrbProgramAndEndsWithCodeOneWhenThatProcessDies)
{
    Run(ProcessEnvironment());
    ASSERT_TRUE(host_.WaitForState(Svc::SERVICE_RUNNING));
    ASSERT_TRUE(events_->WaitFor(MSG_STARTER_STARTED));
    ASSERT_EQ(g_remoteManagers.size(), 1u);
    std::int32_t pid = 0;
    ASSERT_EQ(g_remoteManagers.back()->get__ProcessId(&pid), Platform::S_OK);
    // The pid is the one found in the set-up, so the manager lives in the program that is already
    // running, not in a second one.
    ASSERT_EQ(pid, orb_);
    // The manager answers its ping from the program's process.
    CompletedSupervisionPass();
    EXPECT_FALSE(events_->Has(MSG_STARTER_MANAGER_NOT_RESPONDING));
    EXPECT_FALSE(endedWith_);

    // SIGKILL cannot be caught, so the program has no chance to shut its manager down or tell its
    // clients.
    ASSERT_EQ(::kill(orb_, SIGKILL), 0);
    ASSERT_TRUE(Testing::WaitForProcessExit(orb_));
    // The starter does not sleep again after this pass, so the test waits for the join instead.
    SupervisionPass();
    Join();
    EXPECT_EQ(endedWith_, 1);
    const auto exited = StarterEvent(MSG_STARTER_MANAGER_EXITED);
    ASSERT_TRUE(exited);
    // Checks the number itself; a check through the constant would follow any change to it.
    EXPECT_EQ(exited->id, 0xC0040003u);
    // Not the starter's child: its exit code is not the starter's to read.
    EXPECT_EQ(exited->inserts, (std::vector<std::string>{std::to_string(orb_), "-1"}));
    EXPECT_FALSE(events_->Has(MSG_STARTER_MANAGER_NOT_RESPONDING));
    EXPECT_EQ(host_.Status().currentState, Svc::SERVICE_RUNNING); // no stopped report
    orb_ = -1;
}

TEST_F(StarterManagerProcessTest, AfterTheStopTheOrbProgramEndsOnceItsLastClientHasGone)
{
    Run(ProcessEnvironment());
    ASSERT_TRUE(host_.WaitForState(Svc::SERVICE_RUNNING));
    ASSERT_TRUE(events_->WaitFor(MSG_STARTER_STARTED));
    host_.Control(Svc::SERVICE_CONTROL_STOP);
    Join();
    EXPECT_EQ(host_.Status().currentState, Svc::SERVICE_STOPPED);
    // The manager is shut down but the program still serves this process's clients.
    std::int32_t pid = 0;
    // The reference in g_remoteManagers still reaches the program after the stop, so the shut-down
    // of the manager has not ended its process.
    ASSERT_EQ(g_remoteManagers.back()->get__ProcessId(&pid), Platform::S_OK);
    EXPECT_EQ(pid, orb_);
    // Everything on this side that may hold the program is released before the wait: the starter,
    // whose thread has been joined, then the managers kept in the list, then the provider. One
    // reference left over would keep the program running and the wait would fail.
    starter_.reset();
    g_remoteManagers.clear();
    provider_ = nullptr;
    // Nobody holds the manager or the event proxy but their class objects: the program ends.
    ASSERT_TRUE(Testing::WaitForProcessExit(orb_)); // else the tear-down ends it
    orb_ = -1;
}

#endif

} // namespace
} // namespace KELvo::Starter::Tests
