// One alert service per server: AlarmDesk created in two processes reaches the one service
// that the distributor's surrogate hosts beside the distributor; the service goes with the
// last reference while the distributor stays, and the next creation finds a fresh one.
#include "Components/Acd/AlarmDesk/AlarmDesk.h"
#include "Components/Acd/AlarmDesk/tests/AlarmDeskFixture.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Reg = Platform::Registry;

// The remote accessor and the facades' engine the distributor starts (stand-ins here);
// their headers declare the suite's categories a second time.
constexpr Platform::CLSID kRemoteAccessor = Platform::MakeGuid("{F4B6C7FC-B5E5-42C1-A139-F802C6D9F58B}");
constexpr Platform::CLSID kFacadeEngine = Platform::MakeGuid("{01554687-8C92-4A9B-85DB-BF52884FC4A1}");

void SetSuiteValue(const std::string& path, const std::string& name, const std::string& value)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    ASSERT_EQ(key.SetString(name, value), 0);
}

class AlarmDeskServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        const auto file = Platform::StateDir() / "alarm-desk-acd.db";
        std::filesystem::create_directories(file.parent_path());
        SetSuiteValue(kAcdSettingsKeyPath, "ConnectString", "sqlite:" + file.string());
        // This process's group holds the users' and the administrators' roles.
        const std::string group = "S-1-22-2-" + std::to_string(::getgid());
        SetSuiteValue(KELvo::SuiteKeyPath("Identities"), "KelvoUsers", group);
        SetSuiteValue(KELvo::SuiteKeyPath("Identities"), "KelvoAdmins", group);
        SetSuiteValue(KELvo::SuiteKeyPath("Roles"), "KelvoUsers", "KelvoUsers");
        SetSuiteValue(KELvo::SuiteKeyPath("Roles"), "KelvoAdmins", "KelvoAdmins");
        ASSERT_EQ(Platform::RegisterModule(KELVO_QUEUE_ENGINE_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_ALARM_DESK_MODULE), Platform::S_OK);
        for (const Platform::CLSID& clsid : {kRemoteAccessor, kFacadeEngine}) {
            Reg::Key server;
            ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                          .Create("CLSID\\" + Platform::GuidToString(clsid) + "\\InprocServer32", server),
                      0);
            ASSERT_EQ(server.SetString("", KELVO_ACD_STAND_IN_MODULE), 0);
            ASSERT_EQ(server.SetString("ThreadingModel", "Free"), 0);
        }
    }
};

ComPtr<IACDAlarmDesk> CreateService(HRESULT* result = nullptr)
{
    ComPtr<IACDAlarmDesk> service;
    const HRESULT hr = Platform::CoCreateInstance(CLSID_AlarmDesk, nullptr, Platform::CLSCTX_ALL, IID_IACDAlarmDesk,
                                                  service.PutVoid());
    if (result) *result = hr;
    return service;
}

