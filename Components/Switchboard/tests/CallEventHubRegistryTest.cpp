// The handler's bookkeeping below its lines: the line configuration object and its reader
// rules, the machine's release delay, the process-wide call registry with its own call
// hubs, their events and the release passes (on a virtual module clock), and the call
// table with its call uses, call contexts and the call logger's feed.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/CallTable.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Switchboard/tests/CallEventHubStubCalls.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/Registry/RegApi.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace KELvo;
using namespace CallEventHubStubs;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace R = Platform::Registry;

ComPtr<IWorkingObjectPool> Pool(ComPtr<Platform::IUnknown> object = nullptr)
{
    return ComPtr<IWorkingObjectPool>::Attach(static_cast<IWorkingObjectPool*>(Testing::CObjectPool::Make(std::move(object)).Detach()));
}

Variant Object(IWorkingObjectPool* pool) { return Variant(static_cast<Platform::IUnknown*>(pool)); }

ComPtr<IConfigObjectReader> Reader(std::map<std::u16string, Variant> values)
{
    return ComPtr<IConfigObjectReader>::Attach(static_cast<IConfigObjectReader*>(Testing::CConfigReaderStandIn::Make(std::move(values)).Detach()));
}

std::string Description()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info)
        info->GetDescription(&text);
    return text.Utf8();
}

TEST(CallEventHubLineConfig, LoadReadsTheLineAndRefusesWhatIsMissingOrOfTheWrongType)
{
    auto block = Pool(), filter = Pool();
    struct Case {
        const char* what;
        std::map<std::u16string, Variant> values;
        HRESULT hr;
        std::u16string service;
        bool filter;
    };
    const Case cases[] = {
        {"empty service name", {{u"TAPILine", Variant(u"A")}, {u"ServiceName", Variant(u"")}, {u"ServiceBlock", Object(block.Get())}},
         Platform::S_OK, u"A", false},
        {"named service, filter",
         {{u"TAPILine", Variant(u"A")}, {u"ServiceName", Variant(u"Ivr")}, {u"ServiceBlock", Object(block.Get())},
          {u"EventFilter", Object(filter.Get())}},
         Platform::S_OK, u"Ivr", true},
        {"no line", {{u"ServiceName", Variant(u"Ivr")}, {u"ServiceBlock", Object(block.Get())}}, HRESULT(0x80040202), u"", false},
        {"no service name", {{u"TAPILine", Variant(u"A")}, {u"ServiceBlock", Object(block.Get())}}, HRESULT(0x80040202), u"", false},
        {"no block", {{u"TAPILine", Variant(u"A")}, {u"ServiceName", Variant(u"Ivr")}}, HRESULT(0x80040202), u"", false},
        {"block not an object", {{u"TAPILine", Variant(u"A")}, {u"ServiceName", Variant(u"Ivr")}, {u"ServiceBlock", Variant(u"x")}},
         HRESULT(0x80040203), u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IActiveObject> line;
        ASSERT_EQ(CreateHandledLine(nullptr, Platform::IidOf<IActiveObject>(), line.PutVoid()), Platform::S_OK);
        std::int32_t flags = 0;
        EXPECT_EQ(line->Load(Reader(c.values).Get(), &flags), c.hr);
        EXPECT_EQ(flags, 1);
        if (c.hr != Platform::S_OK) {
            EXPECT_NE(Description(), "");
            continue;
        }
        ComPtr<IWorkingObjectPool> pool;
        ASSERT_EQ(line->QueryInterface(Platform::IidOf<IWorkingObjectPool>(), pool.PutVoid()), Platform::S_OK);
        ComPtr<ITAPIHandledLine> handled;
        ASSERT_EQ(pool->Get2(Platform::IidOf<ITAPIHandledLine>(), handled.PutVoid()), Platform::S_OK);
        Bstr name, service;
        ComPtr<IWorkingObjectPool> gotBlock, gotFilter;
        EXPECT_EQ(handled->get_TAPILine(&name), Platform::S_OK);
        EXPECT_EQ(handled->get_ServiceName(&service), Platform::S_OK);
        EXPECT_EQ(handled->get_ServiceBlock(gotBlock.Put()), Platform::S_OK);
        EXPECT_EQ(handled->get_EventFilter(gotFilter.Put()), Platform::S_OK);
        EXPECT_EQ(name.View(), u"A");
        EXPECT_EQ(service.View(), c.service);
        EXPECT_EQ(gotBlock.Get(), block.Get());
        EXPECT_EQ(gotFilter.Get() != nullptr, c.filter);
        EXPECT_EQ(handled->get_TAPILine(nullptr), Platform::E_INVALIDARG);
        // A line configuration is replaced, never reloaded in place.
        EXPECT_EQ(line->BeforeReload(Reader({{u"TAPILine", Variant(u"B")}}).Get()), HRESULT(0x80004005));
        EXPECT_EQ(line->Reload(Reader({{u"TAPILine", Variant(u"B")}}).Get()), HRESULT(0x80004005));
        EXPECT_EQ(handled->get_TAPILine(&name), Platform::S_OK);
        EXPECT_EQ(name.View(), u"A");
    }
    ComPtr<Platform::IUnknown> aggregated;
    EXPECT_EQ(CreateHandledLine(reinterpret_cast<Platform::IUnknown*>(block.Get()), Platform::IID_IUnknown,
                                aggregated.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
}

class CallEventHubRegistryTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        SetModuleClock(&clock_);
        ASSERT_EQ(CCallRegistry::Uses(), 0u);
    }
    void TearDown() override
    {
        SetModuleClock(nullptr);
        Testing::TempStateRootTest::TearDown();
    }
    static R::HKEY Key()
    {
        R::HKEY key = nullptr;
        EXPECT_EQ(R::RegCreateKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, R::REG_OPTION_NON_VOLATILE,
                                     R::KEY_READ | R::KEY_WRITE, nullptr, &key, nullptr),
                  0);
        return key;
    }
    // Moves the clock on and lets the timer's work run.
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
    }
    ComPtr<T::ITAddress> address_ = ComPtr<T::ITAddress>::Attach(static_cast<T::ITAddress*>(CStubAddress::Make().Detach()));
    Testing::VirtualClock clock_;
};

