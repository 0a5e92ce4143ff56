// The telephony event handler over the LineBridge provider and the scenario's engine, on
// the scenario's virtual clock: loading with every line there, with a line that comes late
// or never, with a provider that has no address; the lines it opens and hands out; the
// events it accepts before, while and after it is loaded; unloading and its release.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/ServiceLocator.h"
#include "Components/Switchboard/CallEventFilters/Filters.h"
#include "Components/Switchboard/CallEventHub/AddressRegistry.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/EventHub.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Switchboard/CallEventHub/TapiLine.h"
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Loom/EventObject.h"
#include "Components/Switchboard/tests/CallEventHubStubCalls.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Media/Wave.h"
#include "Platform/Registry/RegApi.h"
#include "Platform/Telephony/Client.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/CallEventHubStandIns/ScriptedServiceBlock.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/SwitchboardScenario/StubPrivateLine.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <dlfcn.h>
#include <future>
#include <optional>
#include <set>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
namespace Log = Platform::EventLog;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The handler's "Lines": a value whose collection holds the line configurations.
class CLinesValue final
    : public Platform::ComObject<CLinesValue, Platform::DispatchImpl<IValue>, Platform::Via<Platform::IDispatch, IValue>,
                                 Platform::DispatchImpl<IValueCollection>> {
public:
    explicit CLinesValue(std::vector<Variant> items) : items_(std::move(items)) {}
    HRESULT get_Value(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    HRESULT get_Item(std::int32_t, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT _NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* count) override
    {
        *count = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }
    HRESULT EnumerateValues(Platform::IEnumVARIANT** out) override
    {
        *out = Platform::MakeEnumVariant(items_).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<Variant> items_;
};

HRESULT Refuse(Platform::IUnknown*, Platform::REFIID, void** ppv)
{
    *ppv = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT MakeContext(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
{
    return Platform::MakeExpando()->QueryInterface(riid, ppv);
}

class CallEventHubHandlerTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        // Registered before the PBX's start-up, which may load a handler; the manual-reset
        // event is the platform's own, which the manager's loads use too. The media classes
        // last: a case may revoke them.
        const std::pair<const Platform::CLSID*, Platform::HRESULT (*)(Platform::IUnknown*, Platform::REFIID, void**)>
            classes[] = {{&CLSID_EventObjectClass, &Refuse},       {&CLSID_PropertyMapClass, &Refuse},
                         {&CLSID_ContextObjectClass, &MakeContext},
                         {&CLSID_TapiProxyClass, &CreateTapiProxy},  {&CLSID_ServiceLocator, &Orb::CreateServiceLocator},
                         {&CLSID_CallEventHub, &CreateCallEventHub}, {&CLSID_CallEventHubLine, &CreateHandledLine},
                         {&Msp::CLSID_SwitchboardAddress, &Msp::CSwitchboardAddress::Create}};
        for (const auto& [clsid, creator] : classes) {
            auto factory = Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal);
            Platform::DWORD cookie = 0;
            ASSERT_EQ(Platform::CoRegisterClassObject(*clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                      Platform::REGCLS_MULTIPLEUSE, &cookie),
                      Platform::S_OK);
            cookies_.push_back(cookie);
        }
        Log::AddSink(sink_);
        BeforeLoad();
        scenario_->Load();
        if (!providerAdded_)
            AddProvider();
    }
    // What a case stores before the PBX is loaded.
    virtual void BeforeLoad() {}
    void AddProvider()
    {
        Platform::DWORD id = 0;
        ASSERT_EQ(T::lineAddProvider("LineBridge.tsp", &id), 0);
        providerAdded_ = true;
    }
    void TearDown() override
    {
        Testing::WaitForTelephonyShutdown(Clock(), *sink_);
        Log::RemoveSink(sink_);
        for (auto cookie : cookies_)
            if (cookie)
                Platform::CoRevokeClassObject(cookie);
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        EXPECT_EQ(CCallRegistry::Uses(), 0u);
        Testing::TempStateRootTest::TearDown();
    }
    Testing::VirtualClock& Clock() { return scenario_->Clock(); }

    // A loaded line configuration naming the address.
    ComPtr<IWorkingObjectPool> LineConfig(const std::u16string& line, const std::u16string& service = u"")
    {
        ComPtr<IActiveObject> object;
        EXPECT_EQ(CreateHandledLine(nullptr, Platform::IidOf<IActiveObject>(), object.PutVoid()), Platform::S_OK);
        std::map<std::u16string, Variant> values = {{u"TAPILine", Variant(Bstr(line))},
                                                     {u"ServiceName", Variant(Bstr(service))},
                                                     {u"ServiceBlock", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(block_.Get())))}};
        if (eventFilter_)
            values[u"EventFilter"] = Variant(static_cast<Platform::IUnknown*>(eventFilter_.Get()));
        auto reader = Testing::CConfigReaderStandIn::Make(std::move(values));
        std::int32_t flags = 0;
        EXPECT_EQ(object->Load(reader.Get(), &flags), Platform::S_OK);
        ComPtr<IWorkingObjectPool> pool;
        object->QueryInterface(Platform::IidOf<IWorkingObjectPool>(), pool.PutVoid());
        return pool;
    }
    ComPtr<IConfigObjectReader> HandlerReader(const std::u16string& provider, const std::vector<std::u16string>& lines,
                                              std::int32_t loading = 1, std::int32_t interLine = 1)
    {
        std::vector<Variant> items;
        for (const auto& line : lines)
            items.emplace_back(static_cast<Platform::IUnknown*>(LineConfig(line).Get()));
        auto value = CLinesValue::Make(std::move(items));
        std::map<std::u16string, Variant> values = {
            {u"TAPIProvider", Variant(Bstr(provider))},
            {u"Lines", Variant(static_cast<Platform::IUnknown*>(static_cast<IValue*>(value.Get())))},
            {u"LoadingTimeout", Variant(loading)},
            {u"InterLineTimeout", Variant(interLine)},
            {u"Logger", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(loggerPool_.Get())))}};
        return ComPtr<IConfigObjectReader>::Attach(
            static_cast<IConfigObjectReader*>(Testing::CConfigReaderStandIn::Make(std::move(values)).Detach()));
    }
    ComPtr<IActiveObject> MakeHandler()
    {
        ComPtr<IActiveObject> handler;
        EXPECT_EQ(CreateCallEventHub(nullptr, Platform::IidOf<IActiveObject>(), handler.PutVoid()), Platform::S_OK);
        return handler;
    }
    // Loads on another thread while the clock is moved on in steps of stepMs, until the load
    // ends; then() runs once the handler has reported the event id.
    HRESULT LoadMovingTheClock(IActiveObject* handler, IConfigObjectReader* reader, int stepMs,
                               std::uint32_t announceAfter = 0, std::function<void()> announce = nullptr)
    {
        auto loaded = std::async(std::launch::async, [&] {
            std::int32_t flags = 0;
            HRESULT hr = handler->Load(reader, &flags);
            EXPECT_EQ(flags, 0x111);
            return hr;
        });
        bool announced = !announce;
        std::uint64_t sleeps = Clock().sleepsBegun();
        for (int i = 0; i < 400 && loaded.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i) {
            if (!announced && Has(announceAfter)) {
                announce();
                announced = true;
                continue;
            }
            if (announced) {
                // A step is taken only once a new sleep has begun on the clock (or a short
                // while has passed without one): the handler reads the clock before each wait,
                // and a step between that reading and its wait would lengthen the wait it
                // reports.
                Clock().waitForSleepsBegun(sleeps + 1, std::chrono::milliseconds(200));
                sleeps = Clock().sleepsBegun();
                Clock().advance(std::chrono::milliseconds(stepMs));
            }
        }
        // A load still waiting fails the case rather than hanging it.
        for (int i = 0; i < 100 && loaded.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
            Clock().advance(std::chrono::milliseconds(5000));
        return loaded.get();
    }
    bool Has(std::uint32_t id)
    {
        for (const auto& e : sink_->Entries())
            if (e.source == kHandlerEventSource && e.id == id)
                return true;
        return false;
    }
    // The handler's entries: id and inserts.
    std::vector<std::string> Reported()
    {
        std::vector<std::string> out;
        for (const auto& e : sink_->Entries()) {
            if (e.source != kHandlerEventSource)
                continue;
            char id[16];
            std::snprintf(id, sizeof id, "0x%08X", e.id);
            std::string text = id;
            for (const auto& insert : e.inserts)
                text += " " + insert;
            out.push_back(text);
        }
        return out;
    }
    // The engine's announcement of a line made at run time, which the provider turns into a
    // new address.
    void AnnounceLine(ISwitchboardLine* line, bool created = true)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(scenario_->Pbx().QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()),
                  Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_ISwitchboardEventNotification2, point.Put()), Platform::S_OK);
        ComPtr<Platform::IEnumConnections> subscribers;
        ASSERT_EQ(point->EnumConnections(subscribers.Put()), Platform::S_OK);
        Platform::CONNECTDATA data;
        std::uint32_t fetched = 0;
        while (subscribers->Next(1, &data, &fetched) == Platform::S_OK && fetched == 1) {
            ComPtr<ISwitchboardEventNotification2> sink;
            if (Platform::SUCCEEDED(data.pUnk->QueryInterface(IID_ISwitchboardEventNotification2, sink.PutVoid()))) {
                ISwitchboardLine* made[] = {line};
                EXPECT_EQ(created ? sink->OnLinesCreated(1, made) : sink->OnLinesDeleted(1, made), Platform::S_OK);
            }
            data.pUnk->Release();
        }
    }
    ComPtr<ITAPILineAccessProvider> Provider(IActiveObject* handler)
    {
        ComPtr<IWorkingObjectPool> pool;
        EXPECT_EQ(handler->QueryInterface(Platform::IidOf<IWorkingObjectPool>(), pool.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IUnknown> object;
        EXPECT_EQ(pool->Get(object.Put()), Platform::S_OK);
        ComPtr<ITAPILineAccessProvider> provider;
        EXPECT_EQ(object->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
        return provider;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    bool providerAdded_ = false;
    ComPtr<CVirtualLine> a_, b_;
    std::vector<Platform::DWORD> cookies_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    ComPtr<Testing::CObjectPool> block_ = Testing::CObjectPool::Make();
    // The event filter the lines' configurations name, when a case sets one.
    ComPtr<IWorkingObjectPool> eventFilter_;
    ComPtr<Testing::CRecordingCallLogger> logger_ = Testing::CRecordingCallLogger::Make();
    ComPtr<Testing::CObjectPool> loggerPool_ =
        Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
};

TEST_F(CallEventHubHandlerTest, EveryLineIsThereAtOnceAndTheHandlerHandsOutItsLines)
{
    auto handler = MakeHandler();
    ComPtr<T::ITTAPIEventNotification> sink;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<T::ITTAPIEventNotification>(), sink.PutVoid()), Platform::S_OK);
    EXPECT_EQ(sink->Event(T::TE_CALLSTATE, nullptr), Platform::S_FALSE); // not loaded
    // Only A is configured; the provider's name matches without regard to case.
    std::int32_t flags = 0;
    ASSERT_EQ(handler->Load(HandlerReader(u"linebridge.TSP", {u"A"}).Get(), &flags), Platform::S_OK);
    EXPECT_EQ(flags, 0x111);
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0x4004020A 0.00"}));

    auto provider = Provider(handler.Get());
    ComPtr<ITAPILineAccess> access;
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"A"), access.Put()), Platform::S_OK);
    EXPECT_TRUE(access);
    // B is not configured and is opened all the same.
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"B"), access.Put()), Platform::S_OK);
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"Z"), access.Put()), Platform::E_FAIL);
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"Z"), nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(Reported().back(), "0x80040200 linebridge.TSP Z");
    EXPECT_EQ(Reported().size(), 2u);
    access = nullptr;
    ComPtr<IActiveObject> again;
    EXPECT_EQ(ComPtr<IWorkingObjectPool>(handler.As<IWorkingObjectPool>())->Get2(Platform::IidOf<IActiveObject>(),
                                                                                   again.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(again.Get(), handler.Get());
    again = nullptr;

    EXPECT_EQ(handler->Unload(), Platform::S_OK);
    EXPECT_EQ(sink->Event(T::TE_CALLSTATE, nullptr), Platform::S_FALSE); // unloaded
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"A"), access.Put()), Platform::E_FAIL);
    provider = nullptr;
    sink = nullptr;
    handler = nullptr;
    EXPECT_TRUE(Testing::Eventually([] { return CClassObjectCache<CHandlerCache>::Uses() == 0; }));
    // The telephony object is shut down 5 s after the handler let it go.
    Clock().advance(std::chrono::milliseconds(5000));
    EXPECT_TRUE(Testing::Eventually([&] { return Has(0x4004020D); }));
}

TEST_F(CallEventHubHandlerTest, ALineThatNeverComesFailsTheLoadAfterThreeAttempts)
{
    auto handler = MakeHandler();
    // "a" is not "A": a line name must match exactly.
    EXPECT_EQ(LoadMovingTheClock(handler.Get(), HandlerReader(u"LineBridge.tsp", {u"A", u"a"}).Get(), 500),
              HRESULT(0x80040402));
    const std::vector<std::string> attempt = {"0x80040204 LineBridge.tsp", "0x40040205 1 LineBridge.tsp"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), attempt.begin(), attempt.end());
    expected.push_back("0x80040200 LineBridge.tsp a");
    auto reported = Reported();
    ASSERT_FALSE(reported.empty());
    // The text is the module's own (the test program carries other tables under its ids).
    EXPECT_EQ(reported.back().substr(0, 21), "0xC004020E 0x80040402");
    reported.pop_back();
    // The keeper's shutdowns between the attempts are its own reports.
    reported.erase(std::remove(reported.begin(), reported.end(), "0x4004020D"), reported.end());
    EXPECT_EQ(reported, expected);
    // The manager lets the handler go without unloading it: nothing stays behind.
    handler = nullptr;
}