TEST_F(AlarmDeskServer, ClientsInTwoProcessesShareTheOneServiceOfTheDistributorsProcess)
{
    // The second client, forked before this process talks to any other.
    Testing::ChildProcess client([](int channel) {
        if (Testing::ChildReceive(channel) != 'g') return 2;
        ComPtr<IACDAlarmDesk> service = CreateService();
        if (!service || !service.As<Platform::Ipc::RemoteObject>()) return 3;
        Bstr text;
        if (service->get_ConfigXML(&text) != Platform::S_OK || text.View() != u"<Configuration/>") return 4;
        // Already started, by the other process.
        if (service->Start() != Platform::E_FAIL) return 5;
        Testing::ChildSend(channel, 'k');
        return 0;
    });

    // A connection of our own keeps the distributor's process while the service comes and goes.
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID_IACDConnection,
                                         distributor.PutVoid()),
              Platform::S_OK);

    ComPtr<Platform::IUnknown> aggregate;
    ComPtr<Platform::IUnknown> outer = ComPtr<Platform::IUnknown>(distributor.Get());
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_AlarmDesk, outer.Get(), Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                         aggregate.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);

    HRESULT hr = Platform::E_FAIL;
    ComPtr<IACDAlarmDesk> service = CreateService(&hr);
    ASSERT_EQ(hr, Platform::S_OK);
    EXPECT_TRUE(service.As<Platform::Ipc::RemoteObject>()) << "the service runs in the distributor's process";
    EXPECT_EQ(service->Start(), Platform::S_OK);
    EXPECT_EQ(service->put_ConfigXML(Bstr(u"<Configuration/>")), Platform::S_OK);
    // Stored with the distributor.
    Platform::Variant stored;
    EXPECT_EQ(distributor->get_Property(Bstr(u"AlarmDeskConfiguration"), &stored), Platform::S_OK);
    ASSERT_EQ(stored.Type(), Platform::VT_BSTR);
    EXPECT_EQ(stored.Str().View(), u"<Configuration/>");

    ASSERT_TRUE(client.Send('g'));
    EXPECT_EQ(client.Receive(), 'k');
    EXPECT_EQ(client.Join(), 0);

    // The last reference gone, the next creation builds a fresh, stopped service. A release
    // crosses the channel without an answer, and the distributor's process lets the object go
    // on its call pool, so the other client's and our own releases may still be on their way
    // when the next creation arrives: a creation in that moment meets the old service.
    service = nullptr;
    Bstr text;
    ASSERT_TRUE(Testing::Eventually([&] {
        service = CreateService(&hr);
        if (hr != Platform::S_OK || !service) return false;
        if (service->get_ConfigXML(&text) == static_cast<HRESULT>(c_hrNotStarted)) return true;
        service = nullptr;
        return false;
    })) << "the service outlived its last reference";
    EXPECT_EQ(service->Start(), Platform::S_OK);
    EXPECT_EQ(service->get_ConfigXML(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"<Configuration/>");
    service = nullptr;
    EXPECT_EQ(distributor->Shutdown(), Platform::S_OK);
    distributor = nullptr;
}

} // namespace

namespace {

// The active object starts the server's service when it is loaded and lets it go when it is
// unloaded; the register flags it is given stay as they were.
TEST_F(AlarmDeskServer, TheActiveObjectStartsTheServiceAndLetsItGo)
{
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID_IACDConnection,
                                         distributor.PutVoid()),
              Platform::S_OK);
    ComPtr<KELvo::IActiveObject> active;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_AlarmDeskAO, nullptr, Platform::CLSCTX_INPROC_SERVER, KELvo::IID_IActiveObject,
                                         active.PutVoid()),
              Platform::S_OK);
    std::int32_t flags = 5;
    EXPECT_EQ(active->Load(nullptr, &flags), Platform::S_OK);
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(active->BeforeReload(nullptr), Platform::S_OK);
    EXPECT_EQ(active->Ping(), Platform::S_OK);

    ComPtr<IACDAlarmDesk> service = CreateService();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->Start(), Platform::E_FAIL) << "started by the active object";

    ComPtr<KELvo::IWorkingObjectPool> pool;
    ASSERT_EQ(active.As(&pool), Platform::S_OK);
    ComPtr<Platform::IUnknown> itself;
    EXPECT_EQ(pool->Get(itself.Put()), Platform::S_OK);
    ComPtr<KELvo::IActiveObject> again;
    EXPECT_EQ(pool->Get2(KELvo::IID_IActiveObject, again.PutVoid()), Platform::S_OK);
    EXPECT_EQ(again.Get(), active.Get());
    ComPtr<Platform::ISupportErrorInfo> errors;
    ASSERT_EQ(active.As(&errors), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(KELvo::IID_IActiveObject), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(KELvo::IID_IWorkingObjectPool), Platform::S_FALSE);

    EXPECT_EQ(active->Unload(), Platform::S_OK);
    service = nullptr;
    service = CreateService();
    ASSERT_TRUE(service);
    Bstr text;
    EXPECT_EQ(service->get_ConfigXML(&text), static_cast<HRESULT>(c_hrNotStarted)) << "the unloaded object held the last";
    service = nullptr;
    itself = nullptr;
    again = nullptr;
    pool = nullptr;
    errors = nullptr;
    active = nullptr;
    EXPECT_EQ(distributor->Shutdown(), Platform::S_OK);
}

} // namespace