TEST_F(CallEventHubRegistryTest, TheReleaseDelayIsReadClampedAndHalvedAndWrittenBackWhenMissing)
{
    struct Case {
        const char* what;
        bool set;
        std::uint32_t value, period;
    };
    for (const Case& c : {Case{"500", true, 500, 5000}, Case{"7200000", true, 7200000, 1800000},
                          Case{"60000", true, 60000, 30000}, Case{"absent", false, 0, 5000}}) {
        SCOPED_TRACE(c.what);
        R::HKEY key = Key();
        R::RegDeleteValueW(key, u"CallReleaseDelay");
        if (c.set)
            R::RegSetValueExW(key, u"CallReleaseDelay", 0, R::REG_DWORD, reinterpret_cast<const R::BYTE*>(&c.value),
                              sizeof c.value);
        {
            CCallRegistryUse registry;
            EXPECT_EQ(registry->ReleasePeriod(), c.period);
        }
        R::DWORD stored = 0, type = 0, size = sizeof stored;
        EXPECT_EQ(R::RegQueryValueExW(key, u"CallReleaseDelay", nullptr, &type, reinterpret_cast<R::BYTE*>(&stored), &size), 0);
        EXPECT_EQ(stored, c.set ? c.value : 10000u);
        R::RegCloseKey(key);
    }
}

