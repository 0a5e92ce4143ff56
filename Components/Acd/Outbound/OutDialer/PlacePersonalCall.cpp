/*
 * Lets an agent call a customer through the outbound dialling and reports how the attempt ended as
 * a branch number. Execute takes the given request or opens one in the agent's personal queue,
 * subscribes to its states and waits, while OnStateChanged and OnEvent turn those states and the
 * stop into result_, connected_ and two events under lock_. Execute must reset that state and
 * store the agent's call before it subscribes. An attempt that progressed but did not connect
 * leaves the scenario an autodialer control, whose Start opens a copy of an owned request for
 * redialling.
 */
#include "Components/Acd/Outbound/OutDialer/PlacePersonalCall.h"

#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/PropertySet/PropertySet.h"

#include <array>

namespace KELvo::Outbound {

namespace {

namespace Sync = Platform::Sync;
using Platform::Variant;

constexpr Platform::CLSID kPropertySetClass = Platform::MakeGuid("{5F4DE724-BA83-4AB6-9E24-BB2D910EE927}");
constexpr std::uint32_t kProgressLimitMs = 10000;

constexpr std::array<std::u16string_view, 6> kRequestStateNames = {
    u"Initialized", u"Delayed", u"Waiting", u"Distributed", u"Connected with Agent", u"Ended"};

// The outbound table is asked first and the distributor's own request states second. A name that
// neither knows gives 0, and 0 is rejected, so a state of 0 does not match an unregistered name.
bool Is(std::int32_t state, std::u16string_view name)
{
    std::int32_t id = OutboundStates().Id(name);
    if (id == 0) id = RequestStates().Id(name);
    return id != 0 && state == id;
}

bool IsConnected(std::int32_t state) { return Is(state, u"Online") || Is(state, u"Connected with Agent"); }

// The branch of a state that ends the attempt; -1 for any other.
std::int32_t FinalBranch(std::int32_t state)
{
    // Branches 1 to 4 are the ones after which finish lets the request wait for a free line again.
    // The four endings with 7 are not told apart, 9 is shared with the stop event, and 8 is absent
    // because result_ starts with it and keeps it when no ending arrives.
    struct Entry {
        std::u16string_view name;
        std::int32_t branch;
    };
    static constexpr Entry kFinal[] = {
        {u"Busy", 1},
        {u"No Answer", 2},
        {u"No Free Lines", 3},
        {u"Outbound Dialing Failure", 4},
        {u"Outbound Dialing Forbidden", 5},
        {u"Address Error", 6},
        {u"Cancelled", 7},
        {u"Fax Tone Detected", 7},
        {u"Answering Machine Detected", 7},
        {u"Disconnected", 7},
        {u"Ended", 9},
    };
    for (const Entry& e : kFinal)
        if (Is(state, e.name)) return e.branch;
    return -1;
}

bool IsProgress(std::int32_t state)
{
    for (std::u16string_view n : {u"Initialized", u"Delayed", u"Waiting", u"Distributed"})
        if (Is(state, n)) return true;
    return false;
}

bool IsDialing(std::int32_t state)
{
    if (Is(state, u"Dialing")) return true;
    for (std::u16string_view n : {u"Dialing next 1", u"Dialing next 2", u"Dialing next 3", u"Dialing next 4"})
        if (Is(state, n)) return true;
    return false;
}

bool IsSet(const Sync::Event& event) { return Sync::Wait(event, 0) == Sync::WAIT_OBJECT_0; }

void SaveDoNotWait(Acd::IACDCustomerSession* request, bool value)
{
    // CPlaceCallRun reads this property: true makes it report No Free Lines at once when the lines
    // are busy. A failure to store it is ignored.
    Variant flag(value);
    static_cast<void>(request->put_Property(Bstr(u"DoNotWaitFreeLine"), &flag));
}

// Holds the request for the scenario and decides its end: the destructor closes it, unless Cancel
// has let go of it before. A control made without a request does nothing in Start and closes
// nothing.
class CAutodialerControl final
    : public Platform::ComObject<CAutodialerControl, Platform::DispatchImpl<IAutodialerControl>,
                                 Platform::ISupportErrorInfo> {
public:
    CAutodialerControl(ComPtr<Acd::IACDCustomerSession> request, ComPtr<Acd::IACDConnection> connection)
        : request_(std::move(request)), connection_(std::move(connection))
    {
    }
    ~CAutodialerControl() override
    {
        if (request_) request_->Close();
    }

    HRESULT Start() override
    {
        return Platform::ComBoundary([&] {
            ComPtr<Acd::IACDCustomerSession> request;
            {
                // The pointer is copied under the lock and used outside it, so Cancel is not held
                // up by the calls below, and the copy keeps the request alive if Cancel comes in
                // between.
                std::lock_guard guard(lock_);
                request = request_;
            }
            if (!request) return;
            ComPtr<Acd::IACDQueue> queue;
            Check(request->get_Queue(queue.Put()));
            if (!queue) ThrowComError(Platform::E_POINTER);
            Bstr address;
            Check(request->get_Address(&address));
            ComPtr<Acd::IACDSessionCreationParameters> parameters;
            Check(connection_->CreateSessionParameters(Bstr(), Bstr(u"Outbound"), address, Platform::VARIANT_TRUE,
                                                       parameters.Put()));
            ComPtr<Acd::IACDProperties> properties;
            Check(request->get_Properties(properties.Put()));
            if (!properties) ThrowComError(Platform::E_POINTER);
            Variant names;
            Check(properties->get_PropertyNames(Acd::ACDPropType_Persistent, &names));
            if (names.IsArray() && names.Array()) {
                for (const Variant& name : names.Array()->Elements()) {
                    Variant text;
                    Check(Platform::ChangeType(text, name, Platform::VT_BSTR));
                    Variant value;
                    Check(properties->GetProperty(text.Str(), &value));
                    Check(parameters->SaveProperty(text.Str(), value));
                }
            }
            // These two come after the copied properties so that they replace the old values: the
            // redial runs without the progress tone and waits for a free line, whereas the agent's
            // attempt had DoNotWaitFreeLine set to true.
            Check(parameters->SaveProperty(Bstr(u"CampaignProperties"),
                                           Variant(PersonalCampaignProperties(queue.Get(), connection_.Get(), false))));
            Check(parameters->SaveProperty(Bstr(u"DoNotWaitFreeLine"), Variant(false)));
            ComPtr<Acd::IACDCustomerSession> redial;
            Check(queue->OpenCustomerSessionEx(parameters.Get(), redial.Put()));
        });
    }
    HRESULT Cancel() override
    {
        // Declared before the guard and therefore destroyed after it, so the reference is released
        // with the lock already free.
        ComPtr<Acd::IACDCustomerSession> released;
        std::lock_guard guard(lock_);
        released = std::move(request_);
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IAutodialerControl::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    std::mutex lock_;
    ComPtr<Acd::IACDCustomerSession> request_;
    const ComPtr<Acd::IACDConnection> connection_;
};

} // namespace

Acd::CCustomStateTable& RequestStates()
{
    static Acd::CCustomStateTable table(Acd::ACDObjectsType_CustomerSession,
                                        std::span<const std::u16string_view>(kRequestStateNames.data(),
                                                                             kRequestStateNames.size()));
    return table;
}

Bstr PersonalCampaignProperties(Acd::IACDQueue* queue, Acd::IACDConnection* connection, bool playProgressTone)
{
    Variant stored;
    // The queue's own set wins; a failed read counts like a missing one, and the connection's set
    // is then used. A failure of that second read is thrown.
    if (Platform::FAILED(queue->get_Property(Bstr(u"CampaignProperties"), &stored)) || stored.IsEmpty() ||
        stored.IsNull())
        Check(connection->get_Property(Bstr(u"CampaignProperties"), &stored));
    Bstr text;
    if (!stored.IsEmpty() && !stored.IsNull()) {
        Variant converted;
        Check(Platform::ChangeType(converted, stored, Platform::VT_BSTR));
        text = converted.Str();
    }
    ComPtr<Platform::PropertySet::IPersistentPropertySet> set;
    Check(Platform::CoCreateInstance(kPropertySetClass, nullptr, Platform::CLSCTX_ALL,
                                     Platform::IidOf<Platform::PropertySet::IPersistentPropertySet>(), set.PutVoid()));
    // Without stored text nothing is loaded and the set gets just the four values below; with it,
    // those four overwrite the stored ones.
    if (!text.IsNull() && !text.View().empty()) Check(set->Load(text));
    Check(set->PutValue(Bstr(u"Prefix"), Variant(Bstr(u""))));
    Check(set->PutValue(Bstr(u"DialingMode"), Variant(std::int32_t(OCM_DM_PROGRESSIVE))));
    Check(set->PutValue(Bstr(u"PlayCallProgressTone"), Variant(playProgressTone)));
    Check(set->PutValue(Bstr(u"EnableMultidial"), Variant(false)));
    Bstr saved;
    Check(set->Save(&saved));
    return saved;
}

ComPtr<ISwitchboardCall> PartyCall(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallHub> hub;
    if (Platform::FAILED(call->get_CallHub(hub.Put())) || !hub) return nullptr;
    ComPtr<ISwitchboardCalls> calls;
    if (Platform::FAILED(hub->get_Calls(calls.Put())) || !calls) return nullptr;
    std::int32_t count = 0;
    // The first call that is not the given one is returned: with calls A, B and C in the hub and B
    // given, that is A.
    if (Platform::FAILED(calls->get_Count(&count)) || count <= 1) return nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ISwitchboardCall> other;
        if (Platform::SUCCEEDED(calls->get_Item(i, other.Put())) && other && !SameObject(other.Get(), call))
            return other;
    }
    return nullptr;
}

ComPtr<IAutodialerControl> CreateAutodialerControl(ComPtr<Acd::IACDCustomerSession> request,
                                                   ComPtr<Acd::IACDConnection> connection)
{
    auto control = CAutodialerControl::Make(std::move(request), std::move(connection));
    return ComPtr<IAutodialerControl>(static_cast<IAutodialerControl*>(control.Get()));
}

HRESULT CPlacePersonalCall::Load(IConfigObjectReader*, std::int32_t*)
{
    return Platform::ComBoundary([&] {
        connection = OpenConnection();
        // The request states are compared by the identifiers the distributor gave their names.
        RequestStates().Register(connection.Get());
    });
}

CPlacePersonalCallRun::CPlacePersonalCallRun(CPlacePersonalCall* block) : CWorkingObject(block)
{
    Check(Sync::Event::Create(true, false, {}, finished_));
    Check(Sync::Event::Create(true, false, {}, progressed_));
}

HRESULT CPlacePersonalCallRun::OnEvent(Platform::VARIANT_BOOL)
{
    std::lock_guard guard(lock_);
    // Sets finished_ but not progressed_: a stop before any progress wakes the first wait in
    // Execute and still takes its no-progress exit, with result 9.
    result_ = 9;
    finished_.Set();
    return Platform::S_OK;
}

HRESULT CPlacePersonalCallRun::OnStateChanged(std::int32_t state)
{
    return Platform::ComBoundary([&] {
        std::lock_guard guard(lock_);
        if (IsProgress(state)) {
            progressed_.Set();
        } else if (IsDialing(state)) {
            if (!direct_ && agentCall_) Check(agentCall_->GenerateStandardTone(1, SGN_STDTONE_RINGBACK, 0));
            progressed_.Set();
        } else if (const std::int32_t branch = FinalBranch(state); branch >= 0) {
            // A final state can be the first one to arrive, so progressed_ is set too; otherwise
            // Execute would take the no-progress exit. When several final states arrive before
            // finish reads result_, the last one counts: Busy followed by Ended gives 9, not 1.
            result_ = branch;
            finished_.Set();
            progressed_.Set();
        } else {
            connected_ = IsConnected(state);
        }
    });
}

// Must be called without lock_, which it takes itself and which is not recursive. Direct dialling
// generates no ring-back, so there is none to stop.
void CPlacePersonalCallRun::StopRingBack()
{
    std::lock_guard guard(lock_);
    if (agentCall_ && !direct_) agentCall_->GenerateCustomTones(0, 0, nullptr, 0);
}

// Returns 0 for a connected attempt and otherwise the branch from finish, which is 8 when no
// ending was seen.
std::int32_t CPlacePersonalCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    if (!params || !session) ThrowComError(Platform::E_POINTER);
    CPlacePersonalCall& block = TheBlock();
    finished_.Reset();
    progressed_.Reset();
    {
        std::lock_guard guard(lock_);
        agentCall_ = nullptr;
        connected_ = false;
        result_ = 8;
    }
    auto context = GetTAPIContext(session);
    ComPtr<ISwitchboardCall> agentCall = SwitchboardCallOf(CurrentCall(context.Get()).Get(), "m_pAgentCall");