// A line that comes while the handler waits: with a limited first wait (5 s, then 1 s per
// further line) and with none (-1, then 1 s).
class CallEventHubLateLineTest : public CallEventHubHandlerTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(CallEventHubLateLineTest, ALineThatComesLateEndsTheWaitWithItsSeconds)
{
    const std::int32_t timeout = GetParam();
    auto handler = MakeHandler();
    // A line the engine announces at run time; the stand-in is no line the media side could
    // find, so the case goes without the media classes (the line is made all the same, with
    // its warning).
    ComPtr<Testing::CStubPrivateLine> other(
        new Testing::CStubPrivateLine(b_.Get(), u"Other", u"{0E5D2C41-8A7B-4F63-B1D9-2C6E4A8F7B13}", SwitchboardLineKind_Virtual));
    Platform::CoRevokeClassObject(cookies_.back());
    cookies_.back() = 0;
    auto reader = HandlerReader(u"LineBridge.tsp", {u"A", u"Other"}, timeout, timeout > 0 ? 1 : -1);
    EXPECT_EQ(LoadMovingTheClock(handler.Get(), reader.Get(), 100, 0x80040204, [&] { AnnounceLine(other.Get()); }),
              Platform::S_OK);
    auto reported = Reported();
    reported.erase(std::remove_if(reported.begin(), reported.end(),
                                  [](const std::string& r) { return r.rfind("0x80040403 ", 0) == 0; }),
                   reported.end());
    ASSERT_EQ(reported.size(), 3u) << testing::PrintToString(reported);
    EXPECT_EQ(reported[0], "0x80040204 LineBridge.tsp");
    EXPECT_EQ(reported[1], "0x40040205 1 LineBridge.tsp");
    EXPECT_EQ(reported[2].substr(0, 11), "0x4004020A ");
    auto provider = Provider(handler.Get());
    ComPtr<ITAPILineAccess> access;
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"Other"), access.Put()), Platform::S_OK);
    access = nullptr;
    provider = nullptr;
    EXPECT_EQ(handler->Unload(), Platform::S_OK);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, CallEventHubLateLineTest, testing::Values(5, -1),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                             return info.param > 0 ? std::string("Limited") : std::string("Unlimited");
                         });

TEST_F(CallEventHubHandlerTest, AProviderWithoutAddressesFailsTheLoad)
{
    auto handler = MakeHandler();
    std::int32_t flags = 0;
    EXPECT_EQ(handler->Load(HandlerReader(u"Nothing.tsp", {}).Get(), &flags), Platform::E_FAIL);
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0x80040201 Nothing.tsp",
                                                    "0xC004020E 0x80004005 Assertion failed - FALSE"}));
    // A configuration with a property missing fails with the reader's error.
    auto second = MakeHandler();
    auto reader = Testing::CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{{u"TAPIProvider", Variant(u"X")}});
    EXPECT_EQ(second->Load(reader.Get(), &flags), HRESULT(0x80040202));
    EXPECT_EQ(Reported().back(), "0xC004020E 0x80040202 Property not found: Lines");
}

// A call state event of a stand-in call.
class CStateEvent final : public Platform::ComObject<CStateEvent, Platform::DispatchImpl<T::ITCallStateEvent>,
                                                     Platform::Via<Platform::IDispatch, T::ITCallStateEvent>> {
public:
    CStateEvent(ComPtr<T::ITCallInfo> call, T::CALL_STATE state) : call_(std::move(call)), state_(state) {}
    HRESULT get_Call(T::ITCallInfo** out) override
    {
        *out = ComPtr<T::ITCallInfo>(call_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_State(T::CALL_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Cause(T::CALL_STATE_EVENT_CAUSE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallbackInstance(std::int32_t*) override { return Platform::E_NOTIMPL; }

private:
    ComPtr<T::ITCallInfo> call_;
    T::CALL_STATE state_;
};

TEST_F(CallEventHubHandlerTest, ReloadMovesTheServiceBetweenOpenLinesAndDisconnectedCallsEndAsTheLineSays)
{
    auto handler = MakeHandler();
    std::int32_t flags = 0;
    ASSERT_EQ(handler->Load(HandlerReader(u"LineBridge.tsp", {u"A"}).Get(), &flags), Platform::S_OK);
    auto provider = Provider(handler.Get());
    auto lineOf = [&](const char16_t* name) {
        ComPtr<ITAPILineAccess> access;
        EXPECT_EQ(provider->GetLineAccess(Bstr(name), access.Put()), Platform::S_OK);
        return ComPtr<CTAPILine>(static_cast<CTAPILine*>(access.Get()));
    };
    auto a = lineOf(u"A"), b = lineOf(u"B");
    EXPECT_TRUE(a->HasService());
    EXPECT_FALSE(b->HasService());
    EXPECT_TRUE(a->IsSpecialKind()); // a virtual line of the engine

    // A disconnected call on a virtual line with a service is disconnected; on a line without
    // a service it is only let go.
    auto address = ComPtr<T::ITAddress>::Attach(static_cast<T::ITAddress*>(CallEventHubStubs::CStubAddress::Make().Detach()));
    auto served = CallEventHubStubs::CStubCall::Make(address, 0, T::CS_DISCONNECTED);
    auto unserved = CallEventHubStubs::CStubCall::Make(address, 0, T::CS_DISCONNECTED);
    auto connected = CallEventHubStubs::CStubCall::Make(address, 0, T::CS_CONNECTED);
    a->CheckDisconnected(CStateEvent::Make(ComPtr<T::ITCallInfo>(served->Info()), T::CS_DISCONNECTED).Get(), served->Info());
    b->CheckDisconnected(CStateEvent::Make(ComPtr<T::ITCallInfo>(unserved->Info()), T::CS_DISCONNECTED).Get(),
                         unserved->Info());
    a->CheckDisconnected(CStateEvent::Make(ComPtr<T::ITCallInfo>(connected->Info()), T::CS_CONNECTED).Get(),
                         connected->Info());
    EXPECT_TRUE(Testing::Eventually([&] { return served->disconnected() == 1; }));
    EXPECT_EQ(unserved->disconnected(), 0);
    EXPECT_EQ(connected->disconnected(), 0);

    // A provider of another name is refused and changes nothing.
    EXPECT_EQ(handler->BeforeReload(HandlerReader(u"Other.tsp", {u"B"}).Get()), Platform::E_FAIL);
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr description;
    if (info)
        info->GetDescription(&description);
    EXPECT_EQ(description.View(), u"Assertion failed - bstrProviderName == m_bstrProviderName");
    EXPECT_TRUE(a->HasService());
    // B instead of A: A stays open without a service, B serves.
    auto reload = HandlerReader(u"LineBridge.tsp", {u"B"});
    EXPECT_EQ(handler->BeforeReload(reload.Get()), Platform::S_OK);
    EXPECT_EQ(handler->Reload(reload.Get()), Platform::S_OK);
    EXPECT_FALSE(a->HasService());
    EXPECT_TRUE(b->HasService());
    EXPECT_FALSE(a->IsDisabled());
    EXPECT_EQ(Reported().back(), "0x00040202 LineBridge.tsp");

    // Unload returns once every line has closed; their addresses are forgotten.
    EXPECT_EQ(handler->Unload(), Platform::S_OK);
    EXPECT_TRUE(a->IsDisabled());
    EXPECT_TRUE(b->IsDisabled());
    ComPtr<ITAPILineAccess> gone;
    EXPECT_EQ(provider->GetLineAccess(Bstr(u"A"), gone.Put()), Platform::E_FAIL);
    a = nullptr;
    b = nullptr;
    provider = nullptr;
    handler = nullptr;
}

class CInfoChangeEvent final
    : public Platform::ComObject<CInfoChangeEvent, Platform::DispatchImpl<T::ITCallInfoChangeEvent>,
                                 Platform::Via<Platform::IDispatch, T::ITCallInfoChangeEvent>> {
public:
    CInfoChangeEvent(ComPtr<T::ITCallInfo> call, T::CALLINFOCHANGE_CAUSE cause) : call_(std::move(call)), cause_(cause) {}
    HRESULT get_Call(T::ITCallInfo** out) override
    {
        *out = ComPtr<T::ITCallInfo>(call_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Cause(T::CALLINFOCHANGE_CAUSE* out) override
    {
        *out = cause_;
        return Platform::S_OK;
    }
    HRESULT get_CallbackInstance(std::int32_t*) override { return Platform::E_NOTIMPL; }

private:
    ComPtr<T::ITCallInfo> call_;
    T::CALLINFOCHANGE_CAUSE cause_;
};

TEST_F(CallEventHubHandlerTest, CallEventsKeepTheRegistryAndDisconnectsAreBookedEvenWhenForwardingFails)
{
    CCallRegistryUse registry;
    auto handler = MakeHandler();
    std::int32_t flags = 0;
    ASSERT_EQ(handler->Load(HandlerReader(u"LineBridge.tsp", {u"A"}).Get(), &flags), Platform::S_OK);
    ComPtr<T::ITTAPIEventNotification> events;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<T::ITTAPIEventNotification>(), events.PutVoid()), Platform::S_OK);
    auto provider = Provider(handler.Get());
    ComPtr<ITAPILineAccess> access;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), access.Put()), Platform::S_OK);
    ComPtr<T::ITAddress> address;
    ASSERT_EQ(static_cast<CTAPILine*>(access.Get())->GetAddress(address.Put()), Platform::S_OK);

    // A call of A seen connected, then its identifier changes from 7 to 9.
    auto call = CallEventHubStubs::CStubCall::Make(address, 7, T::CS_CONNECTED);
    ComPtr<T::ITCallInfo> info(call->Info());
    auto state = [&](T::CALL_STATE s) {
        return ComPtr<Platform::IDispatch>(static_cast<T::ITCallStateEvent*>(CStateEvent::Make(info, s).Get()));
    };
    EXPECT_EQ(events->Event(T::TE_CALLSTATE, state(T::CS_CONNECTED).Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return registry->SequenceOf(call->Info()) != 0; }));
    const auto number = registry->SequenceOf(call->Info());
    ComPtr<T::ITCallHub> hub;
    ASSERT_EQ(registry->GetCallHub(call->Info(), hub.Put()), Platform::S_OK);
    std::int32_t count = 0;
    hub->get_NumCalls(&count);
    EXPECT_EQ(count, 1);
    call->SetId(9);
    auto change = CInfoChangeEvent::Make(info, T::CIC_CALLID);
    EXPECT_EQ(events->Event(T::TE_CALLINFOCHANGE, static_cast<T::ITCallInfoChangeEvent*>(change.Get())), Platform::S_OK);
    // The old hub is empty once the change was processed; the number stays.
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t n = -1;
        hub->get_NumCalls(&n);
        return n == 0;
    }));
    EXPECT_EQ(registry->SequenceOf(call->Info()), number);

    // A call whose address no line serves: the event cannot be handed on (and says so), but
    // its disconnection is booked all the same.
    auto strangerAddress =
        ComPtr<T::ITAddress>::Attach(static_cast<T::ITAddress*>(CallEventHubStubs::CStubAddress::Make(u"Q").Detach()));
    auto stranger = CallEventHubStubs::CStubCall::Make(strangerAddress, 0, T::CS_CONNECTED);
    ComPtr<T::ITCallInfo> strangerInfo(stranger->Info());
    const auto left = registry->ReleaseListSizes(0);
    EXPECT_EQ(events->Event(T::TE_CALLSTATE,
                            static_cast<T::ITCallStateEvent*>(CStateEvent::Make(strangerInfo, T::CS_CONNECTED).Get())),
              Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return registry->SequenceOf(stranger->Info()) != 0; }));
    // The events are processed in order: the hub events of the change were delivered by the
    // handler's pass, none is left pending.
    T::TAPI_EVENT type{};
    ComPtr<Platform::IDispatch> pending;
    ComPtr<T::ITCallInfo> who;
    ComPtr<T::ITCallHub> whose;
    EXPECT_FALSE(registry->PopPendingEvent(type, pending, who, whose));
    EXPECT_TRUE(Testing::Eventually([&] { return Reported().back() == "0x80040200 LineBridge.tsp Q"; }));
    stranger->SetState(T::CS_DISCONNECTED);
    EXPECT_EQ(events->Event(T::TE_CALLSTATE,
                            static_cast<T::ITCallStateEvent*>(CStateEvent::Make(strangerInfo, T::CS_DISCONNECTED).Get())),
              Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return registry->SequenceOf(stranger->Info()) == 0; }));
    EXPECT_EQ(registry->ReleaseListSizes(0), left + 1);

    access = nullptr;
    provider = nullptr;
    EXPECT_EQ(handler->Unload(), Platform::S_OK);
    EXPECT_EQ(events->Event(T::TE_CALLSTATE, state(T::CS_CONNECTED).Get()), Platform::S_FALSE);
    events = nullptr;
    handler = nullptr;
}

TEST_F(CallEventHubHandlerTest, OpeningALineEndsTheCallsItsEngineLineAlreadyHad)
{
    // B calls A before any handler serves A.
    ComPtr<ISwitchboardCall> placed;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, placed.Put()), Platform::S_OK);
    auto firstCallOf = [](CVirtualLine* line) {
        ComPtr<IEnumSwitchboardCall> calls;
        ComPtr<ISwitchboardCall> call;
        Platform::ULONG fetched = 0;
        if (Platform::SUCCEEDED(line->EnumerateCalls(calls.Put())) && calls)
            calls->Next(1, call.Put(), &fetched);
        return call;
    };
    auto stateOf = [](ISwitchboardCall* call) {
        CCR_STATE state{};
        call->get_State(&state);
        return state;
    };
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(Testing::Eventually([&] { return (offered = firstCallOf(a_.Get())) != nullptr; }));
    EXPECT_LT(stateOf(offered.Get()), CCR_STATE_DISCONNECTED);

    auto handler = MakeHandler();
    std::int32_t flags = 0;
    ASSERT_EQ(handler->Load(HandlerReader(u"LineBridge.tsp", {u"A"}).Get(), &flags), Platform::S_OK);
    // The handler owns the line it opened: what the line had is ended (disconnected, then
    // idle), and so is the caller's side.
    EXPECT_TRUE(Testing::Eventually([&] { return stateOf(offered.Get()) >= CCR_STATE_DISCONNECTED; }));
    EXPECT_TRUE(Testing::Eventually([&] { return stateOf(placed.Get()) >= CCR_STATE_DISCONNECTED; }));
    EXPECT_EQ(handler->Unload(), Platform::S_OK);
}