namespace {

using AlarmDeskTesting::RecordingAlertSink;

// The subscriber's sink in a client process: a new subscription to the server's one service.
ComPtr<RecordingAlertSink> Subscribe(IACDAlarmDesk* service)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    ComPtr<Platform::IConnectionPoint> point;
    auto sink = RecordingAlertSink::Make();
    Platform::DWORD cookie = 0;
    if (Platform::FAILED(service->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
        Platform::FAILED(container->FindConnectionPoint(IID_IACDAlertNotification, point.Put())) ||
        Platform::FAILED(point->Advise(static_cast<IACDAlertNotification*>(sink.Get()), &cookie)))
        return nullptr;
    return sink;
}

// The distributor's real counters: a call-centre counter of the requests that entered a
// queue, a trigger counter of the statistics module. A client in this process and one in
// another subscribe to the one service; a request entering a queue turns the alert on for
// both.
TEST_F(AlarmDeskServer, ClientsInTwoProcessesHearTheSameAlertsOfTheDistributorsCounters)
{
    Testing::ChildProcess client([](int channel) {
        if (Testing::ChildReceive(channel) != 'g') return 2;
        ComPtr<IACDAlarmDesk> service = CreateService();
        if (!service) return 3;
        auto sink = Subscribe(service.Get());
        if (!sink) return 4;
        Testing::ChildSend(channel, 'r');
        if (!sink->WaitCalls(1)) return 5;
        const auto lines = sink->Lines();
        if (lines.size() != 1 || lines[0].rfind("1 Red 255 4/(null)/InQueue 1 @", 0) != 0) return 6;
        Testing::ChildSend(channel, 'n');
        return Testing::ChildReceive(channel) == 'e' ? 0 : 7;
    });
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALL_STATS_MODULE), Platform::S_OK);

    // The configurations are read when the distributor starts: stored first, then the
    // distributor's process is let go.
    {
        ComPtr<IACDConnection> writer;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID_IACDConnection,
                                             writer.PutVoid()),
                  Platform::S_OK);
        const Platform::Variant counters(Bstr(
            u"<counters><counter name=\"InQueue\" type=\"number\" aggregation=\"sum\" progid=\"KELvo.ACD.TriggerCounters.1\">"
            u"<scope object=\"global\"><event_source object=\"customer session\" filter=\"\"/></scope>"
            u"<data><trigger type=\"number\"><event id=\"Entered in Queue\" kind=\"customer session\">"
            u"<state id=\"queued\" alertable=\"true\"/></event></trigger></data></counter></counters>"));
        ASSERT_EQ(writer->put_Property(Bstr(u"CountersConfiguration"), &counters), Platform::S_OK);
        const Platform::Variant alerts(Bstr(
            u"<Configuration><Node Name=\"AT\"><Node Name=\"Red\"><Int Name=\"AC\">255</Int></Node></Node>"
            u"<Node Name=\"CA\"><Node Name=\"InQueue\"><Node Name=\"Red\"><Int Name=\"Mi\">1</Int></Node></Node></Node>"
            u"</Configuration>"));
        ASSERT_EQ(writer->put_Property(Bstr(u"AlarmDeskConfiguration"), &alerts), Platform::S_OK);
        std::shared_ptr<Platform::Ipc::Connection> surrogate;
        ASSERT_EQ(Platform::Ipc::Connect("kelvo-surrogate", &surrogate), Platform::S_OK);
        const pid_t pid = surrogate->Peer().Pid();
        surrogate->Close();
        surrogate->Join();
        writer = nullptr;
        ASSERT_TRUE(Testing::WaitForProcessExit(pid));
    }

    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID_IACDConnection,
                                         distributor.PutVoid()),
              Platform::S_OK);
    ComPtr<IACDAlarmDesk> service = CreateService();
    ASSERT_TRUE(service);
    ASSERT_EQ(service->Start(), Platform::S_OK);
    auto sink = Subscribe(service.Get());
    ASSERT_TRUE(sink);
    ASSERT_TRUE(client.Send('g'));
    ASSERT_EQ(client.Receive(), 'r');
    EXPECT_EQ(sink->Calls(), 0) << "no request yet";

    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(distributor->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(admin->CreateQueue(Bstr(u"Sales"), Bstr(), queue.Put()), Platform::S_OK);
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), 0, request.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request.As(&manager), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);

    ASSERT_TRUE(sink->WaitCalls(1));
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_EQ(sink->Lines()[0].rfind("1 Red 255 4/(null)/InQueue 1 @", 0), 0u) << sink->Lines()[0];
    EXPECT_EQ(client.Receive(), 'n') << "the other process heard the same";
    client.Send('e');
    EXPECT_EQ(client.Join(), 0);

    request->Close();
    request = nullptr;
    manager = nullptr;
    queue = nullptr;
    admin = nullptr;
    service = nullptr;
    EXPECT_EQ(distributor->Shutdown(), Platform::S_OK);
    distributor = nullptr;
}

} // namespace