// A settings store this process cannot write (as on a full disk, where no file may grow):
// the delay falls back to its default and nothing is written back, whether the handler's key
// is there without the value or missing altogether.
TEST_F(CallEventHubRegistryTest, AnUnwritableSettingsKeyGivesTheDefaultAndWritesNothingBack)
{
    for (const bool keyThere : {true, false}) {
        SCOPED_TRACE(keyThere ? "key without the value" : "no key");
        R::HKEY key = Key();
        R::RegDeleteValueW(key, u"CallReleaseDelay");
        R::RegCloseKey(key);
        if (!keyThere)
            ASSERT_EQ(R::RegDeleteKeyW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey), 0);
        // The test's own connection stays open while the child reads, as a running server's does.
        R::HKEY parent = nullptr;
        ASSERT_EQ(R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, R::KEY_QUERY_VALUE, &parent), 0);
        Testing::ChildProcess reader([](int) {
            const rlimit none{0, 0};
            if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &none) != 0)
                return 2;
            {
                CCallRegistryUse registry;
                if (registry->ReleasePeriod() != 5000)
                    return 3;
            }
            // The store is truly unwritable here: no key can be made.
            R::HKEY probe = nullptr;
            if (R::RegCreateKeyExW(R::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Probe", 0, nullptr, R::REG_OPTION_NON_VOLATILE,
                                   R::KEY_READ | R::KEY_WRITE, nullptr, &probe, nullptr) == 0)
                return 5;
            R::HKEY mine = nullptr;
            if (R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, R::KEY_QUERY_VALUE, &mine) != 0)
                return 0;
            R::DWORD stored = 0, type = 0, size = sizeof stored;
            const auto found =
                R::RegQueryValueExW(mine, u"CallReleaseDelay", nullptr, &type, reinterpret_cast<R::BYTE*>(&stored), &size);
            R::RegCloseKey(mine);
            return found == 2 ? 0 : 4;
        });
        EXPECT_EQ(reader.Join(), 0) << "2: no limit, 3: wrong period, 4: the value was written, 5: the store is writable";
        R::RegCloseKey(parent);

        R::HKEY after = nullptr;
        const auto opened = R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, R::KEY_QUERY_VALUE, &after);
        EXPECT_EQ(opened, keyThere ? 0 : 2);
        if (opened == 0) {
            R::DWORD stored = 0, type = 0, size = sizeof stored;
            EXPECT_EQ(R::RegQueryValueExW(after, u"CallReleaseDelay", nullptr, &type, reinterpret_cast<R::BYTE*>(&stored), &size),
                      2);
            R::RegCloseKey(after);
        }
    }
}

TEST_F(CallEventHubRegistryTest, TwoHandlersAtOnceGetDistinctSequenceNumbersAndARefreshKeepsTheNumber)
{
    CCallRegistryUse registry;
    constexpr int kCalls = 200;
    std::vector<ComPtr<CStubCall>> calls;
    for (int i = 0; i < 2 * kCalls; ++i)
        calls.push_back(CStubCall::Make(address_));
    auto feed = [&](int from) {
        for (int i = from; i < from + kCalls; ++i)
            registry->AddOrRefreshCall(calls[i]->Info(), false);
    };
    std::thread first(feed, 0), second(feed, kCalls);
    first.join();
    second.join();
    std::set<std::uint32_t> numbers;
    for (auto& call : calls)
        numbers.insert(registry->SequenceOf(call->Info()));
    EXPECT_EQ(numbers.size(), calls.size());
    EXPECT_EQ(numbers.count(0), 0u);

    // A changed call identifier moves the call between hubs: leave 7, then join 9.
    auto call = CStubCall::Make(address_, 7);
    registry->AddOrRefreshCall(call->Info(), false);
    const auto number = registry->SequenceOf(call->Info());
    T::TAPI_EVENT type{};
    ComPtr<Platform::IDispatch> event;
    ComPtr<T::ITCallInfo> who;
    ComPtr<T::ITCallHub> hub;
    while (registry->PopPendingEvent(type, event, who, hub)) {
    }
    call->SetId(9);
    registry->AddOrRefreshCall(call->Info(), true);
    EXPECT_EQ(registry->SequenceOf(call->Info()), number);
    std::vector<std::pair<int, int>> heard;
    while (registry->PopPendingEvent(type, event, who, hub)) {
        EXPECT_EQ(type, T::TE_CALLHUB);
        EXPECT_EQ(who.Get(), call->Info());
        ComPtr<T::ITCallHubEvent> hubEvent;
        ASSERT_EQ(event->QueryInterface(Platform::IidOf<T::ITCallHubEvent>(), hubEvent.PutVoid()), Platform::S_OK);
        T::CALLHUB_EVENT code{};
        hubEvent->get_Event(&code);
        ComPtr<ILocalCallHub> local;
        ASSERT_EQ(hub->QueryInterface(Platform::IidOf<ILocalCallHub>(), local.PutVoid()), Platform::S_OK);
        std::int32_t key = 0;
        local->get_HubKey(&key);
        heard.emplace_back(code, key);
    }
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{T::CHE_CALLLEAVE, 7}, {T::CHE_CALLJOIN, 9}}));
    registry->Shutdown();
}