// A line opened without a service only watches: the engine's own calls it had before (two
// phones the PBX joined while the server was still starting, before its handler came up) go on.
TEST_F(CallEventHubHandlerTest, OpeningALineWithoutAServiceLeavesTheCallsItsEngineLineAlreadyHad)
{
    ComPtr<ISwitchboardCall> placed;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, placed.Put()), Platform::S_OK);
    auto stateOf = [](ISwitchboardCall* call) {
        CCR_STATE state{};
        call->get_State(&state);
        return state;
    };
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(Testing::Eventually([&] {
        ComPtr<IEnumSwitchboardCall> calls;
        Platform::ULONG fetched = 0;
        if (Platform::SUCCEEDED(a_->EnumerateCalls(calls.Put())) && calls)
            calls->Next(1, offered.Put(), &fetched);
        return offered != nullptr;
    }));
    ASSERT_EQ(offered->Answer(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stateOf(placed.Get()) == CCR_STATE_CONNECTED; }));

    // Neither line is configured: the handler opens both without a service.
    auto handler = MakeHandler();
    std::int32_t flags = 0;
    ASSERT_EQ(handler->Load(HandlerReader(u"LineBridge.tsp", {}).Get(), &flags), Platform::S_OK);
    {
        auto provider = Provider(handler.Get());
        for (const char16_t* name : {u"A", u"B"}) {
            ComPtr<ITAPILineAccess> access;
            ASSERT_EQ(provider->GetLineAccess(Bstr(name), access.Put()), Platform::S_OK) << Bstr(name).Utf8();
            EXPECT_FALSE(static_cast<CTAPILine*>(access.Get())->HasService());
        }
    }
    // A disconnect the opening posted would run on A's queue before this hold: the call is
    // held, so none was; and the caller's side is still in the call.
    ASSERT_EQ(offered->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return stateOf(offered.Get()) == CCR_STATE_ONHOLD; }))
        << std::hex << stateOf(offered.Get());
    EXPECT_LT(stateOf(placed.Get()), CCR_STATE_DISCONNECTED) << std::hex << stateOf(placed.Get());
    ASSERT_EQ(placed->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return stateOf(offered.Get()) >= CCR_STATE_DISCONNECTED; }));
    EXPECT_EQ(handler->Unload(), Platform::S_OK);
}

TEST_F(CallEventHubHandlerTest, TheEngineDeletingAnOpenedLineClosesItAndFreesItsName)
{
    CAddressRegistryUse addresses;
    auto handler = MakeHandler();
    std::int32_t flags = 0;
    ASSERT_EQ(handler->Load(HandlerReader(u"LineBridge.tsp", {u"A"}).Get(), &flags), Platform::S_OK);
    auto provider = Provider(handler.Get());
    // A line the engine makes at run time (no line the media side could find: the case goes
    // without the media classes) is opened, without a service.
    Platform::CoRevokeClassObject(cookies_.back());
    cookies_.back() = 0;
    ComPtr<Testing::CStubPrivateLine> other(
        new Testing::CStubPrivateLine(b_.Get(), u"Other", u"{0E5D2C41-8A7B-4F63-B1D9-2C6E4A8F7B15}", SwitchboardLineKind_Virtual));
    auto lineOf = [&](const char16_t* name) {
        ComPtr<ITAPILineAccess> access;
        provider->GetLineAccess(Bstr(name), access.Put());
        return ComPtr<CTAPILine>(static_cast<CTAPILine*>(access.Get()));
    };
    AnnounceLine(other.Get());
    ComPtr<CTAPILine> line;
    ASSERT_TRUE(Testing::Eventually([&] { return (line = lineOf(u"Other")) != nullptr; }));
    EXPECT_FALSE(line->HasService());
    ComPtr<T::ITAddress> address;
    ASSERT_EQ(line->GetAddress(address.Put()), Platform::S_OK);
    const auto key = CAddressRegistry::KeyOf(address.Get());
    EXPECT_TRUE(addresses->Lookup(key));

    // Deleted: the line is closed and, once it has finished, its address is forgotten.
    AnnounceLine(other.Get(), false);
    EXPECT_TRUE(Testing::Eventually([&] { return !lineOf(u"Other"); }));
    EXPECT_TRUE(Testing::Eventually([&] { return line->IsDisabled(); }));
    EXPECT_TRUE(Testing::Eventually([&] { return !addresses->Lookup(key); }));
    // Forgetting it again changes nothing.
    ComPtr<ITAPILineOwner> owner;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineOwner>(), owner.PutVoid()), Platform::S_OK);
    EXPECT_EQ(owner->ForgetAddress(address.Get()), Platform::S_OK);
    EXPECT_FALSE(addresses->Lookup(key));
    owner = nullptr;

    // The name is free for the next line of that name.
    AnnounceLine(other.Get());
    ComPtr<CTAPILine> again;
    EXPECT_TRUE(Testing::Eventually([&] { return (again = lineOf(u"Other")) != nullptr; }));
    EXPECT_NE(again.Get(), line.Get());
    again = nullptr;
    line = nullptr;
    address = nullptr;
    provider = nullptr;
    EXPECT_EQ(handler->Unload(), Platform::S_OK);
}

// The handler as the server's configuration holds it, its lines as the configuration
// toolkit writes them for lines bound to a service, loaded by the manager: in the same
// start-up as the PBX, after it, or added to the running start-up list by a commit.
class CallEventHubStartUpTest : public CallEventHubHandlerTest, public testing::WithParamInterface<bool> {
protected:
    void BeforeLoad() override
    {
        // The classes' ProgIDs, as the set-up registers the module.
        ASSERT_EQ(Platform::RegisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
        AddProvider();
        scenario_->AddTelephonyHandler({{u"A"}, 1, 1, GetParam()}, ComPtr<IActiveObject>(block_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
    }
    void TearDown() override
    {
        // Unloaded before the fixture's clock lets its telephony object go.
        if (auto handler = scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        CallEventHubHandlerTest::TearDown();
    }
};

TEST_P(CallEventHubStartUpTest, TheManagerLoadsTheHandlerAfterThePbxAndEveryLineIsThereAtOnce)
{
    if (!GetParam()) {
        EXPECT_FALSE(scenario_->Handler());
        // The commit's hot restart loads the handler while the PBX runs.
        scenario_->AddHandlerToStartUp();
    }
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    // One attempt: no wait was reported.
    const auto reported = Reported();
    ASSERT_EQ(reported.size(), 1u) << testing::PrintToString(reported);
    EXPECT_EQ(reported[0].substr(0, 11), "0x4004020A ");
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> a, b;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), a.Put()), Platform::S_OK);
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"B"), b.Put()), Platform::S_OK);
    // A is bound to the service, B is open without one.
    EXPECT_TRUE(static_cast<CTAPILine*>(a.Get())->HasService());
    EXPECT_FALSE(static_cast<CTAPILine*>(b.Get())->HasService());
}

INSTANTIATE_TEST_SUITE_P(StartUp, CallEventHubStartUpTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheFirstStartUp" : "AddedByACommit";
                         });

// A block that only counts its runs.
class CCountingBlock final : public Platform::ComObject<CCountingBlock, IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx*, Platform::IDispatchEx*, IEventObject*) override
    {
        ++runs;
        return Platform::S_OK;
    }
    std::atomic<int> runs{0};
};

TEST_F(CallEventHubHandlerTest, ALineRunsASessionOnThePoolAndEndsItWithItsCompletion)
{
    // A line of an address without a virtual PBX line is made all the same.
    auto address = ComPtr<T::ITAddress>::Attach(static_cast<T::ITAddress*>(CallEventHubStubs::CStubAddress::Make(u"Z").Detach()));
    auto line = CTAPILine::Make(address.Get(), nullptr, nullptr);
    auto call = CallEventHubStubs::CStubCall::Make(address, 4, T::CS_CONNECTED);
    ComPtr<Platform::IUnknown> identity;
    ASSERT_EQ(call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
    const auto key = reinterpret_cast<std::uintptr_t>(identity.Get());
    ASSERT_TRUE(line->Sessions().Add(key, nullptr, nullptr, nullptr, nullptr, nullptr));

    auto block = CCountingBlock::Make();
    SessionRunRecord run;
    run.call = ComPtr<T::ITCallInfo>(call->Info());
    run.serviceContext = Platform::MakeExpando();
    run.sessionContext = Platform::MakeExpando();
    run.serviceBlock = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(block.Get()));
    ASSERT_EQ(Platform::CreateManualResetEvent(nullptr, Platform::IID_ISynchronize, run.completion.PutVoid()),
              Platform::S_OK);
    auto done = run.completion;
    line->QueueSessionRun(std::move(run));
    ASSERT_EQ(done->Wait(0, 10000), Platform::S_OK);
    EXPECT_EQ(block->runs, 1);
    EXPECT_EQ(call->disconnected(), 1);
    EXPECT_TRUE(line->Sessions().Empty());
    EXPECT_TRUE(line->Sessions().CanStartSession(key));
}

// A digit sink of the scenario's block: notes each digit it is given and refuses the one it
// is told to stop at.
class CScenarioDigitSink final : public Platform::ComObject<CScenarioDigitSink, ITAPIDigitSink> {
public:
    CScenarioDigitSink(std::string name, unsigned char stopAt) : name_(std::move(name)), stopAt_(stopAt) {}
    HRESULT OnDigit(unsigned char digit, Platform::VARIANT_BOOL* more) override
    {
        std::lock_guard g(lock_);
        notes_.push_back(name_ + " " + std::string(1, static_cast<char>(digit)));
        *more = digit == stopAt_ ? Platform::VARIANT_FALSE : Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    std::vector<std::string> Notes()
    {
        std::lock_guard g(lock_);
        return notes_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> notes_;
    const std::string name_;
    const unsigned char stopAt_;
};

// A block of the scenario: what its session showed it, in order: the context's call and its
// state, the engine's line behind the call, the answer, and what the engine's caller saw.
class CScenarioBlock final : public Platform::ComObject<CScenarioBlock, IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*, IEventObject* stop) override
    {
        std::vector<std::string> seen;
        try {
            Variant held = GetContextMember(session, c_strTAPIContextKey);
            ComPtr<ITAPIContext> context;
            if (held.Type() == Platform::VT_DISPATCH && held.Dispatch())
                held.Dispatch()->QueryInterface(Platform::IidOf<ITAPIContext>(), context.PutVoid());
            ComPtr<T::ITCallInfo> call;
            if (context && context->get_Call(call.Put()) == Platform::S_OK && call) {
                T::CALL_STATE state = T::CS_IDLE;
                call->get_CallState(&state);
                seen.push_back("state " + std::to_string(state));
                if (recordDetectMode) {
                    std::int32_t mode = -1;
                    context->get_DetectDigitsMode(&mode);
                    seen.push_back("detect " + std::to_string(mode));
                }
                ComPtr<Msp::ISwitchboardCallAccess> access;
                ComPtr<ISwitchboardCall> engineCall;
                ComPtr<ISwitchboardLine> line;
                Bstr name;
                if (Platform::SUCCEEDED(call->QueryInterface(Platform::IidOf<Msp::ISwitchboardCallAccess>(), access.PutVoid())) &&
                    Platform::SUCCEEDED(access->get_SwitchboardCall(engineCall.Put())) && engineCall &&
                    Platform::SUCCEEDED(engineCall->get_Parent(line.Put())) && line && Platform::SUCCEEDED(line->get_Name(&name)))
                    seen.push_back("engine line " + name.Utf8());
                ComPtr<T::ITBasicCallControl> control;
                call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid());
                if (connect) {
                    // A placed call: connected by its session, it reaches the engine as the
                    // provider's own call.
                    seen.push_back(control && control->Connect(Platform::VARIANT_FALSE) == Platform::S_OK ? "connecting"
                                                                                                          : "not connecting");
                    ComPtr<ISwitchboardCall> placed;
                    Bstr creator;
                    const bool reached = Testing::Eventually([&] {
                        placed = nullptr;
                        return access && Platform::SUCCEEDED(access->get_SwitchboardCall(placed.Put())) && placed &&
                               Platform::SUCCEEDED(placed->get_CreatorGuid(&creator)) && creator.Length() == 74;
                    });
                    seen.push_back(reached ? "creator " + creator.Utf8().substr(0, 36) : "no engine call");
                    Bstr called;
                    if (reached)
                        placed->get_PartyID(SwitchboardPartyType_Called, &called);
                    seen.push_back("called " + called.Utf8());
                    // Returns once the call is under way, so that its end has a call to drop.
                    const bool underWay = Testing::Eventually([&] {
                        T::CALL_STATE now = T::CS_IDLE;
                        call->get_CallState(&now);
                        return now != T::CS_IDLE;
                    });
                    seen.push_back(underWay ? "under way" : "idle");
                    if (calleeRings)
                        seen.push_back(Testing::Eventually(calleeRings) ? "callee rings" : "callee silent");
                    std::lock_guard g(lock_);
                    runs.push_back(seen);
                    placedCall_ = placed;
                    return Platform::S_OK;
                }
                seen.push_back(control && control->Answer() == Platform::S_OK ? "answered" : "not answered");
                const bool connected = Testing::Eventually([&] {
                    T::CALL_STATE now = T::CS_IDLE;
                    call->get_CallState(&now);
                    return now == T::CS_CONNECTED;
                });
                seen.push_back(connected ? "connected" : "not connected");
                if (takeDigits)
                    TakeDigits(context.Get(), seen);
                if (placeAfterStop) {
                    // Once the line is closing, a call from it is refused.
                    waiting = true;
                    seen.push_back(stop && stop->Wait(20000) == Platform::S_OK ? "stopped" : "not stopped");
                    ComPtr<ITAPILineAccess> access;
                    ComPtr<T::ITBasicCallControl> placed;
                    HRESULT hr = context->get_TAPILineAccess(access.Put());
                    if (Platform::SUCCEEDED(hr) && access)
                        hr = access->PlaceCall(Bstr(u"302"), nullptr, nullptr, Platform::MakeExpando().Get(), nullptr,
                                               nullptr, placed.Put());
                    char text[48];
                    std::snprintf(text, sizeof text, "place call 0x%08X%s", static_cast<unsigned>(hr),
                                  placed ? " placed" : "");
                    seen.push_back(text);
                }
                if (causeEvent) {
                    // Waits for the caller's hang-up: its cause, the event left for it, and
                    // the session's stop.
                    PutContextMember(session, c_strDisconnectionCauseEvent,
                                     Variant(static_cast<Platform::IDispatch*>(causeEvent.Get())));
                    waiting = true;
                    seen.push_back(stop && stop->Wait(20000) == Platform::S_OK ? "stopped" : "not stopped");
                    const Variant cause = GetContextMember(session, c_strDisconnectionCause);
                    seen.push_back(cause.Type() == Platform::VT_I4 ? "cause " + std::to_string(cause.I4()) : "no cause");
                    Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
                    causeEvent->get_IsFired(&fired);
                    seen.push_back(fired ? "cause event fired" : "cause event not fired");
                }
            }
            if (protect)
                PutContextMember(session, c_strTAPICallProtectKey, Variant(true));
        } catch (...) {
            seen.push_back("raised");
        }
        std::lock_guard g(lock_);
        runs.push_back(seen);
        return Platform::S_OK;
    }
    // The digits pressed once the block waits: the oldest is there before any sink; a sink
    // refusing 2 gets 1 and 2, and the next sink 2 and 3.
    void TakeDigits(ITAPIContext* context, std::vector<std::string>& seen)
    {
        waiting = true;
        unsigned char digit = 0;
        if (!Testing::Eventually([&] { return context->GetNextDigit(&digit) == Platform::S_OK; },
                                 std::chrono::seconds(20))) {
            seen.push_back("no digits");
            return;
        }
        seen.push_back("buffered " + std::string(1, static_cast<char>(digit)));
        ComPtr<Platform::IConnectionPointContainer> container;
        ComPtr<Platform::IConnectionPoint> point;
        if (Platform::FAILED(context->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
            Platform::FAILED(container->FindConnectionPoint(Platform::IidOf<ITAPIDigitSink>(), point.Put()))) {
            seen.push_back("no digit point");
            return;
        }
        auto refusing = CScenarioDigitSink::Make("A", '2');
        Platform::DWORD cookie = 0;
        point->Advise(static_cast<ITAPIDigitSink*>(refusing.Get()), &cookie);
        Testing::Eventually([&] { return refusing->Notes().size() >= 2; }, std::chrono::seconds(20));
        // The refusing sink is dropped with its refusal; the refused digit is the oldest again.
        Testing::Eventually([&] { return context->GetNextDigit(&digit) == Platform::S_OK && digit == '2'; });
        auto taking = CScenarioDigitSink::Make("B", 0);
        const bool advised = Testing::Eventually(
            [&] { return point->Advise(static_cast<ITAPIDigitSink*>(taking.Get()), &cookie) == Platform::S_OK; });
        Testing::Eventually([&] { return taking->Notes().size() >= 2; }, std::chrono::seconds(20));
        for (const auto& note : refusing->Notes())
            seen.push_back(note);
        for (const auto& note : taking->Notes())
            seen.push_back(note);
        if (advised)
            point->Unadvise(cookie);
        seen.push_back(context->GetNextDigit(&digit) == Platform::S_FALSE ? "buffer empty" : "buffer left");
    }
    std::vector<std::vector<std::string>> Runs()
    {
        std::lock_guard g(lock_);
        return runs;
    }
    // The engine's call behind the call a connecting session placed (the call may let go of it
    // as soon as the session has ended it).
    ComPtr<ISwitchboardCall> PlacedCall()
    {
        std::lock_guard g(lock_);
        return placedCall_;
    }
    bool protect = false;
    bool connect = false;
    // With connect: whether the called line has the call, asked before the block returns.
    std::function<bool()> calleeRings;
    // After the answer, waits for digits and hands them to two sinks (TakeDigits).
    bool takeDigits = false;
    // Also records the digit detection the session's context started with.
    bool recordDetectMode = false;
    // With an event: after the answer, leaves it for the disconnection and waits for the
    // session's stop.
    ComPtr<IEventObject> causeEvent;
    // After the answer, waits for the session's stop and then places a call from its line.
    bool placeAfterStop = false;
    // Set once the block waits for its stop.
    std::atomic<bool> waiting{false};

private:
    std::mutex lock_;
    std::vector<std::vector<std::string>> runs;
    ComPtr<ISwitchboardCall> placedCall_;
};

