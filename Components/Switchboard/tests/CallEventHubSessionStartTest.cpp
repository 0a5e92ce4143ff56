// A line's sessions from its own call events and from blocks: one session for an offered
// call it owns, with its context in the session context; the call disconnected at the end
// unless protected; early digit detection by the setting; the disconnection cause and its
// event; calls offering at Open picked up; PlaceCall and RunSessionForCall.
#include "CallEventHubContextStubs.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Components/Switchboard/CallEventHub/TapiLine.h"
#include "Platform/Registry/RegApi.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"

#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace CallEventHubContextStubs;
namespace Reg = Platform::Registry;

// A telephony object that takes every registration.
class CTapi final : public Platform::ComObject<CTapi, Platform::DispatchImpl<T::ITTAPI>, Platform::Via<Platform::IDispatch, T::ITTAPI>> {
public:
    HRESULT Initialize() override { return Platform::S_OK; }
    HRESULT Shutdown() override { return Platform::S_OK; }
    HRESULT EnumerateAddresses(T::IEnumAddress**) override { return Platform::E_NOTIMPL; }
    HRESULT RegisterCallNotifications(T::ITAddress*, Platform::VARIANT_BOOL, Platform::VARIANT_BOOL, std::int32_t,
                                      std::int32_t, std::int32_t* out) override
    {
        *out = 1;
        return Platform::S_OK;
    }
    HRESULT UnregisterNotifications(std::int32_t) override { return Platform::S_OK; }
    HRESULT get_EventFilter(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_EventFilter(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetCallHubTracking(const Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
};

class CProxy final : public Platform::ComObject<CProxy, Platform::DispatchImpl<ITAPIProxy>, Platform::Via<Platform::IDispatch, ITAPIProxy>> {
public:
    HRESULT get_TAPI(T::ITTAPI** out) override
    {
        *out = ComPtr<T::ITTAPI>(static_cast<T::ITTAPI*>(tapi_.Get())).Detach();
        return Platform::S_OK;
    }

private:
    ComPtr<CTapi> tapi_ = CTapi::Make();
};

// An address whose CreateCall makes a call on it and keeps the destination.
class CAddress final : public Platform::ComObject<CAddress, Platform::DispatchImpl<T::ITAddress>, Platform::Via<Platform::IDispatch, T::ITAddress>> {
public:
    HRESULT get_State(T::ADDRESS_STATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AddressName(Bstr* out) override
    {
        *out = Bstr(u"L");
        return Platform::S_OK;
    }
    HRESULT get_ServiceProviderName(Bstr* out) override
    {
        *out = Bstr(u"LineBridge.tsp");
        return Platform::S_OK;
    }
    HRESULT get_TAPIObject(T::ITTAPI**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateCall(const Bstr& destination, std::int32_t type, std::int32_t media, Platform::IDispatch** out) override
    {
        dialled = destination.Utf8() + " " + std::to_string(type) + " " + std::to_string(media);
        created = CDataCall::Make(T::CS_CONNECTED, ComPtr<T::ITAddress>(static_cast<T::ITAddress*>(this)));
        *out = ComPtr<Platform::IDispatch>(static_cast<Platform::IDispatch*>(created->Info())).Detach();
        return Platform::S_OK;
    }
    HRESULT get_DialableAddress(Bstr*) override { return Platform::E_NOTIMPL; }

    std::string dialled;
    ComPtr<CDataCall> created;
};

class CStateEvent final : public Platform::ComObject<CStateEvent, Platform::DispatchImpl<T::ITCallStateEvent>,
                                                     Platform::Via<Platform::IDispatch, T::ITCallStateEvent>> {
public:
    CStateEvent(CDataCall* call, T::CALL_STATE state, T::CALL_STATE_EVENT_CAUSE cause)
        : call_(call), state_(state), cause_(cause)
    {
    }
    HRESULT get_Call(T::ITCallInfo** out) override
    {
        *out = ComPtr<T::ITCallInfo>(call_->Info()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_State(T::CALL_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Cause(T::CALL_STATE_EVENT_CAUSE* out) override
    {
        *out = cause_;
        return Platform::S_OK;
    }
    HRESULT get_CallbackInstance(std::int32_t* out) override
    {
        *out = 0;
        return Platform::S_OK;
    }

private:
    ComPtr<CDataCall> call_;
    T::CALL_STATE state_;
    T::CALL_STATE_EVENT_CAUSE cause_;
};

// What one run of the block saw, and a block that notes it and waits, when told to, for
// the case or for its stop event.
struct RunSeen {
    bool contextCall = false;    // "TAPIContext" gave the call of the session
    std::int32_t detectMode = -1;
    std::string digit;           // the oldest digit in the buffer
};

class CBlock final : public Platform::ComObject<CBlock, IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*, IEventObject* stop) override
    {
        RunSeen seen;
        Variant held = GetContextMember(session, c_strTAPIContextKey);
        ComPtr<ITAPIContext> context;
        if (held.Type() == Platform::VT_DISPATCH && held.Dispatch() &&
            Platform::SUCCEEDED(held.Dispatch()->QueryInterface(Platform::IidOf<ITAPIContext>(), context.PutVoid()))) {
            ComPtr<T::ITCallInfo> call;
            context->get_Call(call.Put());
            seen.contextCall = call && expectedCall == call.Get();
            context->get_DetectDigitsMode(&seen.detectMode);
            unsigned char digit = 0;
            if (context->GetNextDigit(&digit) == Platform::S_OK)
                seen.digit = std::string(1, static_cast<char>(digit));
        }
        if (protect)
            PutContextMember(session, c_strTAPICallProtectKey, Variant(true));
        if (causeEvent)
            PutContextMember(session, c_strDisconnectionCauseEvent, Variant(static_cast<Platform::IDispatch*>(causeEvent.Get())));
        {
            std::unique_lock g(lock_);
            runs.push_back(seen);
            changed_.notify_all();
        }
        if (waitForStop && stop) {
            stop->Wait(20000);
            std::lock_guard g(lock_);
            causeSeen = GetContextMember(session, c_strDisconnectionCause);
        }
        std::unique_lock g(lock_);
        changed_.wait_for(g, std::chrono::seconds(20), [&] { return !hold; });
        ++returned;
        changed_.notify_all();
        return Platform::S_OK;
    }
    bool WaitRuns(std::size_t n)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] { return runs.size() >= n; });
    }
    bool WaitReturned(int n)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] { return returned >= n; });
    }
    void LetGo()
    {
        std::lock_guard g(lock_);
        hold = false;
        changed_.notify_all();
    }
    std::vector<RunSeen> Runs()
    {
        std::lock_guard g(lock_);
        return runs;
    }

