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
        for (int i = 0; i < 400 && loaded.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i) {
            if (!announced && Has(announceAfter)) {
                announce();
                announced = true;
                continue;
            }
            if (announced)
                Clock().advance(std::chrono::milliseconds(stepMs));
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
                    // Returns once the call is under way, so that its end has a call to drop.
                    const bool underWay = Testing::Eventually([&] {
                        T::CALL_STATE now = T::CS_IDLE;
                        call->get_CallState(&now);
                        return now != T::CS_IDLE;
                    });
                    seen.push_back(underWay ? "under way" : "idle");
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

// A block places a call from its line: the call reaches the engine as one the provider placed
// for a telephony request, and its session, with the block's own session context, connects it.
using CallEventHubPlaceCallScenarioTest = CallEventHubSessionScenarioTest;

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
    auto placingPool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(placing.Get())));
    auto session = Platform::MakeExpando();
    ComPtr<T::ITBasicCallControl> placed;
    ASSERT_EQ(a->PlaceCall(Bstr(u"302"), placingPool.Get(), Platform::MakeExpando().Get(), session.Get(), nullptr, nullptr,
                           placed.Put()),
              Platform::S_OK);
    ASSERT_TRUE(placed);
    ASSERT_TRUE(Testing::Eventually([&] { return placing->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(placing->Runs()[0], (std::vector<std::string>{"state " + std::to_string(T::CS_IDLE), "connecting",
                                                             "creator 1D1693B2-9043-4c92-9870-5676D9E61F0C",
                                                             "under way"}));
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
    auto handler = scenario_->Handler();
    ASSERT_TRUE(handler);
    ComPtr<IActiveObject> active;
    ASSERT_EQ(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()), Platform::S_OK);
    // 0 stops at the hold; 30 s stops 30 s after it, on the module's clock.
    std::size_t runs = 0;
    for (const std::int32_t timeout : {0, 30}) {
        SCOPED_TRACE(timeout);
        ASSERT_EQ(CreateHeldFilterPool(nullptr, Platform::IidOf<IWorkingObjectPool>(), eventFilter_.PutVoid()),
                  Platform::S_OK);
        std::int32_t flags = 0;
        ASSERT_EQ(eventFilter_.As<IActiveObject>()->Load(
                      Testing::CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{{u"Timeout", Variant(timeout)}})
                          .Get(),
                      &flags),
                  Platform::S_OK);
        auto reader = HandlerReader(u"LineBridge.tsp", {u"A"});
        ASSERT_EQ(active->BeforeReload(reader.Get()), Platform::S_OK);
        ASSERT_EQ(active->Reload(reader.Get()), Platform::S_OK);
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
    std::string Prompt() const { return (Root() / "prompt.wav").string(); }
    std::string Recording() const { return (Root() / "recording.wav").string(); }
};

TEST_P(CallEventHubPlayRecordScenarioTest, ABlockPlaysAPromptAndRecordsTheCallerUntilTheHangUp)
{
    ASSERT_TRUE(scenario_->Handler());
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
    ASSERT_TRUE(Testing::Eventually([&] { return scripted_->Runs().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(scripted_->Runs()[0],
              (std::vector<std::string>{"state " + std::to_string(T::CS_OFFERING), "answer 0x00000000", "connected",
                                        "play 0x00000000", "played", "play 0x00000000", "returned after the prompt",
                                        "record 0x00000000", "recorded",
                                        "return 0x00000000"}));
}

INSTANTIATE_TEST_SUITE_P(Unprotected, CallEventHubPlayRecordScenarioTest, testing::Values(false));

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

} // namespace