// The handler loaded by the manager over the engine, LineBridge and the MSP, with the
// suite's event objects and property sets, its line A serving the scenario's block.
class CallEventHubSessionScenarioTest : public CallEventHubHandlerTest, public testing::WithParamInterface<bool> {
protected:
    void BeforeLoad() override
    {
        ASSERT_EQ(Platform::RegisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
        // The fixture's refusing event-object and property-map classes give way to real ones.
        Platform::CoRevokeClassObject(cookies_[0]);
        Platform::CoRevokeClassObject(cookies_[1]);
        cookies_[0] = cookies_[1] = 0;
        // Loaded once for the program: the handler's process-wide class cache may keep its
        // class object past a case.
        static void* const loaded = dlopen(KELVO_PROPERTY_SET_MODULE, RTLD_NOW | RTLD_LOCAL);
        module_ = loaded;
        ASSERT_NE(module_, nullptr);
        using GetClassObject = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(dlsym(module_, "DllGetClassObject"));
        ComPtr<Platform::IUnknown> propertyMap;
        ASSERT_EQ(get(CLSID_PropertyMapClass, Platform::IID_IClassFactory, propertyMap.PutVoid()), Platform::S_OK);
        auto events = Platform::MakeClassFactory(&Loom::CreateEventObject, Platform::FactoryKind::Normal);
        // The prompt store's class only needs to be there for the players.
        auto vault = Platform::MakeClassFactory(&Refuse, Platform::FactoryKind::Normal);
        const std::pair<const Platform::CLSID*, Platform::IUnknown*> classes[] = {
            {&CLSID_EventObjectClass, events.Get()},
            {&CLSID_PropertyMapClass, propertyMap.Get()},
            {&CLSID_PromptVaultClass, vault.Get()}};
        for (const auto& [clsid, factory] : classes) {
            Platform::DWORD cookie = 0;
            ASSERT_EQ(Platform::CoRegisterClassObject(*clsid, factory, Platform::CLSCTX_INPROC_SERVER,
                                                      Platform::REGCLS_MULTIPLEUSE, &cookie),
                      Platform::S_OK);
            cookies_.push_back(cookie);
        }
        scenarioBlock_->protect = GetParam();
        const auto script = Script();
        if (!script.empty())
            scripted_ = Testing::CScriptedServiceBlock::Make(script);
        block_ = Testing::CObjectPool::Make(
            scripted_ ? ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(scripted_.Get()))
                      : ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(scenarioBlock_.Get())));
        AddProvider();
        scenario_->AddTelephonyHandler({{u"A"}, 1, 1, true}, ComPtr<IActiveObject>(block_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
    }
    void TearDown() override
    {
        if (auto handler = scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        CallEventHubHandlerTest::TearDown();
    }
    // A case's script for the scripted block that then serves A instead of the scenario's block.
    virtual std::vector<Testing::ServiceStep> Script() { return {}; }
    // A filter pool of the module, loaded with the values.
    static ComPtr<IWorkingObjectPool> LoadedFilters(HRESULT (*create)(Platform::IUnknown*, Platform::REFIID, void**),
                                                    std::map<std::u16string, Variant> values)
    {
        ComPtr<IWorkingObjectPool> pool;
        EXPECT_EQ(create(nullptr, Platform::IidOf<IWorkingObjectPool>(), pool.PutVoid()), Platform::S_OK);
        std::int32_t flags = 0;
        EXPECT_EQ(pool.As<IActiveObject>()->Load(Testing::CConfigReaderStandIn::Make(std::move(values)).Get(), &flags),
                  Platform::S_OK);
        return pool;
    }
    // Reloads the handler with A's configuration naming the filter pool, for the calls after.
    void ServeWithFilters(ComPtr<IWorkingObjectPool> filters)
    {
        eventFilter_ = std::move(filters);
        ComPtr<IActiveObject> active;
        ASSERT_EQ(scenario_->Handler()->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()),
                  Platform::S_OK);
        auto reader = HandlerReader(u"LineBridge.tsp", {u"A"});
        ASSERT_EQ(active->BeforeReload(reader.Get()), Platform::S_OK);
        ASSERT_EQ(active->Reload(reader.Get()), Platform::S_OK);
    }
    ComPtr<CScenarioBlock> scenarioBlock_ = CScenarioBlock::Make();
    ComPtr<Testing::CScriptedServiceBlock> scripted_;
    void* module_ = nullptr;
};

// A call B places to A is offered to A's block in one session: its context's call is
// offering and reaches the engine's call on A; the block's answer connects B's call; at the
// end the call is disconnected, unless the block protected it; the logger hears the call
// come, change and go.
TEST_P(CallEventHubSessionScenarioTest, AnOfferedCallRunsTheLinesBlockOnceAndEndsWithIt)
{
    ASSERT_TRUE(scenario_->Handler());
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scenarioBlock_->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING),
                                                                    "engine line A", "answered", "connected"}));
    const auto callerState = [&] {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        outgoing->get_State(&state);
        return state;
    };
    if (GetParam()) {
        // Protected: the call outlives its session.
        ASSERT_TRUE(Testing::Eventually([&] { return callerState() == CCR_STATE_CONNECTED; }));
        EXPECT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    }
    // Disconnected, or gone from the engine already.
    EXPECT_TRUE(Testing::Eventually([&] { return callerState() >= CCR_STATE_DISCONNECTED_; }, std::chrono::seconds(20)))
        << std::hex << callerState();
    // Each call the handler saw (A's and B's, in either order) is added first, changes, and is
    // removed last.
    const auto ofCall = [&](const std::string& n) {
        std::vector<std::string> kinds;
        for (const auto& note : logger_->Notes())
            if (note.size() > n.size() && note.compare(note.size() - n.size(), n.size(), n) == 0 &&
                note[note.size() - n.size() - 1] == ' ')
                kinds.push_back(note.substr(0, note.size() - n.size() - 1));
        return kinds;
    };
    EXPECT_TRUE(Testing::Eventually([&] {
        for (const std::string n : {"1", "2"}) {
            const auto kinds = ofCall(n);
            if (kinds.empty() || kinds.back() != "remove")
                return false;
        }
        return true;
    }, std::chrono::seconds(20))) << testing::PrintToString(logger_->Notes());
    for (const std::string n : {"1", "2"}) {
        const auto kinds = ofCall(n);
        ASSERT_GE(kinds.size(), 3u) << n;
        EXPECT_EQ(kinds.front(), "add") << n;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "add"), 1) << n;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "remove"), 1) << n;
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), "state"), kinds.end()) << n;
    }
    // The connect, which may come after a protected session ended, started no second one.
    EXPECT_EQ(scenarioBlock_->Runs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Protection, CallEventHubSessionScenarioTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Protected" : "NotProtected";
                         });

// A block places a call from its line to 2001, a line of its own in the dial plan: the call
// reaches the engine as one the provider placed for a telephony request, and its session, with
// the block's own session context, connects it; the called line rings.
class CallEventHubPlaceCallScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    void BeforeLoad() override
    {
        c_ = scenario_->AddLine(u"C", u"2001");
        CallEventHubSessionScenarioTest::BeforeLoad();
    }
    void TearDown() override
    {
        CallEventHubSessionScenarioTest::TearDown();
        c_ = nullptr;
    }
    ComPtr<CVirtualLine> c_;
};

TEST_P(CallEventHubPlaceCallScenarioTest, PlaceCallReachesTheEngineAndItsSessionConnectsTheCall)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> a;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), a.Put()), Platform::S_OK);
    auto placing = CScenarioBlock::Make();
    placing->connect = true;
    placing->calleeRings = [&] { return c_->FirstLiveCall() != nullptr; };
    auto placingPool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(placing.Get())));
    auto session = Platform::MakeExpando();
    ComPtr<T::ITBasicCallControl> placed;
    ASSERT_EQ(a->PlaceCall(Bstr(u"2001"), placingPool.Get(), Platform::MakeExpando().Get(), session.Get(), nullptr, nullptr,
                           placed.Put()),
              Platform::S_OK);
    ASSERT_TRUE(placed);
    ASSERT_TRUE(Testing::Eventually([&] { return placing->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(placing->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_IDLE), "connecting",
                                                             "creator 1D1693B2-9043-4c92-9870-5676D9E61F0C",
                                                             "called 2001", "under way", "callee rings"}));
    // The line's own block serves no session for the call it placed.
    EXPECT_TRUE(scenarioBlock_->Runs().empty());
    // The session's end disconnects it in the engine.
    ComPtr<ISwitchboardCall> engineCall = placing->PlacedCall();
    ASSERT_TRUE(engineCall);
    CCR_STATE state = CCR_STATE_UNKNOWN;
    EXPECT_TRUE(Testing::Eventually([&] {
        engineCall->get_State(&state);
        return state >= CCR_STATE_DISCONNECTED_;
    }, std::chrono::seconds(20))) << std::hex << state;
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubPlaceCallScenarioTest, testing::Values(false));

// "EarlyDTMFDetection" read as each offered call's session starts, through the engine: set,
// the session's call detects DTMF at once (LineBridge passed the detection to the engine's
// call); 0 leaves the mode at 0; a missing value is written as 1 and detection is on.
using CallEventHubEarlyDetectionScenarioTest = CallEventHubSessionScenarioTest;

TEST_P(CallEventHubEarlyDetectionScenarioTest, EachSessionDetectsDigitsAtOnceByTheSetting)
{
    namespace Reg = Platform::Registry;
    ASSERT_TRUE(scenario_->Handler());
    scenarioBlock_->recordDetectMode = true;
    struct Case {
        const char* name;
        std::optional<Platform::DWORD> setting;
        std::int32_t mode;
        Platform::DWORD stored;
    };
    const Case cases[] = {
        {"absent", std::nullopt, T::LINEDIGITMODE_DTMF, 1},
        {"off", Platform::DWORD(0), 0, 0},
        {"on", Platform::DWORD(1), T::LINEDIGITMODE_DTMF, 1},
    };
    const auto callsOn = [](ISwitchboardPrivateLine* line) {
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = -1;
        if (Platform::SUCCEEDED(line->get_Calls(calls.Put())))
            calls->get_Count(&n);
        return n;
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reg::HKEY key = nullptr;
        ASSERT_EQ(Reg::RegCreateKeyExW(Reg::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, 0, Reg::KEY_ALL_ACCESS,
                                       nullptr, &key, nullptr),
                  0);
        if (c.setting)
            ASSERT_EQ(Reg::RegSetValueExW(key, u"EarlyDTMFDetection", 0, Reg::REG_DWORD,
                                          reinterpret_cast<const Reg::BYTE*>(&*c.setting), sizeof *c.setting),
                      0);
        else
            Reg::RegDeleteValueW(key, u"EarlyDTMFDetection");

        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        ++runs;
        ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->Runs().size() == runs; }, std::chrono::seconds(20)));
        EXPECT_EQ(scenarioBlock_->Runs().back(),
                  (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "detect " + std::to_string(c.mode),
                                            "engine line A", "answered", "connected"}));
        Platform::DWORD value = 99, type = 0, size = sizeof value;
        EXPECT_EQ(Reg::RegQueryValueExW(key, u"EarlyDTMFDetection", nullptr, &type, reinterpret_cast<Reg::BYTE*>(&value),
                                        &size),
                  0);
        EXPECT_EQ(value, c.stored);
        Reg::RegCloseKey(key);

        // The session's end hangs A up; B follows, and the next case starts on idle lines.
        ASSERT_TRUE(Testing::Eventually([&] {
            CCR_STATE state = CCR_STATE_UNKNOWN;
            outgoing->get_State(&state);
            return state >= CCR_STATE_DISCONNECTED_;
        }, std::chrono::seconds(20)));
        outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
        ASSERT_TRUE(Testing::Eventually([&] { return callsOn(a_.Get()) == 0 && callsOn(b_.Get()) == 0; },
                                        std::chrono::seconds(20)));
    }
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubEarlyDetectionScenarioTest, testing::Values(false));