TEST_F(CallEventHubRegistryTest, HubsEnumerationsAndACallFirstSeenDisconnected)
{
    CCallRegistryUse registry;
    auto first = CStubCall::Make(address_, 5), second = CStubCall::Make(address_, 5), loose = CStubCall::Make(address_, 0);
    for (auto* call : {first.Get(), second.Get(), loose.Get()})
        registry->AddOrRefreshCall(call->Info(), false);

    ComPtr<T::ITCallHub> hub;
    ASSERT_EQ(registry->GetCallHub(first->Info(), hub.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ComPtr<T::IEnumCall> calls;
    EXPECT_EQ(registry->EnumerateCalls(first->Info(), calls.Put(), &count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(hub->get_NumCalls(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    Variant collection;
    ASSERT_EQ(hub->get_Calls(&collection), Platform::S_OK);
    ComPtr<T::ITCollection> items;
    ASSERT_EQ(collection.Dispatch()->QueryInterface(Platform::IidOf<T::ITCollection>(), items.PutVoid()), Platform::S_OK);
    Variant item;
    EXPECT_EQ(items->get_Item(0, &item), Platform::E_INVALIDARG);
    EXPECT_EQ(items->get_Item(3, &item), Platform::E_FAIL);
    EXPECT_EQ(items->get_Item(2, &item), Platform::S_OK);
    EXPECT_EQ(registry->EnumerateCallsOnAddress(address_.Get(), calls.Put()), Platform::S_OK);
    T::ITCallInfo* onAddress[4] = {};
    Platform::ULONG fetched = 0;
    EXPECT_EQ(calls->Next(4, onAddress, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (Platform::ULONG i = 0; i < fetched; ++i)
        onAddress[i]->Release();

    // Identifier 0: no hub, an empty answer.
    EXPECT_EQ(registry->EnumerateCalls(loose->Info(), calls.Put(), &count), Platform::S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(calls->Next(1, onAddress, &fetched), Platform::S_FALSE);
    // A hub that is not the registry's own.
    auto foreign = CStubAddress::Make(); // answers no ILocalCallHub
    EXPECT_EQ(registry->EnumerateCallsInHub(reinterpret_cast<T::ITCallHub*>(static_cast<T::ITAddress*>(foreign.Get())),
                                            calls.Put()),
              Platform::E_INVALIDARG);
    EXPECT_EQ(Description(), "Assertion failed - pLocHub");
    auto stranger = CStubCall::Make(address_, 4);
    EXPECT_EQ(registry->GetCallHub(stranger->Info(), hub.Put()), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - pInfo");

    // The hub is idle once its last call has left.
    ASSERT_EQ(registry->GetCallHub(first->Info(), hub.Put()), Platform::S_OK);
    T::CALLHUB_STATE state{};
    EXPECT_EQ(hub->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, T::CHS_ACTIVE);
    registry->OnCallDisconnected(first->Info());
    registry->OnCallDisconnected(second->Info());
    EXPECT_EQ(hub->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, T::CHS_IDLE);

    // A call first seen disconnected gets its number, joins and leaves at once.
    T::TAPI_EVENT type{};
    ComPtr<Platform::IDispatch> event;
    ComPtr<T::ITCallInfo> who;
    while (registry->PopPendingEvent(type, event, who, hub)) {
    }
    auto ended = CStubCall::Make(address_, 8, T::CS_DISCONNECTED);
    registry->AddOrRefreshCall(ended->Info(), false);
    EXPECT_EQ(registry->SequenceOf(ended->Info()), 0u); // already gone
    EXPECT_EQ(registry->ReleaseListSizes(0), 3u);
    int events = 0;
    while (registry->PopPendingEvent(type, event, who, hub)) {
        EXPECT_EQ(who.Get(), ended->Info());
        ++events;
    }
    EXPECT_EQ(events, 2);
    // A later event of the call that left changes nothing: no number, no hub events, no
    // second place in the release lists or on its address.
    const auto onTheAddress = [&] {
        ComPtr<T::IEnumCall> listed;
        EXPECT_EQ(registry->EnumerateCallsOnAddress(address_.Get(), listed.Put()), Platform::S_OK);
        T::ITCallInfo* got[8] = {};
        Platform::ULONG n = 0;
        listed->Next(8, got, &n);
        for (Platform::ULONG i = 0; i < n; ++i)
            got[i]->Release();
        return n;
    };
    EXPECT_EQ(onTheAddress(), 4u);
    registry->AddOrRefreshCall(ended->Info(), false);
    EXPECT_EQ(registry->SequenceOf(ended->Info()), 0u);
    EXPECT_EQ(registry->ReleaseListSizes(0), 3u);
    EXPECT_EQ(onTheAddress(), 4u);
    EXPECT_FALSE(registry->PopPendingEvent(type, event, who, hub));
    registry->Shutdown();
}

TEST_F(CallEventHubRegistryTest, ACallThatLeftIsFinishedWithinTwoPeriodsAndLetGoOnePeriodLater)
{
    CCallRegistryUse registry;
    auto call = CStubCall::Make(address_, 3);
    registry->AddOrRefreshCall(call->Info(), false);
    registry->OnCallDisconnected(call->Info());
    EXPECT_EQ(registry->ReleaseListSizes(0), 1u);
    Advance(4999);
    EXPECT_EQ(registry->ReleaseListSizes(0), 1u);
    Advance(1);
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(1) == 1; }));
    EXPECT_EQ(call->finished(), 0);
    Advance(5000);
    ASSERT_TRUE(Testing::Eventually([&] { return call->finished() == 1; }));
    EXPECT_EQ(registry->ReleaseListSizes(2), 1u); // finished, still held
    Advance(5000);
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(2) == 0; }));
    EXPECT_EQ(call->finished(), 1);
}

TEST_F(CallEventHubRegistryTest, ShutdownFinishesTheCallsThatLeftAndLetsEveryCallGo)
{
    CCallRegistryUse registry;
    auto second = CStubCall::Make(address_, 1), first = CStubCall::Make(address_, 2), left = CStubCall::Make(address_, 3);
    registry->AddOrRefreshCall(second->Info(), false);
    registry->OnCallDisconnected(second->Info());
    Advance(5000);
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(1) == 1; }));
    registry->AddOrRefreshCall(first->Info(), false);
    registry->OnCallDisconnected(first->Info());
    Advance(5000);
    ASSERT_TRUE(Testing::Eventually([&] { return registry->ReleaseListSizes(2) == 1 && registry->ReleaseListSizes(1) == 1; }));
    registry->AddOrRefreshCall(left->Info(), false);
    registry->OnCallDisconnected(left->Info());
    EXPECT_EQ(registry->ReleaseListSizes(0), 1u);
    EXPECT_EQ(second->finished(), 1);
    EXPECT_EQ(first->finished(), 0);

    registry->Shutdown();
    EXPECT_EQ(second->finished(), 1);
    EXPECT_EQ(first->finished(), 1);
    EXPECT_EQ(left->finished(), 1);
    for (int list = 0; list < 3; ++list)
        EXPECT_EQ(registry->ReleaseListSizes(list), 0u);
}

// The call table over the handler's class cache, with the context object class registered.
class CallEventHubCallTableTest : public CallEventHubRegistryTest {
protected:
    void SetUp() override
    {
        CallEventHubRegistryTest::SetUp();
        for (const auto* clsid : {&CLSID_EventObjectClass, &CLSID_PropertyMapClass, &CLSID_ContextObjectClass,
                                  &CLSID_ManualResetEventClass, &CLSID_TapiProxyClass}) {
            auto creator = clsid == &CLSID_ContextObjectClass ? &MakeContext : &Refuse;
            auto factory = Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal);
            Platform::DWORD cookie = 0;
            ASSERT_EQ(Platform::CoRegisterClassObject(*clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                      Platform::REGCLS_MULTIPLEUSE, &cookie),
                      Platform::S_OK);
            cookies_.push_back(cookie);
        }
    }
    void TearDown() override
    {
        for (auto cookie : cookies_)
            Platform::CoRevokeClassObject(cookie);
        CallEventHubRegistryTest::TearDown();
    }
    static HRESULT Refuse(Platform::IUnknown*, Platform::REFIID, void** ppv)
    {
        *ppv = nullptr;
        return Platform::E_NOTIMPL;
    }
    static HRESULT MakeContext(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
    {
        return Platform::MakeExpando()->QueryInterface(riid, ppv);
    }
    std::vector<Platform::DWORD> cookies_;
};

TEST_F(CallEventHubCallTableTest, UsesContextsAndTheLoggersOrderWithAndWithoutALogger)
{
    auto logger = Testing::CRecordingCallLogger::Make();
    auto table = CreateCallTable(Pool(ComPtr<Platform::IUnknown>(static_cast<KELvo::ICallLogger*>(logger.Get()))));
    auto one = CStubCall::Make(address_), two = CStubCall::Make(address_);

    ComPtr<Platform::IUnknown> use1, use2, use3;
    ASSERT_EQ(table->AddCallUse(one->Info(), use1.Put()), Platform::S_OK);
    ASSERT_EQ(table->AddCallUse(one->Info(), use2.Put()), Platform::S_OK);
    ComPtr<ICallUse> callUse;
    ASSERT_EQ(use1->QueryInterface(Platform::IidOf<ICallUse>(), callUse.PutVoid()), Platform::S_OK);
    ComPtr<T::ITCallInfo> held;
    ComPtr<Platform::IUnknown> reserved;
    EXPECT_EQ(callUse->get_Call(held.Put()), Platform::S_OK);
    EXPECT_EQ(held.Get(), one->Info());
    EXPECT_EQ(callUse->get_Reserved(reserved.Put()), Platform::S_OK);
    EXPECT_FALSE(reserved);
    callUse = nullptr;
    EXPECT_EQ(table->CallStateChanged(one->Info(), T::CS_CONNECTED), Platform::S_OK);
    EXPECT_EQ(table->CallInfoChanged(one->Info()), Platform::S_OK);

    // One context per call until it is put back to null.
    ComPtr<Platform::IDispatchEx> context, again;
    ASSERT_EQ(table->GetCallContext(one->Info(), context.Put()), Platform::S_OK);
    ASSERT_EQ(table->GetCallContext(one->Info(), again.Put()), Platform::S_OK);
    EXPECT_EQ(context.Get(), again.Get());
    EXPECT_EQ(table->PutCallContext(one->Info(), nullptr), Platform::S_OK);
    ASSERT_EQ(table->GetCallContext(one->Info(), again.Put()), Platform::S_OK);
    EXPECT_NE(context.Get(), again.Get());
    // Null for a call the table does not know: nothing made, nothing reported.
    EXPECT_EQ(table->PutCallContext(two->Info(), nullptr), Platform::S_OK);

    use1 = nullptr;
    use2 = nullptr; // the last use: the entry goes
    ASSERT_TRUE(logger->WaitFor(4));
    // Posted in order: the context put to null for the call the table never knew made no entry.
    EXPECT_EQ(logger->Notes(), (std::vector<std::string>{"add 1", "state 1", "info 1", "remove 1"}));

    // Changes reported for a call the table no longer holds (a late event of the telephony
    // thread) or never held reach no logger: a call's notes end with its removal. The next
    // call's addition and removal, posted after them, mark where the notes end.
    EXPECT_EQ(table->CallInfoChanged(one->Info()), Platform::S_OK);
    EXPECT_EQ(table->CallStateChanged(one->Info(), T::CS_DISCONNECTED), Platform::S_OK);
    EXPECT_EQ(table->CallInfoChanged(two->Info()), Platform::S_OK);
    EXPECT_EQ(table->CallStateChanged(two->Info(), T::CS_IDLE), Platform::S_OK);
    EXPECT_EQ(table->CallInfoChanged(nullptr), Platform::S_OK);
    ASSERT_EQ(table->AddCallUse(two->Info(), use1.Put()), Platform::S_OK);
    use1 = nullptr;
    ASSERT_TRUE(logger->WaitFor(6));
    EXPECT_EQ(logger->Notes(),
              (std::vector<std::string>{"add 1", "state 1", "info 1", "remove 1", "add 2", "remove 2"}));

    // A use released and a new one taken before the drop runs keeps the entry and reports no
    // removal. The drop runs on a pool thread, so the pair is tried until the new use came
    // first (a drop that came first reports the removal and a new addition, which is right
    // too); a state change posted after the new use marks where the notes so far end.
    bool kept = false;
    for (int attempt = 0; attempt < 200 && !kept; ++attempt) {
        auto call = CStubCall::Make(address_);
        const std::size_t before = logger->Notes().size();
        ASSERT_EQ(table->AddCallUse(call->Info(), use3.Put()), Platform::S_OK);
        use3 = nullptr;
        ASSERT_EQ(table->AddCallUse(call->Info(), use3.Put()), Platform::S_OK);
        ASSERT_EQ(table->CallStateChanged(call->Info(), T::CS_CONNECTED), Platform::S_OK);
        std::vector<std::string> notes;
        ASSERT_TRUE(Testing::Eventually([&] {
            notes = logger->Notes();
            return notes.size() > before && notes.back().rfind("state ", 0) == 0;
        }));
        notes.erase(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(before));
        const std::string n = notes.front().substr(4);
        kept = notes == std::vector<std::string>{"add " + n, "state " + n};
        if (!kept)
            EXPECT_EQ(notes, (std::vector<std::string>{"add " + n, "remove " + n, "add " + n, "state " + n}));
        use3 = nullptr;
        ASSERT_TRUE(logger->WaitFor(before + notes.size() + 1));
        EXPECT_EQ(logger->Notes().back(), "remove " + n);
    }
    EXPECT_TRUE(kept);
    const std::size_t fed = logger->Notes().size();

    // Without a logger the table works and feeds nobody.
    auto silent = CreateCallTable(nullptr);
    ASSERT_EQ(silent->AddCallUse(one->Info(), use1.Put()), Platform::S_OK);
    EXPECT_EQ(silent->CallStateChanged(one->Info(), 0), Platform::S_OK);
    use1 = nullptr;
    table = nullptr;
    silent = nullptr;
    EXPECT_EQ(logger->Notes().size(), fed);
}

} // namespace