    Platform::IUnknown* expectedCall = nullptr;
    bool protect = false;
    bool waitForStop = false;
    bool hold = false;
    ComPtr<IEventObject> causeEvent;
    Variant causeSeen;
    std::vector<RunSeen> runs;
    int returned = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

class CallEventHubSessionStartTest : public ContextClassesTest {
protected:
    void SetUp() override
    {
        ContextClassesTest::SetUp();
        address_ = CAddress::Make();
        proxy_ = CProxy::Make();
        block_ = CBlock::Make();
    }
    void TearDown() override
    {
        if (line_)
            line_->Close();
        line_ = nullptr;
        address_->created = nullptr; // the call holds its address
        ContextClassesTest::TearDown();
    }
    T::ITAddress* Address() { return static_cast<T::ITAddress*>(address_.Get()); }
    // The line with the block, configured and opened (the early-detection setting first,
    // when the case gives one).
    void OpenLine(std::optional<Platform::DWORD> early = std::nullopt, bool withBlock = true)
    {
        if (early) {
            Reg::HKEY key = nullptr;
            ASSERT_EQ(Reg::RegCreateKeyExW(Reg::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, 0,
                                           Reg::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      0);
            ASSERT_EQ(Reg::RegSetValueExW(key, u"EarlyDTMFDetection", 0, Reg::REG_DWORD,
                                          reinterpret_cast<const Reg::BYTE*>(&*early), sizeof *early),
                      0);
            Reg::RegCloseKey(key);
        }
        line_ = CTAPILine::Make(Address(), nullptr, nullptr);
        pool_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(block_.Get()));
        serviceContext_ = Platform::MakeExpando();
        ASSERT_EQ(line_->Configure(proxy_.Get(), 1, serviceContext_.Get(), withBlock ? pool_.Get() : nullptr, nullptr),
                  Platform::S_OK);
        ASSERT_EQ(line_->Open(proxy_.Get(), 1, table_.Get()), Platform::S_OK);
    }
    ComPtr<CDataCall> NewCall(T::CALL_STATE state = T::CS_OFFERING)
    {
        auto call = CDataCall::Make(state, ComPtr<T::ITAddress>(Address()));
        block_->expectedCall = call->Info();
        return call;
    }
    void Send(CDataCall* call, T::CALL_STATE state, T::CALL_STATE_EVENT_CAUSE cause = T::CEC_NONE)
    {
        call->SetState(state);
        auto event = CStateEvent::Make(call, state, cause);
        ASSERT_EQ(line_->Event(T::TE_CALLSTATE, static_cast<T::ITCallStateEvent*>(event.Get())), Platform::S_OK);
    }
    // Read beside the line's own work: a member the line deletes between the lookup of its
    // id and the read reads as empty, as it would a moment later.
    Variant Member(CDataCall* call, const char16_t* name)
    {
        ComPtr<Platform::IDispatchEx> context;
        EXPECT_EQ(table_->GetCallContext(call->Info(), context.Put()), Platform::S_OK);
        Platform::DISPID id = 0;
        EXPECT_EQ(context->GetDispID(Platform::Bstr(name), Platform::fdexNameCaseSensitive | Platform::fdexNameEnsure, &id),
                  Platform::S_OK);
        Platform::DISPPARAMS none{};
        Variant value;
        const HRESULT hr = context->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        if (hr != Platform::DISP_E_MEMBERNOTFOUND)
            EXPECT_EQ(hr, Platform::S_OK);
        return value;
    }
    // The line's event work has run past everything sent so far.
    bool Settled(CDataCall* call, int disconnects)
    {
        return Testing::Eventually([&] { return call->disconnected == disconnects; }, std::chrono::seconds(10));
    }