// The caller hanging up busy on a running session: the session context's
// "DisconnectionCause" is busy, the block's "DisconnectionCauseEvent" fires and so does the
// session's stop event.
using CallEventHubBusyScenarioTest = CallEventHubSessionScenarioTest;

TEST_P(CallEventHubBusyScenarioTest, ABusyHangUpTellsTheSessionAndStopsIt)
{
    ASSERT_TRUE(scenario_->Handler());
    ASSERT_EQ(Loom::CreateEventObject(nullptr, Platform::IidOf<IEventObject>(), scenarioBlock_->causeEvent.PutVoid()),
              Platform::S_OK);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->waiting.load(); }, std::chrono::seconds(20)));
    ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_BUSY), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scenarioBlock_->Runs()[0],
              (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "engine line A", "answered", "connected",
                                        "stopped", "cause " + std::to_string(T::CEC_DISCONNECT_BUSY),
                                        "cause event fired"}));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubBusyScenarioTest, testing::Values(false));

// A line closing while its session runs: the session is told to stop, and a call the block
// then places from its line is refused.
using CallEventHubClosingLineScenarioTest = CallEventHubSessionScenarioTest;

TEST_P(CallEventHubClosingLineScenarioTest, AClosingLineRefusesPlaceCall)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    scenarioBlock_->placeAfterStop = true;
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->waiting.load(); }, std::chrono::seconds(20)));
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> a;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), a.Put()), Platform::S_OK);
    ComPtr<ITAPILineControl> control;
    ASSERT_EQ(a->QueryInterface(Platform::IidOf<ITAPILineControl>(), control.PutVoid()), Platform::S_OK);
    ASSERT_EQ(control->Close(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scenarioBlock_->Runs()[0],
              (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "engine line A", "answered", "connected",
                                        "stopped", "place call 0x80004005"}));
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubClosingLineScenarioTest, testing::Values(false));

// Digits the caller presses reach the session's context through the engine, LineBridge and
// the handler with "EarlyDTMFDetection" on and no digit detection asked by the block: they
// wait in order before any sink, a sink refusing 2 leaves 2 and 3 for the next one.
using CallEventHubDigitsScenarioTest = CallEventHubSessionScenarioTest;

TEST_P(CallEventHubDigitsScenarioTest, DigitsPressedBeforeAnySinkArriveInOrderAndARefusedDigitStays)
{
    ASSERT_TRUE(scenario_->Handler());
    scenarioBlock_->takeDigits = true;
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->waiting.load(); }, std::chrono::seconds(20)));
    // The first digit goes once the call's detector, which the session's early detection
    // asked for, is selected; a digit pressed before that has no detector to hear it.
    ASSERT_TRUE(Testing::Eventually([&] { return scenario_->TypeDigits("1"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(scenario_->TypeDigits("23"));
    ASSERT_TRUE(Testing::Eventually([&] { return scenarioBlock_->Runs().size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(scenarioBlock_->Runs()[0],
              (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "engine line A", "answered", "connected",
                                        "buffered 1", "A 1", "A 2", "B 2", "B 3", "buffer empty"}));
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubDigitsScenarioTest, testing::Values(false));

// Early detection through the engine: digits the caller presses while the call still offers,
// before the block has answered or asked for any, wait for the block and reach its digit
// point in order.
class CallEventHubOfferingDigitsScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Gate}, {S::Digits, "", 3}, {S::Answer}, {S::Return}};
    }
};

TEST_P(CallEventHubOfferingDigitsScenarioTest, DigitsPressedWhileTheCallOffersReachTheBlockInOrder)
{
    ASSERT_TRUE(scenario_->Handler());
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->AtGate(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(Testing::Eventually([&] { return scenario_->TypeDigits("1"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(scenario_->TypeDigits("23"));
    CCR_STATE state = CCR_STATE_UNKNOWN;
    outgoing->get_State(&state);
    EXPECT_LT(state, CCR_STATE_CONNECTED_) << std::hex << state; // still offering at A
    scripted_->OpenGate();
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(scripted_->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "gate",
                                                             "digits 123", "answer 0x00000000", "connected",
                                                             "return 0x00000000"}));
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubOfferingDigitsScenarioTest, testing::Values(false));

// A reload naming another block for A, through the engine: the call before it is served by
// the old block, the call after it by the new one.
class CallEventHubReloadScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::Return}};
    }
};

TEST_P(CallEventHubReloadScenarioTest, AReloadGivesNewCallsTheNewBlock)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<IActiveObject> active;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()), Platform::S_OK);
    const auto callA = [&] {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        // The session's end hangs A up.
        EXPECT_TRUE(Testing::Eventually([&] {
            CCR_STATE state = CCR_STATE_UNKNOWN;
            outgoing->get_State(&state);
            return state >= CCR_STATE_DISCONNECTED_;
        }, std::chrono::seconds(20)));
        outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
    };
    callA();
    ASSERT_EQ(scripted_->Runs().size(), 1u);

    using S = Testing::ServiceStep;
    auto renewed = Testing::CScriptedServiceBlock::Make(std::vector<S>{{S::Answer}, {S::Return}});
    block_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(renewed.Get())));
    auto reader = HandlerReader(u"LineBridge.tsp", {u"A"});
    ASSERT_EQ(active->BeforeReload(reader.Get()), Platform::S_OK);
    ASSERT_EQ(active->Reload(reader.Get()), Platform::S_OK);
    callA();
    EXPECT_EQ(scripted_->Runs().size(), 1u);
    ASSERT_EQ(renewed->Runs().size(), 1u);
    EXPECT_EQ(renewed->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000",
                                                           "connected", "return 0x00000000"}));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubReloadScenarioTest, testing::Values(false));

// The Held filter on A, through the engine: the caller putting the call on hold stops the
// session, at once or after the filter's time-out.
class CallEventHubHeldFilterScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::WaitStop}, {S::Return}};
    }
};

TEST_P(CallEventHubHeldFilterScenarioTest, TheCallerHoldingStopsTheSessionAfterTheTimeOut)
{
    ASSERT_TRUE(scenario_->Handler());
    // 0 stops at the hold; 30 s stops 30 s after it, on the module's clock.
    std::size_t runs = 0;
    for (const std::int32_t timeout : {0, 30}) {
        SCOPED_TRACE(timeout);
        ServeWithFilters(LoadedFilters(&CreateHeldFilterPool, {{u"Timeout", Variant(timeout)}}));
        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] {
            CCR_STATE state = CCR_STATE_UNKNOWN;
            outgoing->get_State(&state);
            return state == CCR_STATE_CONNECTED;
        }, std::chrono::seconds(20)));
        EXPECT_EQ(scripted_->Runs().size(), runs);
        ASSERT_EQ(outgoing->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
        if (timeout > 0) {
            // The hold reaches the filter on its own time, so its timer starts then or later:
            // the session stops no sooner than the time-out after the hold.
            int seconds = 0;
            while (seconds < 120 && scripted_->Runs().size() == runs) {
                Clock().advance(std::chrono::seconds(1));
                ModuleTimerQueue().WaitIdle();
                ++seconds;
                Testing::Eventually([&] { return scripted_->Runs().size() != runs; }, std::chrono::milliseconds(50));
            }
            EXPECT_GE(seconds, timeout);
        }
        ++runs;
        ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == runs; }, std::chrono::seconds(20)));
        EXPECT_EQ(scripted_->Runs().back(), (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING),
                                                                     "answer 0x00000000", "connected", "stopped",
                                                                     "return 0x00000000"}));
        outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
        ASSERT_TRUE(Testing::Eventually([&] { return !a_->FirstLiveCall() && !b_->FirstLiveCall(); },
                                        std::chrono::seconds(20)));
    }
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubHeldFilterScenarioTest, testing::Values(false));

// A scripted block answering, asking for a second session on its running call, taking three
// digits through the digit point, holding the call and, in the protected case, protecting it: the engine's call on A is held; after the
// session it stays held when protected and is disconnected when not.
class CallEventHubScriptScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        // A second start for the running call queues nothing and leaves the running
        // session's context in place.
        std::vector<S> script = {{S::Answer}, {S::RunSession}, {S::Digits, "", 3}, {S::Hold}};
        if (GetParam())
            script.push_back({S::Protect});
        script.push_back({S::Return});
        return script;
    }
};

TEST_P(CallEventHubScriptScenarioTest, AScriptAnswersTakesDigitsAndHoldsTheCallWhichOutlivesTheSessionOnlyProtected)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> line;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), line.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenario_->TypeDigits("1"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(scenario_->TypeDigits("23"));
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(60)));
    std::vector<std::string> expected = {"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected",
                                         "run session 0x00000001", "context kept", "digits 123", "hold 0x00000000"};
    if (GetParam())
        expected.push_back("protect");
    expected.push_back("return 0x00000000");
    EXPECT_EQ(scripted_->Runs()[0], expected);
    const auto stateOfA = [&] {
        CCR_STATE state = CCR_STATE_IDLE;
        if (ComPtr<ISwitchboardCall> call = a_->FirstLiveCall())
            call->get_State(&state);
        return state;
    };
    // The session has ended once the line's table forgets it.
    ASSERT_TRUE(Testing::Eventually([&] { return static_cast<CTAPILine*>(line.Get())->Sessions().Empty(); },
                                    std::chrono::seconds(20)));
    if (GetParam()) // the hold is taken on the line's own queue, after the block's call returned
        EXPECT_TRUE(Testing::Eventually([&] { return InStateGroup(stateOfA(), kGroupOnHold); }, std::chrono::seconds(20)))
            << std::hex << stateOfA();
    else
        EXPECT_TRUE(Testing::Eventually([&] { return InStateGroup(stateOfA(), kGroupDisconnected | kGroupIdle); },
                                        std::chrono::seconds(20)))
            << std::hex << stateOfA();
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Protection, CallEventHubScriptScenarioTest, testing::Values(true, false));

// Play and record inside a session: a scripted block answers, plays a wave file to the
// caller and waits for its finish event, then records the caller into a file for a second.
class CallEventHubPlayRecordScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    void BeforeLoad() override
    {
        // The media stream provider's streams, which the context's player and recorder use.
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      Msp::CLSID_SwitchboardStream,
                      Platform::MakeClassFactory(Platform::CreatorOf<Msp::CSwitchboardStream>, Platform::FactoryKind::Normal)
                          .Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
        CallEventHubSessionScenarioTest::BeforeLoad();
    }
    std::vector<Testing::ServiceStep> Script() override
    {
        std::vector<std::int16_t> tone(4000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 8000));
        std::string error;
        EXPECT_TRUE(Platform::Media::WriteWave(
            Prompt(), Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error))
            << error;
        using S = Testing::ServiceStep;
        // The second play has no finish event: Play returns once the 500 ms prompt is out.
        return {{S::Answer}, {S::Play, Prompt()}, {S::Play, Prompt(), 500}, {S::Record, Recording(), 0}, {S::Return}};
    }
    // The prompt as the provider receives it: 500 ms of 16-bit samples at 8000 a second.
    static constexpr std::size_t kPromptBytes = 8000;
    std::string Prompt() const { return (Root() / "prompt.wav").string(); }
    std::string Recording() const { return (Root() / "recording.wav").string(); }
};

TEST_P(CallEventHubPlayRecordScenarioTest, ABlockPlaysAPromptAndRecordsTheCallerUntilTheHangUp)
{
    ASSERT_TRUE(scenario_->Handler());
    // The software provider takes a prompt's samples as fast as they come: the second prompt is
    // out when the provider holds both prompts' audio, however far the clock has moved.
    scripted_->SetPromptOut([this] {
        std::size_t bytes = 0;
        for (Platform::ULONG resource = 1; resource <= 200; ++resource) {
            std::vector<std::uint8_t> played;
            if (scenario_->ProviderControl().PlayedAudio(resource, &played) == Platform::S_OK)
                bytes += played.size();
        }
        return bytes >= 2 * kPromptBytes;
    });
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    // The prompt's samples go out as the media's virtual clock moves; the recording, without
    // a time limit, has its file once its stream is active and ends with the caller's hang-up.
    ASSERT_TRUE(Testing::Eventually([&] {
        Clock().advance(std::chrono::milliseconds(20));
        return std::filesystem::exists(Recording());
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(scripted_->Runs().empty());
    ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    // The clock stands still from here: the hang-up ends the recording and its capture thread
    // at once, however long the provider keeps the samples, and the unload that follows waits
    // for that thread.
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0],
              (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected",
                                        "play 0x00000000", "played", "play 0x00000000", "returned after the prompt",
                                        "record 0x00000000", "recorded",
                                        "return 0x00000000"}));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubPlayRecordScenarioTest, testing::Values(false));