    Bstr phoneNumber;
    Check(ReadWideParam(params, u"PhoneNumber", phoneNumber));
    Variant agentValue;
    Check(FetchParam(params, u"AgentSession", agentValue));
    {
        Variant object;
        if (Platform::FAILED(Platform::ChangeType(object, agentValue, Platform::VT_UNKNOWN)) || !object.Unknown())
            ThrowAssertionFailed(Platform::E_FAIL, "variantAgentSession.pdispVal");
    }
    auto agentSession = AsObject<Acd::IACDAgentSession>(agentValue);
    std::int32_t direct = 0;
    ReadLongParam(params, u"DirectDialing", direct);
    Variant requestValue;
    Check(FetchParam(params, u"CustomerSession", requestValue));
    bool owner = false;
    {
        Variant given;
        Check(FetchParam(params, u"RequestOwner", given));
        Variant flag;
        if (!given.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(flag, given, Platform::VT_BOOL)))
            owner = flag.Bool() != 0;
    }
    {
        // Stored before the request is subscribed to, because OnStateChanged reads both fields for
        // the ring-back.
        std::lock_guard guard(lock_);
        agentCall_ = agentCall;
        direct_ = direct != 0;
    }
    if (!block.connection) ThrowComError(Platform::E_POINTER);

    ComPtr<Acd::IACDCustomerSession> request;
    if (requestValue.IsEmpty()) {
        ComPtr<Acd::IACDAgent> agent;
        Check(agentSession->get_AgentInfo(agent.Put()));
        if (!agent) ThrowComError(Platform::E_POINTER);
        ComPtr<Acd::IACDQueue> queue;
        Check(agent->get_PersonalQueue(queue.Put()));
        if (!queue) ThrowComError(Platform::E_POINTER);
        ComPtr<Acd::IACDSessionCreationParameters> parameters;
        Check(block.connection->CreateSessionParameters(Bstr(), Bstr(u"Outbound"), Bstr(), Platform::VARIANT_FALSE,
                                                        parameters.Put()));
        Check(parameters->SaveProperty(Bstr(u"PhoneNumber"), Variant(phoneNumber.IsNull() ? Bstr(u"") : phoneNumber)));
        Check(parameters->SaveProperty(Bstr(u"CampaignProperties"),
                                       Variant(PersonalCampaignProperties(queue.Get(), block.connection.Get(), true))));
        Variant doNotWait(true);
        Check(parameters->put_Property(Bstr(u"DoNotWaitFreeLine"), &doNotWait));
        Check(queue->OpenCustomerSessionEx(parameters.Get(), request.Put()));
        if (!request) ThrowComError(Platform::E_POINTER);
    } else {
        request = AsObject<Acd::IACDCustomerSession>(requestValue);
        // For a request that was passed in, ownership also needs the cancel setting; with the
        // setting at 0 the control does not get the request and so cannot close it.
        if (owner && block.settings.ClosePersonalRequestOnCancel() == 0) owner = false;
    }

    ComPtr<IAutodialerControl> control =
        CreateAutodialerControl(owner ? request : ComPtr<Acd::IACDCustomerSession>(), block.connection);
    SaveDoNotWait(request.Get(), true);

    Subscription stopSink, requestSink;
    if (stop) stopSink.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    requestSink.Advise(request.Get(), Acd::IACDSessionNotification::iid, static_cast<Acd::IACDSessionNotification*>(this));

    auto finish = [&]() -> std::int32_t {
        std::int32_t result = 0;
        {
            std::lock_guard guard(lock_);
            result = result_;
        }
        if (result >= 1 && result <= 4) SaveDoNotWait(request.Get(), false);
        // Unsubscribing first keeps a late dialling state from starting the ring-back again after
        // StopRingBack ended it.
        stopSink.Unadvise();
        requestSink.Unadvise();
        StopRingBack();
        if (direct != 0)
            if (ComPtr<ISwitchboardCall> other = PartyCall(agentCall.Get())) other->Disconnect(CCR_DISCONNECT_NORMAL);
        return result;
    };
    auto handOut = [&] {
        PutByName(params, Bstr(u"AutodialerControl"), Variant(static_cast<Platform::IDispatch*>(control.Get())));
    };

    Sync::WaitForMultiple({&progressed_, &finished_}, false, kProgressLimitMs, KELvo::ModuleClock());
    // Reached after the time limit, with result 8, or after a stop, with result 9. Cancel comes
    // first so that the control, destroyed on return, does not close an owned request.
    if (!IsSet(progressed_)) {
        control->Cancel();
        return finish();
    }
    if (owner) {
        ComPtr<Acd::IACDSessionManager> requestManager;
        Check(request->QueryInterface(Acd::IACDSessionManager::iid, requestManager.PutVoid()));
        Check(requestManager->SetAvailableForDistribution(Platform::VARIANT_FALSE));
        ComPtr<Acd::IACDSessionManager> agentManager;
        Check(agentSession->QueryInterface(Acd::IACDSessionManager::iid, agentManager.PutVoid()));
        Bstr id;
        Check(request->get_SessionID(&id));
        ComPtr<Acd::IACDDistribution> taken;
        Check(agentManager->Take(id, taken.Put()));
    }
    // Direct dialling does not wait for an ending: it returns 8 unless a final state or the stop
    // has already set result_. The control is emptied before it is handed out, so its Start does
    // nothing.
    if (direct != 0) {
        control->Cancel();
        handOut();
        return finish();
    }
    Sync::Wait(finished_, Sync::INFINITE);
    bool connected = false;
    {
        std::lock_guard guard(lock_);
        connected = connected_;
    }
    // The notifications may not have shown the connection, so the request is asked directly; if
    // that fails too, the attempt counts as not connected.
    if (!connected) {
        std::int32_t state = 0;
        if (Platform::SUCCEEDED(request->get_State(&state))) connected = IsConnected(state);
    }
    if (!connected) {
        // For an owner the control still holds the request, so the scenario can call Start for a
        // redial, and dropping the control closes the request.
        handOut();
        return finish();
    }
    // The control lets go first, since its destruction on return would close the request of the
    // connected call. This path bypasses finish, so result_ is not read and DoNotWaitFreeLine is
    // not set back to false.
    control->Cancel();
    stopSink.Unadvise();
    requestSink.Unadvise();
    StopRingBack();
    return 0;
}

} // namespace KELvo::Outbound