    ComPtr<CAddress> address_;
    ComPtr<CProxy> proxy_;
    ComPtr<CBlock> block_;
    ComPtr<Testing::CObjectPool> pool_;
    ComPtr<Platform::IDispatchEx> serviceContext_;
    ComPtr<CTAPILine> line_;
};

struct OfferCase {
    const char* name;
    T::CALL_PRIVILEGE privilege;
    bool withBlock;
    bool protect;
    std::size_t runs;
    int disconnects;
};

// An offered call the line owns gets one session, which a later connect does not repeat;
// its end disconnects the call unless the block protected it. A monitored call, or a line
// without a block, starts nothing.
TEST_F(CallEventHubSessionStartTest, AnOwnedOfferedCallGetsOneSessionAndIsDisconnectedAtItsEnd)
{
    const OfferCase cases[] = {
        {"owner", T::CP_OWNER, true, false, 1, 1},
        {"protected", T::CP_OWNER, true, true, 1, 0},
        {"monitor", T::CP_MONITOR, true, false, 0, 0},
        {"no block", T::CP_OWNER, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        block_ = CBlock::Make();
        block_->protect = c.protect;
        block_->hold = true;
        OpenLine(std::nullopt, c.withBlock);
        auto call = NewCall();
        call->privilege = c.privilege;
        Send(call.Get(), T::CS_OFFERING);
        if (c.runs)
            ASSERT_TRUE(block_->WaitRuns(1));
        // Answered while the session runs: no second session.
        Send(call.Get(), T::CS_CONNECTED);
        // The connect's work has run when a marker call behind it has been seen.
        auto marker = NewCall(T::CS_OFFERING);
        marker->privilege = T::CP_MONITOR;
        Send(marker.Get(), T::CS_OFFERING);
        ASSERT_TRUE(Testing::Eventually([&] { return line_->IsCallTracked(marker->Info()); }));
        block_->LetGo();
        if (c.runs)
            ASSERT_TRUE(block_->WaitReturned(1));
        EXPECT_TRUE(Settled(call.Get(), c.disconnects));
        const auto runs = block_->Runs();
        ASSERT_EQ(runs.size(), c.runs);
        if (c.runs) {
            EXPECT_TRUE(runs[0].contextCall);
        }
        // The context leaves the session context with the run, which ends after the block
        // has returned.
        EXPECT_TRUE(Testing::Eventually([&] { return Member(call.Get(), c_strTAPIContextKey).IsEmpty(); }));
        line_->Close();
        line_ = nullptr;
    }
}

// What happens before the line handles the other call's connection: the line hears of calls
// late when it is busy.
enum class Meanwhile { Nothing, SessionsCallLeavesItsHub, SessionEnds, CallEnds };

// A call that reaches the line connected is served, unless the line placed it on the exchange
// for one of its sessions (a hunt's call to a member, related to the hunting session's call),
// running or just ended: that one is the placing block's, and a session's end would hang it up
// under the block. A call placed from the line by another component, or related to a call the
// line runs no session for, is served; one placed from the line that has ended meanwhile is not.

TEST_F(CallEventHubSessionStartTest, AConnectedCallIsServedUnlessASessionOfTheLinePlacedIt)
{
    constexpr std::int32_t kSessionsCall = 41, kOtherCall = 42;
    constexpr auto kIncoming = std::int32_t(T::LINECALLORIGIN_INTERNAL), kPlaced = std::int32_t(T::LINECALLORIGIN_OUTBOUND);
    const struct {
        const char* name;
        std::int32_t origin;
        std::int32_t related;
        Meanwhile meanwhile;
        std::size_t runs; // of the connected call
    } cases[] = {
        {"incoming", kIncoming, 0, Meanwhile::Nothing, 1},
        {"incoming, related to the session's call", kIncoming, kSessionsCall, Meanwhile::Nothing, 1},
        {"placed for the line's session", kPlaced, kSessionsCall, Meanwhile::Nothing, 0},
        {"placed from the line by another component", kPlaced, 0, Meanwhile::Nothing, 1},
        {"placed, related to a call without a session", kPlaced, kOtherCall, Meanwhile::Nothing, 1},
        // A hunt's caller handed over to the member who answered: the caller's call leaves its
        // hub and reads 0, then the hunt's session ends.
        {"placed for the session, whose call has left its hub", kPlaced, kSessionsCall, Meanwhile::SessionsCallLeavesItsHub, 0},
        {"placed for the session, which has ended", kPlaced, kSessionsCall, Meanwhile::SessionEnds, 0},
        {"placed from the line, ended since", kPlaced, 0, Meanwhile::CallEnds, 0},
        {"incoming, ended since", kIncoming, 0, Meanwhile::CallEnds, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        block_ = CBlock::Make();
        block_->hold = true;
        OpenLine();
        // The line's own session, running while the other call connects.
        auto hunting = NewCall();
        hunting->callId = kSessionsCall;
        Send(hunting.Get(), T::CS_OFFERING);
        ASSERT_TRUE(block_->WaitRuns(1));
        if (c.meanwhile == Meanwhile::SessionsCallLeavesItsHub)
            hunting->callId = 0;
        if (c.meanwhile == Meanwhile::SessionEnds) {
            block_->LetGo();
            ASSERT_TRUE(block_->WaitReturned(1));
            ASSERT_TRUE(Testing::Eventually([&] {
                ComPtr<Platform::IUnknown> session;
                return line_->FindSession(hunting->Info(), session.Put()) == Platform::S_OK && !session;
            }));
        }
        auto marker = NewCall();
        marker->privilege = T::CP_MONITOR;
        auto call = NewCall(T::CS_CONNECTED);
        call->origin = c.origin;
        call->callId = 43;
        call->relatedCallId = c.related;
        if (c.meanwhile == Meanwhile::CallEnds) {
            call->SetState(T::CS_DISCONNECTED);
            auto event = CStateEvent::Make(call.Get(), T::CS_CONNECTED, T::CEC_NONE);
            ASSERT_EQ(line_->Event(T::TE_CALLSTATE, static_cast<T::ITCallStateEvent*>(event.Get())), Platform::S_OK);
        } else {
            Send(call.Get(), T::CS_CONNECTED);
        }
        // The connect's work has run when a marker call behind it has been seen.
        Send(marker.Get(), T::CS_OFFERING);
        ASSERT_TRUE(Testing::Eventually([&] { return line_->IsCallTracked(marker->Info()); }));
        ComPtr<Platform::IUnknown> session;
        ASSERT_EQ(line_->FindSession(call->Info(), session.Put()), Platform::S_OK);
        EXPECT_EQ(session != nullptr, c.runs == 1);
        if (c.runs)
            ASSERT_TRUE(block_->WaitRuns(2));
        EXPECT_EQ(block_->Runs().size(), 1 + c.runs);
        block_->LetGo();
        ASSERT_TRUE(block_->WaitReturned(static_cast<int>(1 + c.runs)));
        EXPECT_TRUE(Settled(hunting.Get(), 1));
        EXPECT_TRUE(Settled(call.Get(), static_cast<int>(c.runs)));
        line_->Close();
        line_ = nullptr;
    }
}

struct EarlyCase {
    const char* name;
    std::optional<Platform::DWORD> setting;
    std::int32_t mode;
    Platform::DWORD stored;
};

// "EarlyDTMFDetection" decides whether a new session's call detects digits at once; a
// missing value is written as 1.
TEST_F(CallEventHubSessionStartTest, EarlyDetectionFollowsTheSetting)
{
    const EarlyCase cases[] = {
        {"absent", std::nullopt, 2, 1},
        {"off", Platform::DWORD(0), 0, 0},
        {"on", Platform::DWORD(5), 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        block_ = CBlock::Make();
        if (!c.setting) {
            Reg::HKEY key = nullptr;
            if (Reg::RegCreateKeyExW(Reg::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, 0, Reg::KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr) == 0) {
                Reg::RegDeleteValueW(key, u"EarlyDTMFDetection");
                Reg::RegCloseKey(key);
            }
        }
        OpenLine(c.setting);
        auto call = NewCall();
        Send(call.Get(), T::CS_OFFERING);
        ASSERT_TRUE(block_->WaitReturned(1));
        EXPECT_EQ(block_->Runs()[0].detectMode, c.mode);
        Reg::HKEY key = nullptr;
        ASSERT_EQ(Reg::RegCreateKeyExW(Reg::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, 0, Reg::KEY_ALL_ACCESS,
                                       nullptr, &key, nullptr),
                  0);
        Platform::DWORD value = 99, type = 0, size = sizeof value;
        EXPECT_EQ(Reg::RegQueryValueExW(key, u"EarlyDTMFDetection", nullptr, &type, reinterpret_cast<Reg::BYTE*>(&value), &size), 0);
        Reg::RegCloseKey(key);
        EXPECT_EQ(value, c.stored);
        line_->Close();
        line_ = nullptr;
    }
}

// A disconnected call tells its session why and fires the event the block left, then
// stops the session.
TEST_F(CallEventHubSessionStartTest, ADisconnectionSetsTheCauseAndFiresTheBlocksEvent)
{
    ASSERT_EQ(Loom::CreateEventObject(nullptr, Platform::IidOf<IEventObject>(), block_->causeEvent.PutVoid()),
              Platform::S_OK);
    block_->waitForStop = true;
    OpenLine();
    auto call = NewCall();
    Send(call.Get(), T::CS_OFFERING);
    ASSERT_TRUE(block_->WaitRuns(1));
    Send(call.Get(), T::CS_DISCONNECTED, T::CEC_DISCONNECT_BUSY);
    ASSERT_TRUE(block_->WaitReturned(1)); // its stop event was fired
    ASSERT_EQ(block_->causeEvent->Wait(10000), Platform::S_OK);
    const Variant cause = block_->causeSeen;
    ASSERT_EQ(cause.Type(), Platform::VT_I4);
    EXPECT_EQ(cause.I4(), static_cast<std::int32_t>(T::CEC_DISCONNECT_BUSY));
}

// A call already offering when the line opens is picked up; one already connected is not.
TEST_F(CallEventHubSessionStartTest, ACallOfferingAtOpenIsPickedUp)
{
    auto offering = NewCall(T::CS_OFFERING);
    auto connected = CDataCall::Make(T::CS_CONNECTED, ComPtr<T::ITAddress>(Address()));
    CCallRegistryUse registry;
    registry->AddOrRefreshCall(offering->Info(), false);
    registry->AddOrRefreshCall(connected->Info(), false);
    OpenLine();
    ASSERT_TRUE(block_->WaitReturned(1));
    const auto runs = block_->Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].contextCall);
    EXPECT_TRUE(Settled(offering.Get(), 1));
    EXPECT_EQ(connected->disconnected, 0);
    registry->OnCallDisconnected(offering->Info());
    registry->OnCallDisconnected(connected->Info());
}

// A block places a call from the line: the call is made on the line's address, runs the
// block's session with the block's session context, and the line's own handling of it
// starts no second session; a closing line refuses.
TEST_F(CallEventHubSessionStartTest, PlaceCallRunsTheBlocksSessionForTheNewCall)
{
    OpenLine();
    auto session = Platform::MakeExpando();
    PutContextMember(session.Get(), u"Mark", Variant(std::int32_t(7)));
    ComPtr<T::ITBasicCallControl> placed;
    ASSERT_EQ(line_->PlaceCall(Bstr(u"2001"), pool_.Get(), serviceContext_.Get(), session.Get(), nullptr, nullptr,
                               placed.Put()),
              Platform::S_OK);
    ASSERT_TRUE(placed);
    EXPECT_EQ(address_->dialled, "2001 1 8");
    block_->expectedCall = address_->created->Info();
    ASSERT_TRUE(block_->WaitReturned(1));
    ComPtr<Platform::IDispatchEx> context;
    ASSERT_EQ(table_->GetCallContext(address_->created->Info(), context.Put()), Platform::S_OK);
    EXPECT_EQ(context.Get(), session.Get());
    EXPECT_TRUE(Settled(address_->created.Get(), 1));
    Send(address_->created.Get(), T::CS_CONNECTED);
    auto marker = NewCall();
    marker->privilege = T::CP_MONITOR;
    Send(marker.Get(), T::CS_OFFERING);
    ASSERT_TRUE(Testing::Eventually([&] { return line_->IsCallTracked(marker->Info()); }));
    EXPECT_EQ(block_->Runs().size(), 1u);

    ASSERT_EQ(line_->Close(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return line_->IsDisabled(); }));
    EXPECT_EQ(line_->PlaceCall(Bstr(u"2002"), pool_.Get(), serviceContext_.Get(), nullptr, nullptr, nullptr,
                               placed.Put()),
              Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - !m_bDisabled");
    EXPECT_FALSE(placed);
    EXPECT_EQ(address_->dialled, "2001 1 8");
}

// RunSessionForCall returns only after its session's block returned; a call of another
// address is refused; a call whose session still runs starts nothing and keeps its context.
TEST_F(CallEventHubSessionStartTest, RunSessionForCallWaitsForItsSession)
{
    OpenLine();
    auto call = NewCall(T::CS_CONNECTED);
    block_->hold = true;
    auto control = ComPtr<T::ITBasicCallControl>(static_cast<T::ITBasicCallControl*>(call.Get()));
    auto running = std::async(std::launch::async, [&] {
        return line_->RunSessionForCall(control.Get(), pool_.Get(), serviceContext_.Get(), nullptr, nullptr);
    });
    ASSERT_TRUE(block_->WaitRuns(1));
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const Variant first = Member(call.Get(), c_strTAPIContextKey);
    ASSERT_EQ(first.Type(), Platform::VT_DISPATCH);

    // A second start for the running call is refused at once and leaves the context.
    EXPECT_EQ(line_->RunSessionForCall(control.Get(), pool_.Get(), serviceContext_.Get(), nullptr, nullptr),
              Platform::S_FALSE);
    const Variant still = Member(call.Get(), c_strTAPIContextKey);
    ASSERT_EQ(still.Type(), Platform::VT_DISPATCH);
    EXPECT_EQ(still.Dispatch(), first.Dispatch());

    block_->LetGo();
    EXPECT_EQ(running.get(), Platform::S_OK);
    EXPECT_EQ(block_->returned, 1);
    EXPECT_EQ(call->disconnected, 1);

    auto elsewhere = CDataCall::Make(T::CS_CONNECTED);
    EXPECT_EQ(line_->RunSessionForCall(static_cast<T::ITBasicCallControl*>(elsewhere.Get()), pool_.Get(),
                                       serviceContext_.Get(), nullptr, nullptr),
              Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - (pAddress == m_pAddress.p) || m_pAddress.IsEqualObject( pAddress )");
    // Without a block the session ends at once and nothing is waited for.
    EXPECT_EQ(line_->RunSessionForCall(control.Get(), nullptr, serviceContext_.Get(), nullptr, nullptr),
              Platform::S_FALSE);
}

} // namespace

namespace {

// The handler's side of a line: it hears when the line has wound down.
class COwner final : public Platform::ComObject<COwner, ITAPILineOwner> {
public:
    HRESULT ForgetAddress(Platform::IUnknown*) override
    {
        ++forgotten;
        return Platform::S_OK;
    }
    std::atomic<int> forgotten{0};
};

// A new configuration gives the calls that come after it the new block; closing a line with
// two running sessions fires both stop events and winds the line down once both returned.
TEST_F(CallEventHubSessionStartTest, ReloadServesNewCallsWithTheNewBlockAndCloseWaitsForEverySession)
{
    auto owner = COwner::Make();
    ComPtr<Platform::IUnknown> token = Platform::MakeExpando(); // the handler's line-gate token
    line_ = CTAPILine::Make(Address(), token, ComPtr<ITAPILineOwner>(static_cast<ITAPILineOwner*>(owner.Get())));
    pool_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(block_.Get()));
    serviceContext_ = Platform::MakeExpando();
    ASSERT_EQ(line_->Configure(proxy_.Get(), 1, serviceContext_.Get(), pool_.Get(), nullptr), Platform::S_OK);
    ASSERT_EQ(line_->Open(proxy_.Get(), 1, table_.Get()), Platform::S_OK);

    block_->waitForStop = true;
    auto first = NewCall();
    Send(first.Get(), T::CS_OFFERING);
    ASSERT_TRUE(block_->WaitRuns(1));

    auto newer = CBlock::Make();
    newer->waitForStop = true;
    auto newerPool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(newer.Get()));
    ASSERT_EQ(line_->UpdateConfiguration(serviceContext_.Get(), newerPool.Get(), nullptr), Platform::S_OK);
    auto second = CDataCall::Make(T::CS_OFFERING, ComPtr<T::ITAddress>(Address()));
    newer->expectedCall = second->Info();
    Send(second.Get(), T::CS_OFFERING);
    ASSERT_TRUE(newer->WaitRuns(1));
    EXPECT_TRUE(newer->Runs()[0].contextCall);
    EXPECT_EQ(block_->Runs().size(), 1u);

    // Both blocks wait for their stop events, which the close fires.
    ASSERT_EQ(line_->Close(), Platform::S_OK);
    ASSERT_TRUE(block_->WaitReturned(1));
    ASSERT_TRUE(newer->WaitReturned(1));
    EXPECT_TRUE(Testing::Eventually([&] { return owner->forgotten == 1; }));
    EXPECT_TRUE(Settled(first.Get(), 1));
    EXPECT_TRUE(Settled(second.Get(), 1));
    line_ = nullptr;
}

} // namespace