// A play or a recording still running when its session ends: once the session has left
// the line's table no event of its call reaches its context, so the session's end finishes
// what the context still plays or records. Else the recording's time limit of a minute,
// which the clock standing still never reaches, keeps the context, and with it the line,
// until then, and the unload waits as long; the play never ends and its stream is never let
// go. Protected, the caller hangs up afterwards; unprotected, the run's own hang-up ends the
// call. Either way the unload that follows returns.
class CallEventHubMediaPastSessionScenarioTest : public CallEventHubPlayRecordScenarioTest {
protected:
    // The block starts the play or recording, waits at its gate, and returns.
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        std::vector<S> script{{S::Answer}, Started(), {S::Gate}};
        if (GetParam())
            script.push_back({S::Protect});
        script.push_back({S::Return});
        return script;
    }
    virtual Testing::ServiceStep Started() = 0;
    // Whether the play or recording is under way, asked while the clock moves.
    virtual bool UnderWay() = 0;
    // Before the call: what keeps the play or recording from ending on its own while the
    // session runs; after the session's end: what lets the media go on again.
    virtual void HoldTheMedia() {}
    virtual void LetTheMediaGo() {}
    // Runs the session past its gate, with the play or recording under way; checks that the
    // session's end finished it and that the unload returns once the call has ended.
    void EndTheSessionAndUnload(const std::string& started)
    {
        ASSERT_TRUE(scenario_->Handler());
        HoldTheMedia();
        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        // The clock moves for the call's set-up, never by half the prompt's or the recording's
        // minute: the wait polls without pause, and a clock moved at every look would end the
        // play or recording on its own while the block is still on its way to the gate.
        const auto begun = Clock().now();
        ASSERT_TRUE(Testing::Eventually([&] {
            if (Clock().now() - begun < std::chrono::seconds(30))
                Clock().advance(std::chrono::milliseconds(20));
            return scripted_->AtGate() && UnderWay();
        }, std::chrono::seconds(60)));
        ComPtr<IEventObject> finish = scripted_->LastFinish();
        ASSERT_TRUE(finish);
        const auto finished = [&] {
            Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
            return finish->get_IsFired(&fired) == Platform::S_OK && fired != Platform::VARIANT_FALSE;
        };
        EXPECT_FALSE(finished());
        scripted_->OpenGate();
        ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
        std::vector<std::string> notes{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected",
                                       started, "gate"};
        if (GetParam())
            notes.push_back("protect");
        notes.push_back("return 0x00000000");
        EXPECT_EQ(scripted_->Runs()[0], notes);
        LetTheMediaGo();
        // The clock stands still: the session's end alone finishes it.
        EXPECT_TRUE(Testing::Eventually(finished, std::chrono::seconds(20)));
        const auto callerState = [&] {
            CCR_STATE state = CCR_STATE_UNKNOWN;
            outgoing->get_State(&state);
            return state;
        };
        if (GetParam()) {
            EXPECT_NE(callerState() & CCR_STATE_CONNECTED, 0) << std::hex << callerState();
            ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        }
        EXPECT_TRUE(Testing::Eventually([&] { return callerState() >= CCR_STATE_DISCONNECTED_; },
                                        std::chrono::seconds(20)))
            << std::hex << callerState();
        // A handler that waited for ever would never return: the case ends the process then, as
        // nothing stuck in it can be torn down.
        ComPtr<IActiveObject> active;
        ASSERT_EQ(scenario_->Handler()->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()),
                  Platform::S_OK);
        auto unloaded = std::async(std::launch::async, [active] { return active->Unload(); });
        if (unloaded.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the handler's Unload did not return";
            std::abort();
        }
        EXPECT_EQ(unloaded.get(), Platform::S_OK);
    }
};

class CallEventHubRecordingPastSessionScenarioTest : public CallEventHubMediaPastSessionScenarioTest {
protected:
    Testing::ServiceStep Started() override { return {Testing::ServiceStep::StartRecord, Recording(), 60}; }
    // Capturing once its file is there.
    bool UnderWay() override { return std::filesystem::exists(Recording()); }
};

TEST_P(CallEventHubRecordingPastSessionScenarioTest, TheSessionsEndFinishesItsRecordingAndTheUnloadReturns)
{
    EndTheSessionAndUnload("record 0x00000000");
    // Finished, the file is a whole wave file.
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(Recording(), audio, error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Protection, CallEventHubRecordingPastSessionScenarioTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Protected" : "NotProtected";
                         });

class CallEventHubPlayingPastSessionScenarioTest : public CallEventHubMediaPastSessionScenarioTest {
protected:
    // A prompt of a minute, which the provider has not all taken when the session ends.
    Testing::ServiceStep Started() override
    {
        std::vector<std::int16_t> tone(8000 * 60);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 8000));
        std::string error;
        EXPECT_TRUE(Platform::Media::WriteWave(
            Prompt(), Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error))
            << error;
        return {Testing::ServiceStep::StartPlay, Prompt()};
    }
    // Nothing paces a play but the provider's reports of the buffers it took, which it gives
    // at once: a minute's prompt is out in a moment, on a busy machine before the case has
    // looked. The players keep their reports until the session has ended, so the play is
    // still under way at the gate and can only end by the session's end.
    static constexpr Platform::ULONG kPlayers = 32; // the scenario's players come first
    void HoldTheMedia() override { WithholdReports(true); }
    void LetTheMediaGo() override { WithholdReports(false); }
    void WithholdReports(bool withhold)
    {
        for (Platform::ULONG resource = 1; resource <= kPlayers; ++resource)
            ASSERT_EQ(scenario_->ProviderControl().SetFilterBehaviour(resource, {.withhold = withhold}), Platform::S_OK);
    }
    // The bytes the players were given.
    std::size_t Played()
    {
        std::size_t bytes = 0;
        for (Platform::ULONG resource = 1; resource <= kPlayers; ++resource) {
            std::vector<std::uint8_t> played;
            if (scenario_->ProviderControl().PlayedAudio(resource, &played) == Platform::S_OK)
                bytes += played.size();
        }
        return bytes;
    }
    bool UnderWay() override { return Played() > 0; }
    // The prompt's samples as the provider receives them.
    static constexpr std::size_t kWholePrompt = 8000 * 60 * 2;
};

TEST_P(CallEventHubPlayingPastSessionScenarioTest, TheSessionsEndFinishesItsPlayAndTheUnloadReturns)
{
    EndTheSessionAndUnload("play 0x00000000");
    // Cut short: the session's end finished it, not the prompt's end.
    EXPECT_LT(Played(), kWholePrompt);
}

INSTANTIATE_TEST_SUITE_P(Protection, CallEventHubPlayingPastSessionScenarioTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Protected" : "NotProtected";
                         });

// Digits a session saved go with the call's data into a session RunSessionForCall runs on
// the same call: its block finds them in its buffer without a digit pressed again, and the
// run returns only once that session has ended.
class CallEventHubSavedDigitsScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::SaveDigits, "", 3}, {S::Protect}, {S::Return}};
    }
};

TEST_P(CallEventHubSavedDigitsScenarioTest, SavedDigitsReachASessionRunForTheSameCall)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> line;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), line.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scenario_->TypeDigits("1"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(scenario_->TypeDigits("23"));
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(scripted_->Runs()[0],
              (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected",
                                        "saved 123", "protect", "return 0x00000000"}));
    ASSERT_TRUE(Testing::Eventually([&] { return static_cast<CTAPILine*>(line.Get())->Sessions().Empty(); },
                                    std::chrono::seconds(20)));

    using S = Testing::ServiceStep;
    auto second = Testing::CScriptedServiceBlock::Make(std::vector<S>{{S::Digits, "", 3}, {S::Return}});
    auto pool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(second.Get())));
    ComPtr<T::ITBasicCallControl> call = scripted_->LastCall();
    ASSERT_TRUE(call);
    // Another address's line refuses the call, and runs nothing.
    ComPtr<ITAPILineAccess> other;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"B"), other.Put()), Platform::S_OK);
    EXPECT_EQ(other->RunSessionForCall(call.Get(), pool.Get(), Platform::MakeExpando().Get(), nullptr, nullptr),
              Platform::E_FAIL);
    EXPECT_TRUE(second->Runs().empty());
    ASSERT_EQ(line->RunSessionForCall(call.Get(), pool.Get(), Platform::MakeExpando().Get(), nullptr, nullptr),
              Platform::S_OK);
    // Returned only after its session had ended.
    ASSERT_EQ(second->Runs().size(), 1u);
    EXPECT_EQ(second->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_CONNECTED), "digits 123",
                                                            "return 0x00000000"}));
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Protected, CallEventHubSavedDigitsScenarioTest, testing::Values(true));

// Call data another client wrote as its own text: a session RunSessionForCall runs on the
// call is made all the same and finds no digits restored.
class CallEventHubForeignDataScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::SetData, "caller=Ann;vip=1"}, {S::Protect}, {S::Return}};
    }
};

TEST_P(CallEventHubForeignDataScenarioTest, ASessionOnCallDataOfAnotherClientRunsWithNoDigits)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> line;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), line.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000",
                                                             "connected", "data 0x00000000", "protect",
                                                             "return 0x00000000"}));
    // The text reached the engine's call as it was written.
    ComPtr<ISwitchboardCall> onA = a_->FirstLiveCall();
    ASSERT_TRUE(onA);
    Bstr data;
    ASSERT_EQ(onA->get_Data(&data), Platform::S_OK);
    EXPECT_EQ(data.Utf8(), "caller=Ann;vip=1");
    ASSERT_TRUE(Testing::Eventually([&] { return static_cast<CTAPILine*>(line.Get())->Sessions().Empty(); },
                                    std::chrono::seconds(20)));

    using S = Testing::ServiceStep;
    auto second = Testing::CScriptedServiceBlock::Make(std::vector<S>{{S::Buffer}, {S::Return}});
    auto pool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(second.Get())));
    ComPtr<T::ITBasicCallControl> call = scripted_->LastCall();
    ASSERT_TRUE(call);
    ASSERT_EQ(line->RunSessionForCall(call.Get(), pool.Get(), Platform::MakeExpando().Get(), nullptr, nullptr),
              Platform::S_OK);
    ASSERT_EQ(second->Runs().size(), 1u);
    EXPECT_EQ(second->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_CONNECTED), "buffer empty",
                                                            "return 0x00000000"}));
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Protected, CallEventHubForeignDataScenarioTest, testing::Values(true));

// Closing a line with two running sessions through the whole stack: both sessions' stop
// events fire and both blocks return.
class CallEventHubCloseScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::WaitStop}, {S::Return}};
    }
};

TEST_P(CallEventHubCloseScenarioTest, ClosingALineWithTwoSessionsStopsBoth)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> line;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), line.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> first, second;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, first.Put()), Platform::S_OK);
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, second.Put()), Platform::S_OK);
    const auto connected = [](ISwitchboardCall* call) {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state == CCR_STATE_CONNECTED;
    };
    // Both blocks have answered and wait for their stop.
    ASSERT_TRUE(Testing::Eventually([&] { return connected(first.Get()) && connected(second.Get()); },
                                    std::chrono::seconds(20)));
    EXPECT_TRUE(scripted_->Runs().empty());
    ComPtr<ITAPILineControl> control;
    ASSERT_EQ(line->QueryInterface(Platform::IidOf<ITAPILineControl>(), control.PutVoid()), Platform::S_OK);
    ASSERT_EQ(control->Close(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 2; }, std::chrono::seconds(20)));
    for (const auto& run : scripted_->Runs())
        EXPECT_EQ(run, (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000",
                                                 "connected", "stopped", "return 0x00000000"}));
    first->Disconnect(CCR_DISCONNECT_NORMAL);
    second->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubCloseScenarioTest, testing::Values(false));

// Calls the handler must leave alone, through the engine: a call between two addresses no
// configuration names (C calls B) starts no session and keeps ringing; a call offered to A
// while A is closing, its one session still running, starts none either.
class CallEventHubNoSessionScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    void BeforeLoad() override
    {
        c_ = scenario_->AddLine(u"C", u"303");
        CallEventHubSessionScenarioTest::BeforeLoad();
    }
    void TearDown() override
    {
        c_ = nullptr;
        CallEventHubSessionScenarioTest::TearDown();
    }
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::WaitStop}, {S::Gate}, {S::Return}};
    }
    std::size_t Count(const std::string& kind)
    {
        std::size_t n = 0;
        for (const auto& note : logger_->Notes())
            n += note.rfind(kind + " ", 0) == 0;
        return n;
    }
    ComPtr<CVirtualLine> c_;
};

TEST_P(CallEventHubNoSessionScenarioTest, AnUnconfiguredAddressAndAClosingLineStartNothing)
{
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()), Platform::S_OK);
    ComPtr<ITAPILineAccess> a, b;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"A"), a.Put()), Platform::S_OK);
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"B"), b.Put()), Platform::S_OK);
    const auto stateOf = [](ISwitchboardCall* call) {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    };
    ComPtr<ISwitchboardCall> toB, served, late;
    ASSERT_EQ(c_->PlaceCall(Bstr(u"302"), nullptr, toB.Put()), Platform::S_OK);
    ASSERT_EQ(c_->PlaceCall(Bstr(u"301"), nullptr, served.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stateOf(served.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)));
    ComPtr<ITAPILineControl> control;
    ASSERT_EQ(a->QueryInterface(Platform::IidOf<ITAPILineControl>(), control.PutVoid()), Platform::S_OK);
    ASSERT_EQ(control->Close(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->AtGate(); }, std::chrono::seconds(20)));
    // Offered to the closing line: the handler sees it come (each of the three calls twice,
    // at its caller and at its called address).
    ASSERT_EQ(c_->PlaceCall(Bstr(u"301"), nullptr, late.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return Count("add") == 6; }, std::chrono::seconds(20)))
        << testing::PrintToString(logger_->Notes());
    // Each line's events are handled in order: once both ends of the two calls are removed,
    // their offers have been handled. Nothing answered or ended the call to B meanwhile.
    EXPECT_LT(stateOf(toB.Get()), CCR_STATE_CONNECTED_) << std::hex << stateOf(toB.Get());
    ASSERT_EQ(toB->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_EQ(late->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return Count("remove") == 4; }, std::chrono::seconds(20)))
        << testing::PrintToString(logger_->Notes());
    EXPECT_TRUE(static_cast<CTAPILine*>(b.Get())->Sessions().Empty());
    EXPECT_TRUE(scripted_->Runs().empty());
    // The closing line's one session ends; had the late call started one, its run would end
    // before the line's table is empty.
    scripted_->OpenGate();
    ASSERT_TRUE(Testing::Eventually([&] { return static_cast<CTAPILine*>(a.Get())->Sessions().Empty(); },
                                    std::chrono::seconds(20)));
    ASSERT_EQ(scripted_->Runs().size(), 1u);
    EXPECT_EQ(scripted_->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000",
                                                             "connected", "stopped", "gate", "return 0x00000000"}));
    served->Disconnect(CCR_DISCONNECT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubNoSessionScenarioTest, testing::Values(false));

// A filter of the module in front of which the case listens: it notes the filter's start,
// each command other than TSC_IGNORE that the filter gives, and each Shutdown, in order.
class CTappedFilter final : public Platform::ComObject<CTappedFilter, ITAPIEventNotificationFilter> {
public:
    explicit CTappedFilter(ComPtr<IWorkingObjectPool> filters)
    {
        EXPECT_EQ(filters->Get2(Platform::IidOf<ITAPIEventNotificationFilter>(), real_.PutVoid()), Platform::S_OK);
    }
    HRESULT Initialize(ITAPIContext* context, IEventObject* stop) override
    {
        const HRESULT hr = real_->Initialize(context, stop);
        Note("initialize " + Hex(hr));
        return hr;
    }
    HRESULT OnTAPIEvent(T::TAPI_EVENT type, Platform::IDispatch* event, TAPI_SESSION_COMMAND* command) override
    {
        const HRESULT hr = real_->OnTAPIEvent(type, event, command);
        if (type == T::TE_CALLSTATE || type == T::TE_CALLHUB)
            ++stateEvents_;
        ComPtr<T::ITCallStateEvent> stateEvent;
        T::CALL_STATE state{};
        if (type == T::TE_CALLSTATE && event &&
            Platform::SUCCEEDED(event->QueryInterface(T::IID_ITCallStateEvent, stateEvent.PutVoid())) &&
            Platform::SUCCEEDED(stateEvent->get_State(&state)) && state >= 0 && state < kStates)
            ++seen_[state];
        if (type == T::TE_CALLSTATE)
            NoteCallsLine(event);
        static const char* const names[] = {"ignore", "suspend", "resume", "stop"};
        if (*command != TSC_IGNORE)
            Note(*command >= 0 && *command <= 3 ? names[*command] : "command " + std::to_string(*command));
        return hr;
    }
    HRESULT Shutdown() override
    {
        const HRESULT hr = real_->Shutdown();
        Note("shutdown " + Hex(hr));
        return hr;
    }
    std::vector<std::string> Notes()
    {
        std::lock_guard g(lock_);
        return notes_;
    }
    // The call-state and call-hub events the filter has been shown.
    int StateEvents() const { return stateEvents_; }
    // The call-state events of one state, of any call of the hub, the filter has been shown.
    int Seen(T::CALL_STATE state) const { return state >= 0 && state < kStates ? seen_[state].load() : 0; }
    // The lines whose calls' state events the filter has been shown.
    std::set<std::u16string> StateEventLines()
    {
        std::lock_guard g(lock_);
        return stateEventLines_;
    }
    std::size_t Count(const std::string& note)
    {
        const auto notes = Notes();
        return static_cast<std::size_t>(std::count(notes.begin(), notes.end(), note));
    }

private:
    static std::string Hex(HRESULT hr)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return text;
    }
    void Note(std::string note)
    {
        std::lock_guard g(lock_);
        notes_.push_back(std::move(note));
    }
    void NoteCallsLine(Platform::IDispatch* event)
    {
        ComPtr<T::ITCallStateEvent> state;
        ComPtr<T::ITCallInfo> call;
        ComPtr<T::ITAddress> address;
        Bstr name;
        if (event && Platform::SUCCEEDED(event->QueryInterface(Platform::IidOf<T::ITCallStateEvent>(), state.PutVoid())) &&
            Platform::SUCCEEDED(state->get_Call(call.Put())) && call &&
            Platform::SUCCEEDED(call->get_Address(address.Put())) && address &&
            Platform::SUCCEEDED(address->get_AddressName(&name))) {
            std::lock_guard g(lock_);
            stateEventLines_.insert(std::u16string(name.View()));
        }
    }
    ComPtr<ITAPIEventNotificationFilter> real_;
    std::atomic<int> stateEvents_{0};
    static constexpr int kStates = 8;
    std::atomic<int> seen_[kStates] = {};
    std::mutex lock_;
    std::vector<std::string> notes_;
    std::set<std::u16string> stateEventLines_;
};

// The filters on A through the engine, each in front of a tap: B calls A, A's scripted block
// answers; what B does then reaches the filter through LineBridge and the handler.
class CallEventHubFilterScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    // A's block answers and waits for its session's stop.
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::WaitStop}, {S::Return}};
    }
    // A's filters from now on: the module's pool loaded with the values, one tapped filter
    // for the one session of the case.
    ComPtr<CTappedFilter> Tap(HRESULT (*create)(Platform::IUnknown*, Platform::REFIID, void**),
                              std::map<std::u16string, Variant> values = {})
    {
        auto tapped = CTappedFilter::Make(LoadedFilters(create, std::move(values)));
        ServeWithFilters(Testing::CObjectPool::Make(
            ComPtr<Platform::IUnknown>(static_cast<ITAPIEventNotificationFilter*>(tapped.Get()))));
        return tapped;
    }
    // What A's block did in a session its filter stopped: answered, was stopped, returned.
    static std::vector<std::string> StoppedRun()
    {
        return {"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected", "stopped",
                "return 0x00000000"};
    }
    // B's call to A, once A's block has answered it.
    ComPtr<ISwitchboardCall> CallAnswered()
    {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        EXPECT_TRUE(Testing::Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; },
                                        std::chrono::seconds(20)));
        EXPECT_TRUE(BlockSawItsCallConnected());
        return outgoing;
    }
    // The engine's call can be connected before A's line has told the block's call so, and a change of
    // the call made before the block's Answer step has seen it connected leaves the step
    // waiting for a state that has come and gone.
    bool BlockSawItsCallConnected()
    {
        return Testing::Eventually([&] { return scripted_->StepsDone() >= 1; }, std::chrono::seconds(20));
    }
    static CCR_STATE StateOf(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        if (call)
            call->get_State(&state);
        return state;
    }
    // Moves the module's clock on by a second at a time, for at most `limit` seconds, until
    // the block's run has ended; the seconds it took. At the `expected` second the run is
    // given time to end (a busy machine), before it only a moment.
    int SecondsUntilTheRunEnds(int limit, int expected = -1)
    {
        int seconds = 0;
        while (seconds < limit && scripted_->Runs().empty()) {
            Clock().advance(std::chrono::seconds(1));
            ModuleTimerQueue().WaitIdle();
            ++seconds;
            Testing::Eventually([&] { return !scripted_->Runs().empty(); },
                                seconds == expected ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(50));
        }
        return seconds;
    }
    // The engine's call behind the call of the block's latest session, as a filter finds it.
    ComPtr<ISwitchboardCall> EngineCallOfTheSession()
    {
        ComPtr<T::ITBasicCallControl> call = scripted_->LastCall();
        ComPtr<Msp::ISwitchboardCallAccess> access;
        ComPtr<ISwitchboardCall> engineCall;
        if (call && Platform::SUCCEEDED(call->QueryInterface(Platform::IidOf<Msp::ISwitchboardCallAccess>(), access.PutVoid())))
            access->get_SwitchboardCall(engineCall.Put());
        return engineCall;
    }
    // B holds its call, and the engine has it on hold.
    static void Hold(ISwitchboardCall* outgoing)
    {
        ASSERT_EQ(outgoing->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return StateOf(outgoing) == CCR_STATE_ONHOLD; }, std::chrono::seconds(20)))
            << std::hex << StateOf(outgoing);
    }
    void HangUpAndWaitForTheLines(ISwitchboardCall* outgoing)
    {
        outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
        ASSERT_TRUE(Testing::Eventually([&] { return !a_->FirstLiveCall() && !b_->FirstLiveCall(); },
                                        std::chrono::seconds(20)));
    }
};

// Held without a time-out: the caller holding suspends the session for as long as it holds
// (a minute on the module's clock stops nothing), its return resumes it; the caller's
// hang-up stops the session, and the filter is shut down twice (the call's end, then the
// session's), which it takes without harm.
class CallEventHubHeldForeverScenarioTest : public CallEventHubFilterScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::Answer}, {S::Suspended}, {S::Resumed}, {S::Gate}, {S::WaitStop}, {S::Return}};
    }
};

TEST_P(CallEventHubHeldForeverScenarioTest, TheCallerHoldingSuspendsTheSessionUntilItReturns)
{
    ASSERT_TRUE(scenario_->Handler());
    auto tap = Tap(&CreateHeldFilterPool); // no "Timeout": a hold never stops the session
    auto outgoing = CallAnswered();
    ASSERT_TRUE(outgoing);
    Hold(outgoing.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return tap->Count("suspend") == 1; }, std::chrono::seconds(20)))
        << testing::PrintToString(tap->Notes());
    EXPECT_EQ(SecondsUntilTheRunEnds(60), 60);
    ASSERT_EQ(outgoing->Unhold(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return tap->Count("resume") == 1; }, std::chrono::seconds(20)))
        << testing::PrintToString(tap->Notes());
    // The block has heard the resumption; the caller then hangs up.
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->AtGate(); }, std::chrono::seconds(20)));
    scripted_->OpenGate();
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    auto run = scripted_->Runs()[0];
    // The block may start to listen only after the hold: it then hears the suspension late.
    if (run.size() > 3 && run[3] == "suspended late")
        run[3] = "suspended";
    EXPECT_EQ(run, (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected",
                                             "suspended", "resumed", "not stopped", "gate", "stopped",
                                             "return 0x00000000"}));
    ASSERT_TRUE(Testing::Eventually([&] { return tap->Count("shutdown 0x00000000") == 2; }, std::chrono::seconds(20)))
        << testing::PrintToString(tap->Notes());
    const auto notes = tap->Notes();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + 3),
              (std::vector<std::string>{"initialize 0x00000000", "suspend", "resume"}));
    EXPECT_EQ(tap->Count("stop"), 0u) << testing::PrintToString(notes);
    ASSERT_TRUE(Testing::Eventually([&] { return !a_->FirstLiveCall() && !b_->FirstLiveCall(); },
                                    std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubHeldForeverScenarioTest, testing::Values(false));

// Disconnect: B is a virtual line, so A's session has no user from its start and stops 10 s
// later (the default) on the module's clock, or after the time-out its settings give; B's
// hold and return are reported as a suspension and a resumption unless "IgnoreHeld" is set.
// Each case's call is served by a scripted block of its own with the same script.
using CallEventHubDisconnectFilterScenarioTest = CallEventHubFilterScenarioTest;

TEST_P(CallEventHubDisconnectFilterScenarioTest, ASessionWithoutUsersStopsAfterItsTimeOutAndHoldsAreReportedUnlessIgnored)
{
    ASSERT_TRUE(scenario_->Handler());
    struct Case {
        const char* name;
        std::map<std::u16string, Variant> values;
        int seconds;
        bool reportsHolds;
    };
    const Case cases[] = {
        {"defaults", {}, 10, true},
        {"IgnoreHeld", {{u"IgnoreHeld", Variant(true)}}, 10, false},
        {"3 s", {{u"Timeout", Variant(3)}, {u"IgnoreHeld", Variant(false)}}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_ = Testing::CScriptedServiceBlock::Make(Script());
        block_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(scripted_.Get())));
        auto tap = Tap(&CreateDisconnectFilterPool, c.values);
        auto outgoing = CallAnswered();
        ASSERT_TRUE(outgoing);
        // Each of B's changes has reached the filter (and been reported, unless ignored)
        // before the next.
        const auto shown = [&](int before, const char* report) {
            return Testing::Eventually([&] {
                const auto notes = tap->Notes();
                return tap->StateEvents() > before && (!c.reportsHolds || (!notes.empty() && notes.back() == report));
            }, std::chrono::seconds(20));
        };
        int before = tap->StateEvents();
        Hold(outgoing.Get());
        ASSERT_TRUE(shown(before, "suspend")) << testing::PrintToString(tap->Notes());
        before = tap->StateEvents();
        ASSERT_EQ(outgoing->Unhold(), Platform::S_OK);
        ASSERT_TRUE(shown(before, "resume")) << testing::PrintToString(tap->Notes());
        // The time-out runs from the session's first call-state event: the clock has not
        // moved since.
        EXPECT_EQ(SecondsUntilTheRunEnds(60, c.seconds), c.seconds);
        ASSERT_EQ(scripted_->Runs().size(), 1u);
        EXPECT_EQ(scripted_->Runs()[0], StoppedRun());
        HangUpAndWaitForTheLines(outgoing.Get());
        ASSERT_TRUE(Testing::Eventually([&] { return tap->Count("shutdown 0x00000000") >= 1; }, std::chrono::seconds(20)));
        const auto notes = tap->Notes();
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.front(), "initialize 0x00000000");
        // The time-out stops the session through its event, not by a command.
        EXPECT_EQ(tap->Count("stop"), 0u) << testing::PrintToString(notes);
        // The hold and the return, each told once; what the hang-up brings after them is the
        // filter's own business.
        if (c.reportsHolds)
            EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + std::min<std::size_t>(notes.size(), 3)),
                      (std::vector<std::string>{"initialize 0x00000000", "suspend", "resume"}));
        else
            EXPECT_EQ(tap->Count("suspend") + tap->Count("resume"), 0u) << testing::PrintToString(notes);
    }
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubDisconnectFilterScenarioTest, testing::Values(false));

// The filters with an internal phone, a real line, in the session's hub.
class CallEventHubPhoneFilterScenarioTest : public CallEventHubFilterScenarioTest {
protected:
    void BeforeLoad() override
    {
        phone_ = scenario_->AddInternalLine(u"P", u"305");
        CallEventHubFilterScenarioTest::BeforeLoad();
    }
    void TearDown() override
    {
        phone_ = nullptr;
        CallEventHubFilterScenarioTest::TearDown();
    }
    void Hook(bool offHook)
    {
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone_.Get()), offHook),
                  Platform::S_OK);
    }
    ComPtr<CInternalLine> phone_;
};

// Disconnect with a caller on a real line: an internal phone's call to A is a user of the
// session's hub, so the time-out never starts while it lasts; the phone's hang-up ends the
// call and the session.
TEST_P(CallEventHubPhoneFilterScenarioTest, ACallerOnARealLineKeepsTheSessionPastTheTimeOut)
{
    ASSERT_TRUE(scenario_->Handler());
    auto tap = Tap(&CreateDisconnectFilterPool, {{u"IgnoreHeld", Variant(true)}});
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    // The phone rings for its own call; lifting it sends the call on to A.
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return phone_->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20)));
    Hook(true);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; },
                                    std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return tap->StateEvents() > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(BlockSawItsCallConnected());
    EXPECT_EQ(SecondsUntilTheRunEnds(30), 30);
    Hook(false);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0], StoppedRun());
    EXPECT_EQ(tap->Count("stop"), 0u) << testing::PrintToString(tap->Notes());
    ASSERT_TRUE(Testing::Eventually([&] { return !a_->FirstLiveCall() && !phone_->FirstLiveCall(); },
                                    std::chrono::seconds(20)));
}

// An internal phone's call to A, dispatched as the handler does for a call between two of its
// lines: the phone's line is open without a service, so only A's call gets a session; both
// calls are numbered in one hub, and the phone's own call-state events reach A's session
// through that hub. Once the phone hangs up, both calls leave the registry, are finished 5 to
// 10 s later and let go 5 s after that.
TEST_P(CallEventHubPhoneFilterScenarioTest, APhonesCallIsDispatchedThroughItsHubAndBothCallsAreLetGoAfterLeaving)
{
    ASSERT_TRUE(scenario_->Handler());
    CCallRegistryUse registry;
    auto tap = Tap(&CreateDummyFilterPool);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return phone_->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20)));
    Hook(true);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; },
                                    std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());

    ComPtr<ITAPILineAccessProvider> provider;
    ASSERT_EQ(scenario_->Handler()->QueryInterface(Platform::IidOf<ITAPILineAccessProvider>(), provider.PutVoid()),
              Platform::S_OK);
    ComPtr<ITAPILineAccess> phoneLine;
    ASSERT_EQ(provider->GetLineAccess(Bstr(u"P"), phoneLine.Put()), Platform::S_OK);
    EXPECT_FALSE(static_cast<CTAPILine*>(phoneLine.Get())->HasService());

    // A's call and the phone's, each numbered, in one hub.
    ComPtr<T::ITCallInfo> served;
    ASSERT_EQ(scripted_->LastCall()->QueryInterface(Platform::IidOf<T::ITCallInfo>(), served.PutVoid()), Platform::S_OK);
    ComPtr<T::ITCallHub> hub;
    struct Member {
        ComPtr<T::ITCallInfo> call;
        ComPtr<T::ITAddress> address;
        std::uint32_t number = 0;
    };
    const auto membersOfTheHub = [&] {
        std::map<std::u16string, Member> members;
        ComPtr<T::IEnumCall> calls;
        if (!hub || Platform::FAILED(hub->EnumerateCalls(calls.Put())))
            return members;
        ComPtr<T::ITCallInfo> call;
        Platform::ULONG fetched = 0;
        while (calls->Next(1, call.Put(), &fetched) == Platform::S_OK && fetched == 1) {
            Member member{call, nullptr, registry->SequenceOf(call.Get())};
            Bstr name;
            if (Platform::SUCCEEDED(call->get_Address(member.address.Put())) &&
                Platform::SUCCEEDED(member.address->get_AddressName(&name)))
                members[std::u16string(name.View())] = member;
        }
        return members;
    };
    ASSERT_TRUE(Testing::Eventually([&] {
        hub = nullptr;
        return registry->GetCallHub(served.Get(), hub.Put()) == Platform::S_OK && membersOfTheHub().size() == 2;
    }, std::chrono::seconds(20)));
    const auto members = membersOfTheHub();
    ASSERT_EQ(members.count(u"A"), 1u);
    ASSERT_EQ(members.count(u"P"), 1u);
    const Member& aCall = members.at(u"A");
    const Member& phoneCall = members.at(u"P");
    EXPECT_EQ(aCall.number, registry->SequenceOf(served.Get()));
    EXPECT_NE(aCall.number, 0u);
    EXPECT_NE(phoneCall.number, 0u);
    EXPECT_NE(aCall.number, phoneCall.number);
    ASSERT_TRUE(Testing::Eventually([&] { return tap->StateEventLines().count(u"P") == 1; }, std::chrono::seconds(20)));

    // The phone's hang-up ends A's session; the phone's call started none.
    ASSERT_TRUE(BlockSawItsCallConnected());
    Hook(false);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    ASSERT_GE(scripted_->Runs()[0].size(), 2u);
    EXPECT_EQ(scripted_->Runs()[0].end()[-2], "stopped");
    ASSERT_TRUE(Testing::Eventually([&] { return !a_->FirstLiveCall() && !phone_->FirstLiveCall(); },
                                    std::chrono::seconds(20)));
    // Both calls left the registry; until a call is finished its line's address still lists it.
    const auto callsOn = [&](T::ITAddress* address) {
        Variant calls;
        std::int32_t count = -1;
        ComPtr<T::ITCollection> collection;
        if (registry->GetCallsOnAddress(address, &calls) == Platform::S_OK && calls.Type() == Platform::VT_DISPATCH &&
            Platform::SUCCEEDED(calls.Dispatch()->QueryInterface(Platform::IidOf<T::ITCollection>(), collection.PutVoid())))
            collection->get_Count(&count);
        return count;
    };
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(0) == 2; }, std::chrono::seconds(20)))
        << registry->ReleaseListSizes(0);
    EXPECT_EQ(registry->SequenceOf(aCall.call.Get()), 0u);
    EXPECT_EQ(registry->SequenceOf(phoneCall.call.Get()), 0u);
    EXPECT_EQ(callsOn(aCall.address.Get()), 1);
    EXPECT_EQ(callsOn(phoneCall.address.Get()), 1);
    // The release passes on the module's clock: after one period the calls wait, after the
    // second they are finished (and gone from their addresses) but still held, after the
    // third they are let go.
    Clock().advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(0) == 0 && registry->ReleaseListSizes(1) == 2; }));
    EXPECT_EQ(callsOn(aCall.address.Get()), 1);
    EXPECT_EQ(callsOn(phoneCall.address.Get()), 1);
    Clock().advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(1) == 0 && registry->ReleaseListSizes(2) == 2; }));
    EXPECT_EQ(callsOn(aCall.address.Get()), 0);
    EXPECT_EQ(callsOn(phoneCall.address.Get()), 0);
    Clock().advance(std::chrono::milliseconds(5000));
    EXPECT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(2) == 0; }));
    EXPECT_EQ(scripted_->Runs().size(), 1u);
}

// B's call to A has no user, so the time-out starts at once; the phone that B's call then
// adds to the hub (a conference without hold) is a user and cancels it; once the phone has
// left, the time-out starts again and stops the session.
TEST_P(CallEventHubPhoneFilterScenarioTest, APhoneJoiningTheCallCancelsTheTimeOutUntilItLeaves)
{
    ASSERT_TRUE(scenario_->Handler());
    auto tap = Tap(&CreateDisconnectFilterPool, {{u"IgnoreHeld", Variant(true)}});
    auto outgoing = CallAnswered();
    ASSERT_TRUE(outgoing);
    ASSERT_TRUE(Testing::Eventually([&] { return tap->StateEvents() > 0; }, std::chrono::seconds(20)));
    ComPtr<ISwitchboardPlaceCallParameters> params;
    ASSERT_EQ(b_->CreatePlaceCallParams(params.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> added;
    ASSERT_EQ(outgoing->NoHoldConference2(Bstr(u"305"), params.Get(), added.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return phone_->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20)));
    Hook(true);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(added.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(added.Get());
    EXPECT_EQ(SecondsUntilTheRunEnds(30), 30);
    const int before = tap->StateEvents();
    Hook(false);
    ASSERT_TRUE(Testing::Eventually([&] { return tap->StateEvents() > before; }, std::chrono::seconds(20)));
    const int seconds = SecondsUntilTheRunEnds(60);
    EXPECT_GE(seconds, 10);
    EXPECT_LT(seconds, 60);
    ASSERT_EQ(scripted_->Runs().size(), 1u);
    EXPECT_EQ(scripted_->Runs()[0], StoppedRun());
    HangUpAndWaitForTheLines(outgoing.Get());
}

// RAFilter with a third party: B's call adds the phone to the call (a conference without
// hold), then schedules A's call to go with it on idle under the assistant's key. At the next
// event the filter finds B's call as its owner; with the phone the one active user beside a
// third party, it holds A's call 2000 ms later on the module's clock; the phone's leaving
// stops the session.
// The session's events come after what the engine already did: B schedules A's call only
// once the filter has been shown the phone's call connected in the hub (before that, the
// filter would rightly see just the assistant and its owner, and stop), and the clock moves
// only once the filter has been shown B's hold, so that A is held after B's hold is done.
TEST_P(CallEventHubPhoneFilterScenarioTest, TheAssistantHoldsAfterTwoSecondsAndStopsWhenTheThirdPartyLeaves)
{
    ASSERT_TRUE(scenario_->Handler());
    auto tap = Tap(&CreateRAFilterPool);
    auto outgoing = CallAnswered();
    ASSERT_TRUE(outgoing);
    ComPtr<ISwitchboardPlaceCallParameters> params;
    ASSERT_EQ(b_->CreatePlaceCallParams(params.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> added;
    ASSERT_EQ(outgoing->NoHoldConference2(Bstr(u"305"), params.Get(), added.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return phone_->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20)));
    Hook(true);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(added.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(added.Get());
    // A's, B's and the phone's calls connected.
    ASSERT_TRUE(Testing::Eventually([&] { return tap->Seen(T::CS_CONNECTED) >= 3; }, std::chrono::seconds(20)));
    ComPtr<ISwitchboardCall> onA = EngineCallOfTheSession();
    ASSERT_TRUE(onA);
    ASSERT_EQ(outgoing->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingAssistantKey), onA.Get()), Platform::S_OK);
    Hold(outgoing.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return tap->Seen(T::CS_HOLD) > 0; }, std::chrono::seconds(20)));
    int seconds = 0;
    while (seconds < 30 && StateOf(onA.Get()) != CCR_STATE_ONHOLD) {
        Clock().advance(std::chrono::seconds(1));
        ModuleTimerQueue().WaitIdle();
        ++seconds;
        Testing::Eventually([&] { return StateOf(onA.Get()) == CCR_STATE_ONHOLD; },
                            seconds == 2 ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seconds, 2) << std::hex << StateOf(onA.Get());
    EXPECT_TRUE(scripted_->Runs().empty());
    Hook(false);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0], StoppedRun());
    const auto notes = tap->Notes();
    ASSERT_GE(notes.size(), 2u) << testing::PrintToString(notes);
    EXPECT_EQ(notes[0], "initialize 0x00000000");
    EXPECT_EQ(notes[1], "stop");
    HangUpAndWaitForTheLines(outgoing.Get());
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubPhoneFilterScenarioTest, testing::Values(false));

// RAFilter on a call between two parties: until a call of the hub has scheduled the
// session's call to go with it on idle under the assistant's key, the filter has no owner and
// B's hold and return command nothing; once B's call has, the filter finds it as its owner at
// the next event, and with no third party in the hub it stops the session.
using CallEventHubRAFilterScenarioTest = CallEventHubFilterScenarioTest;

TEST_P(CallEventHubRAFilterScenarioTest, TheAssistantFindsItsOwnerByTheKeyAndStopsWithoutAThirdParty)
{
    ASSERT_TRUE(scenario_->Handler());
    auto tap = Tap(&CreateRAFilterPool);
    auto outgoing = CallAnswered();
    ASSERT_TRUE(outgoing);
    const auto shown = [&](int before) {
        return Testing::Eventually([&] { return tap->StateEvents() > before; }, std::chrono::seconds(20));
    };
    int before = tap->StateEvents();
    Hold(outgoing.Get());
    ASSERT_TRUE(shown(before));
    before = tap->StateEvents();
    ASSERT_EQ(outgoing->Unhold(), Platform::S_OK);
    ASSERT_TRUE(shown(before));
    EXPECT_TRUE(scripted_->Runs().empty());
    EXPECT_EQ(tap->Notes(), std::vector<std::string>{"initialize 0x00000000"});

    ComPtr<ISwitchboardCall> onA = EngineCallOfTheSession();
    ASSERT_TRUE(onA);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }));
    ASSERT_EQ(outgoing->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingAssistantKey), onA.Get()), Platform::S_OK);
    // The next event of the hub will do: a late one of the return, or this hold (which the
    // session's end may already have made moot).
    (void)outgoing->Hold(CCR_ONHOLD_NORMAL);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0], StoppedRun());
    const auto notes = tap->Notes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[1], "stop");
    HangUpAndWaitForTheLines(outgoing.Get());
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubRAFilterScenarioTest, testing::Values(false));

// Dummy: the session runs as without a filter (a hold and a minute change nothing) until
// the caller hangs up; the filter starts once, commands nothing and is shut down twice.
using CallEventHubDummyFilterScenarioTest = CallEventHubFilterScenarioTest;

TEST_P(CallEventHubDummyFilterScenarioTest, ADummyFilterChangesNothingAndTakesTwoShutdowns)
{
    ASSERT_TRUE(scenario_->Handler());
    auto tap = Tap(&CreateDummyFilterPool);
    auto outgoing = CallAnswered();
    ASSERT_TRUE(outgoing);
    Hold(outgoing.Get());
    EXPECT_EQ(SecondsUntilTheRunEnds(60), 60);
    ASSERT_EQ(outgoing->Unhold(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }));
    outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0], StoppedRun());
    ASSERT_TRUE(Testing::Eventually([&] { return tap->Count("shutdown 0x00000000") == 2; }, std::chrono::seconds(20)))
        << testing::PrintToString(tap->Notes());
    EXPECT_EQ(tap->Notes(), (std::vector<std::string>{"initialize 0x00000000", "shutdown 0x00000000",
                                                      "shutdown 0x00000000"}));
    ASSERT_TRUE(Testing::Eventually([&] { return !a_->FirstLiveCall() && !b_->FirstLiveCall(); },
                                    std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubDummyFilterScenarioTest, testing::Values(false));

// The context finds any address of the telephony object by its exact name, handled or not;
// a name that differs only in case, or that no address has, answers S_FALSE and no address.
class CallEventHubFindLineScenarioTest : public CallEventHubSessionScenarioTest {
protected:
    std::vector<Testing::ServiceStep> Script() override
    {
        using S = Testing::ServiceStep;
        return {{S::FindLine, "B"}, {S::FindLine, "A"}, {S::FindLine, "b"}, {S::FindLine, "Nowhere"}, {S::Return}};
    }
};

TEST_P(CallEventHubFindLineScenarioTest, TheContextFindsAddressesByTheirExactName)
{
    ASSERT_TRUE(scenario_->Handler());
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING),
                                                             "line B 0x00000000 B", "line A 0x00000000 A",
                                                             "line b 0x00000001", "line Nowhere 0x00000001",
                                                             "return 0x00000000"}));
    // The session's end disconnects the call it never answered.
    EXPECT_TRUE(Testing::Eventually([&] {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        outgoing->get_State(&state);
        return state >= CCR_STATE_DISCONNECTED_;
    }, std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubFindLineScenarioTest, testing::Values(false));

} // namespace
