/*
 * Keeps the picture of one agent call: its state, the parties on it, and the operations a client
 * may ask for. Reports of added, changed and removed calls update that picture under lock_, and
 * the results go out as events through one delivery queue per subscriber. Client commands take the
 * same lock and act on the underlying call; the ones that change the picture report it again.
 * Start has to come first, since everything else relies on the call it stores. Detach comes last:
 * it stops new work, lets the queues run dry, and gives back the control registrations and the
 * related hub's subscription.
 */
#include "Components/Acd/AgentWatch/AgentCallObject.h"

#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/AgentWatch/CallHubMonitor.h"
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Loom/Loom.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/VarCmp.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IUnknown;
using Platform::Variant;

namespace {

constexpr char16_t kConnectSessionFlag[] = u"<xml><KELvoXML><ConnectSessionFlag _i=\"-1\"/></KELvoXML></xml>";
constexpr char16_t kPersonalGreeting[] = u"PersonalGreeting";
constexpr std::int32_t kSpyOrigin = 0x200;
constexpr std::int32_t kStateDisconnectedBusy = 0x101;
constexpr std::int32_t kStateDisconnectedNoAnswer = 0x103;

// An empty part matches nothing, although find would report it at position 0. KindOf relies on
// this: with no dial-assistant line set, each party on a virtual line would otherwise be taken for
// the dial assistant.
bool Contains(std::u16string_view text, std::u16string_view part)
{
    return !part.empty() && text.find(part) != std::u16string_view::npos;
}

// Either bit is enough, so a call that is already idle counts as ended just like one that is only
// disconnected.
bool Ended(std::int32_t ccr) { return (ccr & (CCR_STATE_DISCONNECTED_ | CCR_STATE_IDLE_)) != 0; }

// COM promises a stable pointer per object only for IID_IUnknown, so this is the pointer the party
// list is searched by. Other interface pointers of the same call may differ from one report to the
// next. Null gives null.
ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object)
        CheckComResult(object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
    return identity;
}

// Sets a member on a script-style object and creates it when it is not there yet, which is what
// fdexNameEnsure asks for. The name is matched with its case.
void PutMember(Platform::IDispatchEx* context, const char16_t* name, Variant value)
{
    Platform::DISPID id = 0;
    CheckComResult(context->GetDispID(Bstr(name), Platform::fdexNameCaseSensitive | Platform::fdexNameEnsure, &id));
    // A property put hands its value over as a named argument with the id DISPID_PROPERTYPUT,
    // hence one argument of which one is named.
    Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS args{&value, &named, 1, 1};
    CheckComResult(context->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr));
}

ComPtr<Platform::IDispatchEx> NewContext()
{
    ComPtr<Platform::IDispatchEx> context;
    CheckComResult(Platform::CoCreateInstance(CLSID_ContextObject, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IID_IDispatchEx, context.PutVoid()));
    return context;
}

// The greeting file the agent keeps for the queue of the distribution's customer; none
// without one. A failing read raises.
std::optional<Bstr> GreetingOf(IACDDistribution* distribution)
{
    if (!distribution)
        return std::nullopt;
    ComPtr<IACDCustomerSession> customer;
    CheckComResult(distribution->get_CustomerSession(customer.Put()));
    if (!customer)
        ThrowComError(Platform::E_POINTER);
    ComPtr<IACDQueue> queue;
    CheckComResult(customer->get_Queue(queue.Put()));
    if (!queue)
        ThrowComError(Platform::E_POINTER);
    Bstr queueId;
    CheckComResult(queue->get_QueueID(&queueId));
    ComPtr<IACDAgentSession> session;
    CheckComResult(distribution->get_AgentSession(session.Put()));
    if (!session)
        ThrowComError(Platform::E_POINTER);
    ComPtr<IACDAgent> agent;
    CheckComResult(session->get_AgentInfo(agent.Put()));
    if (!agent)
        ThrowComError(Platform::E_POINTER);
    // The agent's property is named after the queue: for the queue id "7" it is
    // "PersonalGreeting7".
    std::u16string name(kPersonalGreeting);
    name += queueId.View();
    Variant value, text;
    CheckComResult(agent->get_Property(Bstr(name), &value));
    // A value that is no text, or an empty one, means that the agent keeps no greeting for this
    // queue; it is not an error.
    if (Platform::FAILED(Platform::ChangeType(text, value, Platform::VT_BSTR)) || text.Str().View().empty())
        return std::nullopt;
    return text.Str();
}

} // namespace

// The first match wins. The kinds matter for a connected call only: they are the combined bits of
// the parties, so a single dial assistant makes the call read as dialing and a single headset
// connector as alerting. With both present the dial assistant decides.
std::int32_t PhoneStateOf(std::int32_t ccr, std::int32_t kinds)
{
    if (ccr & CCR_STATE_INPROGRESS_)
        return kPhoneDialing;
    if (ccr & CCR_STATE_OFFERED_)
        return kPhoneAlerting;
    if (ccr & CCR_STATE_CONNECTED_) {
        if (kinds & kPartyDialAssistant)
            return kPhoneDialing;
        if (kinds & kPartyHeadsetConnector)
            return kPhoneAlerting;
        return kPhoneConnected;
    }
    if (ccr & CCR_STATE_ONHOLD_)
        return kPhoneOnHold;
    // Busy and no answer are compared as whole values and not as bits. They stand before the
    // general test for an ended call, which would otherwise swallow the reason if the value also
    // carries an ended bit.
    if (ccr == kStateDisconnectedBusy)
        return kPhoneBusy;
    if (ccr == kStateDisconnectedNoAnswer)
        return kPhoneNoAnswer;
    if (Ended(ccr))
        return kPhoneDisconnected;
    return kPhoneUnknown;
}

// A pure function of its inputs that returns a bit mask of what a client may do next.
// RecomputeOperations is where the inputs are gathered.
std::int32_t CallOperations(const CCallOperationInputs& in)
{
    // Recorders and conference services are not counted as listed parties, so a call on which only
    // a recorder is left offers nothing, whatever its state.
    if (in.listedParties == 0 || in.state == kPhoneDisconnected)
        return 0;
    switch (in.state) {
    case kPhoneAlerting:
        // Answering is offered only when the alert comes through the headset connector, because
        // Answer works on that party and fails without it.
        return in.alertingFromHeadset ? kOpDisconnect | kOpAnswer : kOpDisconnect;
    case kPhoneConnected: {
        // Completing a transfer or a conference needs a second, still living call to join with.
        std::int32_t ops = in.relatedActive ? kOpDisconnect | kOpCompleteTransfer | kOpCompleteConference : kOpDisconnect;
        ops |= kOpGenerateDigits | kOpHold | kOpConsult | kOpBlindTransfer | (in.muted ? kOpSetLoud : kOpSetMute);
        // While a prompt player is on the call, no further prompt is offered.
        if (!in.hasPromptPlayer)
            ops |= kOpPlayInConference;
        // Stop and start exclude each other. Start needs the mask to be exactly kPartyOther: a
        // dial assistant or prompt player on the call adds its bit and withdraws the offer. At
        // least one party must also be on a line that is not virtual.
        if (in.hasRecorder)
            ops |= kOpStopRecord;
        else if (in.hasRecordAssistant && in.kinds == kPartyOther && in.hasRealParty)
            ops |= kOpStartRecord;
        return ops;
    }
    case kPhoneOnHold:
        return kOpUnhold | kOpDisconnect | kOpConsult | kOpBlindTransfer;
    // Dialing, busy, no answer and unknown all end up here: the call can be hung up and nothing
    // else.
    default:
        return kOpDisconnect;
    }
}

// Joins the fields with semicolons. The file "a.wav" and the session "17" give "a.wav;17;1;0;0"
// for a conference and "a.wav;17;0;1;0" otherwise. A semicolon inside the file name would shift
// the fields, which is why CheckPromptFile refuses one.
Bstr PromptCommand(std::u16string_view file, std::u16string_view customerSession, bool conference)
{
    std::u16string command(file);
    command += u';';
    command += customerSession;
    command += conference ? u";1;0;0" : u";0;1;0";
    return Bstr(command);
}

// Accepts an existing regular file below the state folder. An empty name or one with a semicolon
// is an invalid argument; a missing file, a directory and a file elsewhere all get E_ACCESSDENIED.
HRESULT CheckPromptFile(std::u16string_view file)
{
    if (file.empty() || file.find(u';') != std::u16string_view::npos)
        return Platform::E_INVALIDARG;
    // canonical resolves links and ".." and fails for a path that does not exist, so the
    // comparison below works on the real location. A relative name is taken from the process's
    // current directory.
    std::error_code ec;
    const std::filesystem::path path =
        std::filesystem::canonical(std::filesystem::path(std::u16string(file)), ec);
    if (ec || !std::filesystem::is_regular_file(path, ec))
        return Platform::E_ACCESSDENIED;
    const std::filesystem::path root = std::filesystem::weakly_canonical(Platform::StateDir(), ec);
    if (ec)
        return Platform::E_ACCESSDENIED;
    // Below the folder: the path's first components are the folder's.
    auto r = root.begin();
    auto p = path.begin();
    // Compares whole components and not characters: with the root /a/state, /a/state/x.wav passes
    // while /a/state2/x.wav differs in its last folder and is refused. A root that ends in a
    // separator has an empty last component, at which the loop stops.
    for (; r != root.end() && !r->empty(); ++r, ++p)
        if (p == path.end() || *p != *r)
            return Platform::E_ACCESSDENIED;
    return Platform::S_OK;
}

// One connection point of the object: it shares the object's count and hands its work to it.
class CAgentCallObject::Point final : public Platform::IConnectionPoint {
public:
    Point(CAgentCallObject& owner, const Platform::IID& iid) : owner_(owner), iid_(iid) {}
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv)
            return Platform::E_POINTER;
        if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
            *ppv = static_cast<Platform::IConnectionPoint*>(this);
            AddRef();
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
    // The point has no count of its own. A client that holds only the point thereby keeps the
    // whole call object alive, and the point is destroyed with its owner, never by Release.
    Platform::ULONG AddRef() override { return owner_.AddRef(); }
    Platform::ULONG Release() override { return owner_.Release(); }
    HRESULT GetConnectionInterface(Platform::IID* iid) override
    {
        if (!iid)
            return Platform::E_POINTER;
        *iid = iid_;
        return Platform::S_OK;
    }
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** container) override
    {
        if (!container)
            return Platform::E_POINTER;
        *container = static_cast<Platform::IConnectionPointContainer*>(&owner_);
        owner_.AddRef();
        return Platform::S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return owner_.Subscribe(*this, sink, cookie); }
    HRESULT Unadvise(DWORD cookie) override { return owner_.Unsubscribe(*this, cookie); }
    HRESULT EnumConnections(Platform::IEnumConnections** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        // Held until the enumerator is built: the items carry bare sink pointers, and a concurrent
        // Unadvise could otherwise let go of a sink in between.
        std::lock_guard g(owner_.lock_);
        std::vector<Platform::CONNECTDATA> items;
        for (const auto& s : owner_.ListOf(*this))
            items.push_back({s->sink.Get(), s->cookie});
        // An exception must not leave a COM method, so running out of memory becomes a result
        // code.
        try {
            *out = Platform::NewConnectionsEnum(items).Detach();
        } catch (const std::bad_alloc&) {
            return Platform::E_OUTOFMEMORY;
        }
        return Platform::S_OK;
    }
    const Platform::IID& Iid() const { return iid_; }

private:
    CAgentCallObject& owner_;
    Platform::IID iid_;
};

// The task holds a counted reference, so the object cannot go away while its greeting timer is
// pending.
class CAgentCallObject::GreetingTask final : public CTask {
public:
    explicit GreetingTask(ComPtr<CAgentCallObject> owner) : owner_(std::move(owner)) {}
    void Run() override { owner_->PlayGreeting(); }

private:
    ComPtr<CAgentCallObject> owner_;
};

// An unsubscribed sink goes on a pool thread, so that a client may unsubscribe from inside
// its own event.
class CAgentCallObject::ReleaseTask final : public CTask {
public:
    explicit ReleaseTask(std::shared_ptr<Subscription> s) : s_(std::move(s)) {}
    void Run() override { s_.reset(); }

private:
    std::shared_ptr<Subscription> s_;
};

// Common frame of the client commands. The lock is taken inside Guarded, so when the body throws,
// lock_ is already free again by the time the exception becomes a result. A body that simply
// returns early counts as success.
template <class Body>
HRESULT CAgentCallObject::Locked(Body&& body) noexcept
{
    return Guarded([&] {
        std::lock_guard g(lock_);
        body();
    });
}

CAgentCallObject::CAgentCallObject()
    : events_(std::make_unique<Point>(*this, Platform::IidOf<IAgentCallEvents>())),
      events2_(std::make_unique<Point>(*this, Platform::IidOf<IAgentCallEvents2>()))
{
}

// A distribution that still holds the object as its control keeps it alive, so none is left
// to be told here.
CAgentCallObject::~CAgentCallObject() { KillModuleTimer(greetingTimer_); }

// The only precondition is a call; an owner, a connection or a related call may be missing. If
// Initialize throws, the new object's reference is dropped here and the caller gets the error.
ComPtr<CAgentCallObject> CAgentCallObject::Start(Creation creation)
{
    if (!creation.call)
        ThrowComError(Platform::E_INVALIDARG);
    ComPtr<CAgentCallObject> object = Make();
    object->Initialize(std::move(creation));
    return object;
}

// Takes over the creation data and reads the call's present state under lock_, then registers with
// the distribution and the related hub after letting go of it. That way a call back into the
// object from either of them does not wait for this thread.
void CAgentCallObject::Initialize(Creation creation)
{
    ComPtr<ISwitchboardCallHub> relatedHub;
    ComPtr<IACDDistribution> owner;
    {
        std::lock_guard g(lock_);
        call_ = std::move(creation.call);
        owner_ = std::move(creation.owner);
        recordAssistant_ = creation.recordAssistant.View().empty() ? Bstr(u"") : std::move(creation.recordAssistant);
        dialAssistantLine_ = std::move(creation.dialAssistantLine);
        beforeConnectBlock_ = std::move(creation.beforeConnectBlock);
        connection_ = std::move(creation.connection);
        CheckComResult(call_->get_RelatedCall(related_.Put()));
        if (related_) {
            CheckComResult(related_->get_CallHub(relatedHub.Put()));
            // A related call counts as active only while it still has a hub, but callType_ is 1 as
            // soon as there is a related call at all.
            relatedActive_ = relatedHub != nullptr;
        }
        callType_ = related_ ? 1 : 0;
        CCR_STATE state{};
        CheckComResult(call_->get_State(&state));
        Platform::VARIANT_BOOL mute = Platform::VARIANT_FALSE;
        CheckComResult(call_->get_IsMute(&mute));
        muted_ = mute != Platform::VARIANT_FALSE;
        // No party is known yet, so Kinds() is 0 and a connected call reads as kPhoneConnected
        // here. This can already run the block meant for before the connection, provided that the
        // owner's distribution was given.
        ApplyState(state);
        RecomputeOperations();
        owner = owner_;
    }
    if (owner)
        (void)owner->SetControl(static_cast<IAgentCallControl*>(this));
    if (relatedHub) {
        const DWORD cookie = AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(relatedHub.Get()).Get(),
                                                   Platform::IidOf<ISwitchboardCallHubEventNotification>(),
                                                   static_cast<ISwitchboardCallHubEventNotification*>(this));
        // The hub and its cookie are stored together, since Detach unsubscribes only when it has
        // both. An event that arrives before this point is no problem: the hub's handlers look at
        // related_, which was set above.
        std::lock_guard g(lock_);
        relatedHub_ = std::move(relatedHub);
        relatedCookie_ = cookie;
    }
}

// Sorts a party by the name of its virtual line first, then by its number, then by the kind the
// user locator gave. The order decides when several would fit. Anything that matches none is an
// ordinary party.
std::int32_t CAgentCallObject::KindOf(ISwitchboardCall* call, const Party& party, std::int32_t locatorLineKind)
{
    ComPtr<ISwitchboardLine> line = ParentOf(call);
    Bstr name;
    if (line && party.onVirtualLine)
        CheckComResult(line->get_Name(&name));
    if (party.onVirtualLine && Contains(name.View(), dialAssistantLine_.View()))
        return kPartyDialAssistant;
    if (party.onVirtualLine && Contains(name.View(), u"ACDGarnitureConnector"))
        return kPartyHeadsetConnector;
    if (party.onVirtualLine && Contains(name.View(), u"ACDPromptPlayer"))
        return kPartyPromptPlayer;
    // Without the test for an empty assistant, a party that has no number would compare equal to
    // it and pass for a recorder.
    if (!recordAssistant_.View().empty() &&
        Platform::VarBstrCmp(party.number, recordAssistant_, 0x400, 0) == Platform::VARCMP_EQ)
        return kPartyRecorder;
    // The user locator's conference assistants (in and out) and its record assistant.
    if (locatorLineKind == 14 || locatorLineKind == 15 || locatorLineKind == 20)
        return kPartyConferenceService;
    return kPartyOther;
}

// Undoes the control registration only where this party made one. The fields are cleared
// afterwards, so a second call does nothing.
void CAgentCallObject::ReleaseParty(Party& party) noexcept
{
    if (party.control && party.distribution)
        party.distribution->RemoveControl(static_cast<IAgentCallControl*>(this));
    party.control = false;
    party.distribution = nullptr;
    party.call = nullptr;
}

// Adds a party, or refreshes one already known: a second report for the same call reads its
// number, name, data and kind anew instead of listing it twice. Clients then hear the new party
// list.
void CAgentCallObject::CallAdded(ISwitchboardCall* call, IACDDistribution* distribution, std::int32_t locatorLineKind)
{
    if (!call)
        return;
    std::int32_t origin = 0;
    CheckComResult(call->get_Origin(&origin));
    // Calls whose origin carries this bit never become parties, so clients are not told of them.
    if (origin & kSpyOrigin)
        return;
    ComPtr<IACDDistribution> control;
    {
        std::lock_guard g(lock_);
        // Detach hands back the parties it finds; one added after it began might never be
        // released.
        if (closed_)
            return;
        ComPtr<IUnknown> identity = IdentityOf(call);
        auto it = std::find_if(parties_.begin(), parties_.end(),
                               [&](const Party& p) { return p.identity.Get() == identity.Get(); });
        if (it == parties_.end()) {
            parties_.emplace_back();
            it = std::prev(parties_.end());
            it->identity = identity;
            it->call = call;
        }
        Party& party = *it;
        CheckComResult(call->get_PartyID(SwitchboardPartyType_This, &party.number));
        // A number of a single blank is kept as no number at all.
        if (party.number.View() == u" ")
            party.number = Bstr(u"");
        CheckComResult(call->get_PartyIDName(SwitchboardPartyType_This, &party.name));
        CheckComResult(call->get_Data(&party.data));
        ComPtr<ISwitchboardLine> line = ParentOf(call);
        // A call without a line counts as internal, hence not virtual, and KindOf then skips its
        // name tests.
        SwitchboardLineKind kind = SwitchboardLineKind_Internal;
        if (line)
            CheckComResult(line->get_Kind(&kind));
        party.onVirtualLine = kind == SwitchboardLineKind_Virtual;
        party.kind = KindOf(call, party, locatorLineKind);
        // The first distribution stays with the party; a later report with another one does not
        // replace it. The local copy outlives the lock and marks that SetControl is still to be
        // called.
        if (distribution && !party.control) {
            party.distribution = distribution;
            control = party.distribution;
            party.control = true;
        }
        RecomputeParties();
        ReportParties();
        // What a connected call reads as depends on who is on it, so the new party may change the
        // state. The call is therefore asked again and the answer put through ApplyState with the
        // new kinds.
        if (state_ == kPhoneAlerting || state_ == kPhoneDialing) {
            CCR_STATE state{};
            CheckComResult(call_->get_State(&state));
            ApplyState(state);
            ReportState();
        }
    }
    if (control)
        control->SetControl(static_cast<IAgentCallControl*>(this));
    // The party may have joined a call that was already connected, in which case no further state
    // change would start the greeting.
    std::lock_guard g(lock_);
    ArmGreeting();
}

// ApplyState has to come first, because the greeting and the operations are both worked out from
// the state_ it sets.
void CAgentCallObject::CallStateChanged(CCR_STATE state)
{
    std::lock_guard g(lock_);
    ApplyState(state);
    ArmGreeting();
    RecomputeOperations();
    Send([s = state_, ops = operations_](IAgentCallEvents* sink) { return sink->OnCallStateChanged(s, 0, ops); });
}

// Asks the call itself whether it has ended, for the case that no state report came. Only an ended
// state is taken over; a living one is left to CallStateChanged, and a failing read changes
// nothing.
void CAgentCallObject::RefreshEnded()
{
    CCR_STATE state{};
    if (state_ != kPhoneDisconnected && Platform::SUCCEEDED(call_->get_State(&state)) && Ended(state)) {
        ApplyState(state);
        ReportState();
    }
}

void CAgentCallObject::CallRemoved(ISwitchboardCall* call)
{
    if (!call)
        return;
    std::lock_guard g(lock_);
    // Done before the party goes, so that clients hear that the call ended ahead of the shorter
    // party list.
    RefreshEnded();
    ComPtr<IUnknown> identity = IdentityOf(call);
    auto it = std::find_if(parties_.begin(), parties_.end(),
                           [&](const Party& p) { return p.identity.Get() == identity.Get(); });
    if (it == parties_.end())
        return;
    if (!owner_ && it->distribution) {
        // The leaving party's distribution stays the call's, with its control registration.
        owner_ = it->distribution;
        it->control = false;
        it->distribution = nullptr;
    } else if (owner_ && it->distribution && Platform::IsSameObject(owner_.Get(), it->distribution.Get())) {
        // The owner's distribution and the party's are the same object, so its registration must
        // survive the party. Clearing the flag keeps ReleaseParty from removing it; Detach does
        // that later through owner_.
        it->control = false;
        it->distribution = nullptr;
    }
    // Moved out first, because erasing ends the life of the list element, and the call and
    // distribution are still needed for the release.
    Party gone = std::move(*it);
    parties_.erase(it);
    ReleaseParty(gone);
    RecomputeParties();
    ReportParties();
}

// The mask leaves out conference services, so one joining the call does not upset the comparison
// with exactly kPartyOther that decides whether recording is offered.
std::int32_t CAgentCallObject::Kinds() const
{
    std::int32_t kinds = 0;
    for (const auto& p : parties_)
        if (p.kind != kPartyConferenceService)
            kinds |= p.kind;
    return kinds;
}

// The one place where state_ is set, together with what follows from a change: the customer
// sessions' hold and unhold, the headset flag and the block before the connection. Callers hold
// lock_ and report the state themselves.
void CAgentCallObject::ApplyState(CCR_STATE ccr)
{
    // Kept because an unhold shows only in the step from on hold to connected. A call that goes
    // from alerting to connected sends no "Unhold".
    const std::int32_t previous = state_;
    const std::int32_t kinds = Kinds();
    state_ = PhoneStateOf(ccr, kinds);
    if (ccr & CCR_STATE_INPROGRESS_)
        return;
    if (ccr & CCR_STATE_OFFERED_) {
        alertingFromHeadset_ = false;
        return;
    }
    if (ccr & CCR_STATE_CONNECTED_) {
        if (kinds & kPartyDialAssistant) {
            // While the dial assistant is on the line, the numbers show the customer's address
            // instead of the assistant's, so the list is built and reported again.
            RecomputeParties();
            ReportParties();
        } else if (kinds & kPartyHeadsetConnector) {
            alertingFromHeadset_ = true;
        } else {
            if (previous == kPhoneOnHold)
                SetCustomerState(u"Unhold");
            RunBeforeConnectBlock();
        }
        return;
    }
    if (ccr & CCR_STATE_ONHOLD_)
        SetCustomerState(u"Hold");
}

// The state goes to the distributions of all parties and to the owner's. Results are ignored on
// purpose, so that one refusing distribution does not keep the others from being told.
void CAgentCallObject::SetCustomerState(const char16_t* name)
{
    const std::int32_t id = ModuleStates().CustomerSession(name);
    for (const auto& p : parties_)
        if (p.distribution)
            (void)p.distribution->ChangeState(id);
    if (owner_)
        (void)owner_->ChangeState(id);
}

// Runs the configured block once, at the first connected state for which a distribution is known:
// the owner's, or else that of the first party to have one. Without a distribution the run is not
// marked as started, and the next connected state tries again.
void CAgentCallObject::RunBeforeConnectBlock()
{
    if (!beforeConnectBlock_ || blockStarted_)
        return;
    ComPtr<IACDDistribution> distribution = owner_;
    for (auto it = parties_.begin(); !distribution && it != parties_.end(); ++it)
        distribution = it->distribution;
    if (!distribution)
        return;
    // Marked first: a run that fails is not tried again.
    blockStarted_ = true;
    ComPtr<IServiceBlock> block;
    CheckComResult(beforeConnectBlock_->Get2(Platform::IidOf<IServiceBlock>(), block.PutVoid()));
    if (!block)
        ThrowComError(Platform::E_POINTER);
    ComPtr<Platform::IDispatchEx> params = NewContext();
    ComPtr<Platform::IDispatchEx> context = NewContext();
    ComPtr<IEventObject> event;
    CheckComResult(Platform::CoCreateInstance(CLSID_EventObject, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<IEventObject>(), event.PutVoid()));
    ComPtr<IACDCustomerSession> customer;
    CheckComResult(distribution->get_CustomerSession(customer.Put()));
    const ComPtr<Platform::IDispatch> item = Query<Platform::IDispatch>(customer.Get());
    // Without a connection the member is still set on the context, with a null object, so the
    // block finds the name in any case.
    const ComPtr<Platform::IDispatch> connection =
        connection_ ? Query<Platform::IDispatch>(connection_.Get()) : ComPtr<Platform::IDispatch>();
    PutMember(context.Get(), u"ACDQueueItem", Variant(item.Get()));
    PutMember(context.Get(), u"ACDConnection", Variant(connection.Get()));
    // The same context object is passed twice, so both arguments show the block the same two
    // members.
    CheckComResult(block->Run(context.Get(), context.Get(), params.Get(), event.Get()));
}

// Builds the list anew from parties_. Parties "10" Ann and "20" Bob give "10; 20" and "Ann; Bob"
// with a count of 2. Recorders and conference services are left out of all three.
void CAgentCallObject::RecomputeParties()
{
    listed_ = 0;
    std::u16string names, numbers;
    ComPtr<IACDDistribution> known = owner_;
    for (auto& p : parties_) {
        if (p.kind == kPartyRecorder || p.kind == kPartyConferenceService)
            continue;
        ++listed_;
        // A separator is added only once there is text before it, so a nameless first party leaves
        // no leading "; ". The number of names can therefore differ from the count.
        if (!names.empty())
            names += u"; ";
        if (!numbers.empty())
            numbers += u"; ";
        // The dial assistant stands in for a customer who is not on the line yet: the customer's
        // address replaces its number and no name is added. If the address cannot be had, the
        // assistant's own number and name are used below.
        if (p.kind == kPartyDialAssistant) {
            ComPtr<IACDDistribution> d = known ? known : p.distribution;
            ComPtr<IACDCustomerSession> customer;
            Bstr address;
            if (d && Platform::SUCCEEDED(d->get_CustomerSession(customer.Put())) && customer &&
                Platform::SUCCEEDED(customer->get_Address(&address))) {
                numbers += address.View();
                continue;
            }
        }
        numbers += p.number.View();
        names += p.name.View();
        // The last party with data wins, and the value stays when that party leaves, so calls
        // placed later still carry it.
        if (!p.data.View().empty())
            callData_ = p.data;
    }
    names_ = Bstr(names);
    numbers_ = Bstr(numbers);
}

// Relies on listed_, so after a change of the parties RecomputeParties has to run before this.
void CAgentCallObject::RecomputeOperations()
{
    CCallOperationInputs in;
    in.state = state_;
    in.listedParties = listed_;
    in.alertingFromHeadset = alertingFromHeadset_;
    in.relatedActive = relatedActive_;
    in.muted = muted_;
    in.kinds = Kinds();
    in.hasRecordAssistant = !recordAssistant_.View().empty();
    for (const auto& p : parties_) {
        in.hasPromptPlayer |= p.kind == kPartyPromptPlayer;
        in.hasRecorder |= p.kind == kPartyRecorder;
        in.hasRealParty |= !p.onVirtualLine;
    }
    operations_ = CallOperations(in);
}

// The event carries the operations too, so they are worked out first. The values are copied into
// the event, because it is delivered later, when the members may have moved on.
void CAgentCallObject::ReportParties()
{
    RecomputeOperations();
    Send([n = listed_, names = names_, numbers = numbers_, type = callType_, ops = operations_](IAgentCallEvents* sink) {
        return sink->OnCallPartiesChanged(n, names, numbers, type, ops);
    });
}

void CAgentCallObject::ReportState()
{
    RecomputeOperations();
    Send([s = state_, ops = operations_](IAgentCallEvents* sink) { return sink->OnCallStateChanged(s, 0, ops); });
}

// The caller holds lock_, since the subscription list is walked here. Only a queue entry is made,
// so no client is waited for under the lock.
void CAgentCallObject::Send(const Event& event)
{
    // A client that stopped reading is fed no more once its backlog is full; what it has
    // waiting stays.
    for (const auto& s : subscriptions_)
        if (s->queue->Fed())
            Post(s, event);
}

void CAgentCallObject::Post(const std::shared_ptr<Subscription>& s, Event event)
{
    // Taken whatever the backlog (Send asks whether the client is still fed): a newcomer
    // hears its first parties in any case.
    s->queue->Post(std::move(event), true);
}

// Compares by object identity, so a client that subscribed several times loses all its
// subscriptions at once.
void CAgentCallObject::RemoveSink(IUnknown* sink)
{
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        std::lock_guard g(lock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            if (Platform::IsSameObject((*it)->sink.Get(), sink)) {
                gone.push_back(*it);
                it = subscriptions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closed after lock_ is released; the local list keeps each subscription alive until then.
    for (auto& s : gone)
        s->queue->Close();
}

// Checks the sink, gives it a queue, lists it, and sends it the present picture, so a late client
// needs no further call to catch up. On any failure the cookie stays 0 and the sink is not listed.
HRESULT CAgentCallObject::Subscribe(Point& point, IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return Platform::E_INVALIDARG;
    *cookie = 0;
    if (!sink)
        return Platform::CONNECT_E_CANNOTCONNECT;
    ComPtr<IUnknown> typed;
    if (Platform::FAILED(sink->QueryInterface(point.Iid(), typed.PutVoid())) || !typed)
        return Platform::CONNECT_E_CANNOTCONNECT;
    auto s = std::make_shared<Subscription>();
    // Only the call's own events are delivered; the other point's subscribers are kept for
    // the listing and hear nothing through it, so they get no queue (their sink is another
    // interface altogether).
    if (&point == events_.get()) {
        const HRESULT made = Guarded([&] {
            // Every pending delivery holds the object; a client whose process has gone is
            // dropped with every subscription of the same object.
            s->queue = std::make_unique<CDeliveryQueue<IAgentCallEvents>>(
                ComPtr<IAgentCallEvents>(static_cast<IAgentCallEvents*>(typed.Get())),
                static_cast<IAgentCallControl*>(this), DeliveryPolicy{kSubscriberBacklogLimit, OtherFailure::Ignore, 0},
                [this](IUnknown* identity) { RemoveSink(identity); });
        });
        if (Platform::FAILED(made))
            return made;
    }
    // Moved only now, because the queue above was built from the same pointer and took its own
    // reference.
    s->sink = std::move(typed);
    std::lock_guard g(lock_);
    s->cookie = nextCookie_++;
    auto& list = ListOf(point);
    // Newer subscriptions stand in front, so Send serves the latest one first.
    list.insert(list.begin(), s);
    if (&point == events_.get()) {
        // The subscription is already in the list at this point, since ReportState reaches its
        // clients through that list. When posting fails, the entry is taken out again.
        HRESULT hr = Guarded([&] {
            // The newcomer alone hears the parties, then everyone the state.
            RecomputeOperations();
            Post(s, [n = listed_, names = names_, numbers = numbers_, type = callType_,
                     ops = operations_](IAgentCallEvents* e) { return e->OnCallPartiesChanged(n, names, numbers, type, ops); });
            ReportState();
        });
        if (Platform::FAILED(hr)) {
            list.erase(std::find(list.begin(), list.end(), s));
            return hr;
        }
    }
    *cookie = s->cookie;
    return Platform::S_OK;
}

// The cookie is looked up among the subscribers of this point only, so one that was handed out by
// the other point is answered with CONNECT_E_NOCONNECTION.
HRESULT CAgentCallObject::Unsubscribe(Point& point, DWORD cookie)
{
    std::shared_ptr<Subscription> gone;
    {
        std::lock_guard g(lock_);
        auto& list = ListOf(point);
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s->cookie == cookie; });
        if (it == list.end())
            return Platform::CONNECT_E_NOCONNECTION;
        gone = *it;
        list.erase(it);
    }
    // Subscribers of the second point have no queue to close.
    if (gone->queue)
        gone->queue->Close();
    return Guarded([&] { QueueJob(new ReleaseTask(std::move(gone))); });
}

void CAgentCallObject::DrainSubscriptions()
{
    std::vector<std::shared_ptr<Subscription>> all;
    {
        std::lock_guard g(lock_);
        // A copy, so that the waiting below happens without lock_. A client that calls back into
        // the object while handling its event would otherwise block the very delivery that is
        // being waited for.
        all = subscriptions_;
    }
    Platform::Sync::Clock& clock = ModuleClock();
    // One deadline serves all subscribers together. If the first one leaves 300 ms, the second can
    // use at most those 300, and once the time is up the rest are asked with 0 and merely checked.
    const auto deadline = clock.deadlineAfter(kDetachDrainMs);
    for (const auto& s : all) {
        const auto now = clock.now();
        // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of none.
        const auto left = now < deadline ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : 0;
        if (!s->queue->WaitDelivered(static_cast<std::uint32_t>(left))) {
            // A client that never takes its events does not keep the call object: what it has
            // waiting goes. A call already under way ends before detach does, so that a
            // detached object has no call to a client of it left; one hung inside its call is
            // given the same bound once more and then left to it.
            s->queue->CloseAndWait(kDetachDrainMs);
        }
    }
}

// Works in stages: closed_ stops new parties and greetings, the queues are drained, the
// registrations are given back, and detached_ comes last. A second call returns at once.
void CAgentCallObject::Detach()
{
    // Giving back the registrations below may drop the last outside reference; this one keeps the
    // object alive to the end of the method.
    ComPtr<CAgentCallObject> self(this);
    {
        std::lock_guard g(lock_);
        if (closed_)
            return;
        closed_ = true;
        (void)Guarded([&] { RefreshEnded(); });
        KillModuleTimer(std::exchange(greetingTimer_, 0));
    }
    // Has to follow RefreshEnded, so that the final state is among the events still delivered, and
    // has to run without lock_.
    DrainSubscriptions();
    ComPtr<IACDDistribution> owner;
    std::vector<Party> parties;
    ComPtr<ISwitchboardCallHub> relatedHub;
    DWORD relatedCookie = 0;
    {
        std::lock_guard g(lock_);
        // Everything is moved into locals under the lock and released after it, so no distribution
        // or hub is called with lock_ held, and a report arriving meanwhile finds nothing left to
        // release.
        owner = std::move(owner_);
        parties = std::move(parties_);
        // A moved-from vector is only promised to be valid, not empty.
        parties_.clear();
        relatedHub = std::move(relatedHub_);
        relatedCookie = std::exchange(relatedCookie_, 0);
    }
    if (owner)
        owner->RemoveControl(static_cast<IAgentCallControl*>(this));
    for (auto& p : parties)
        ReleaseParty(p);
    // A failure to unsubscribe is swallowed, so that a hub that has gone does not keep the object
    // from being marked as detached.
    if (relatedHub && relatedCookie)
        (void)Guarded([&] {
            UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(relatedHub.Get()).Get(),
                                    Platform::IidOf<ISwitchboardCallHubEventNotification>(), relatedCookie);
        });
    std::lock_guard g(lock_);
    detached_ = true;
}

std::int32_t CAgentCallObject::State()
{
    std::lock_guard g(lock_);
    return state_;
}

std::int32_t CAgentCallObject::Operations()
{
    std::lock_guard g(lock_);
    return operations_;
}

bool CAgentCallObject::Detached()
{
    std::lock_guard g(lock_);
    return detached_;
}

bool CAgentCallObject::GreetingHandled()
{
    std::lock_guard g(lock_);
    return greetingHandled_;
}

// Greetings.

void CAgentCallObject::ArmGreeting()
{
    // At most one timer is pending, and none is set once the greeting was handled or the object
    // closed. Called with lock_ held, whenever the call connects or gains a party.
    if (state_ != kPhoneConnected || greetingHandled_ || greetingTimer_ || closed_)
        return;
    greetingTimer_ = SetModuleTimer(kGreetingDelayMs, std::make_unique<GreetingTask>(ComPtr<CAgentCallObject>(this)), false);
}

void CAgentCallObject::PlayGreeting()
{
    std::lock_guard g(lock_);
    // Cleared before the checks, so that a call put on hold during the delay can arm a new timer
    // when it is connected again; the greeting is not marked as handled in that case.
    greetingTimer_ = 0;
    if (greetingHandled_ || state_ != kPhoneConnected || closed_)
        return;
    // Snapshot: the conference call below may tell of a new party through the hub at once.
    std::vector<ComPtr<IACDDistribution>> candidates;
    for (const auto& p : parties_)
        if (!p.onVirtualLine)
            candidates.push_back(p.distribution);
    for (const auto& distribution : candidates) {
        // Marked as soon as there is a real party, whether or not a greeting file turns up. With
        // virtual parties alone it stays unmarked, and a later party gets its chance.
        greetingHandled_ = true;
        // A failed look-up ends the attempt for this party; nothing leaves the timer thread.
        (void)Guarded([&] {
            if (auto file = GreetingOf(distribution.Get()))
                StartPrompt(*file, true);
        });
    }
}

// Prompts.

ComPtr<IACDDistribution> CAgentCallObject::LastDistribution() const
{
    // The last party that has a distribution decides; the owner's is only the fallback.
    ComPtr<IACDDistribution> last;
    for (const auto& p : parties_)
        if (p.distribution)
            last = p.distribution;
    return last ? last : owner_;
}

// Parameters shared by the calls placed from here. The caller's number and name come from the
// campaign settings of the customer's queue. If any step on the way there fails, the call's own
// number and name are used instead.
SwitchboardPlaceCallParams CAgentCallObject::CommonParameters()
{
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    params.strCreatorGuid = Bstr(kAgentCallCreator);
    bool campaign = false;
    if (ComPtr<IACDDistribution> d = LastDistribution()) {
        ComPtr<IACDCustomerSession> customer;
        ComPtr<IACDQueue> queue;
        if (Platform::SUCCEEDED(d->get_CustomerSession(customer.Put())) && customer &&
            Platform::SUCCEEDED(customer->get_Queue(queue.Put())) && queue) {
            CCampaignSettings settings;
            if (ReadCampaignSettings(queue.Get(), settings)) {
                params.strCallingID = settings.callerId;
                params.strCallingIDName = settings.callerIdName;
                campaign = true;
            }
        }
    }
    if (!campaign) {
        CheckComResult(call_->get_PartyID(SwitchboardPartyType_This, &params.strCallingID));
        CheckComResult(call_->get_PartyIDName(SwitchboardPartyType_This, &params.strCallingIDName));
    }
    // Passing the data on lets the new call be matched to the same customer session, whose id
    // CustomerSessionOfCall reads from this text.
    params.strData = callData_;
    return params;
}

// No id in the data gives an empty field and not an error: the command then reads "a.wav;;1;0;0".
Bstr CAgentCallObject::CustomerSessionOfCall() const
{
    if (auto id = CustomerSessionIdIn(callData_.View()))
        return *id;
    return Bstr(u"");
}

// Goes from the call's line to its exchange and from there to the line named "ACDPromptPlayer",
// the same name by which KindOf recognises the player once it joins. A missing link raises an
// error.
Bstr CAgentCallObject::PromptPlayerAddress()
{
    ComPtr<ISwitchboardLine> line = ParentOf(call_.Get());
    if (!line)
        ThrowComError(Platform::E_POINTER);
    ComPtr<IVirtualPBX> pbx;
    CheckComResult(line->get_Parent(pbx.Put()));
    if (!pbx)
        ThrowComError(Platform::E_POINTER);
    ComPtr<ISwitchboardLine> player;
    CheckComResult(pbx->FindLineByName(Bstr(u"ACDPromptPlayer"), player.Put()));
    if (!player)
        ThrowComError(Platform::E_POINTER);
    Bstr address;
    CheckComResult(player->get_DialableAddress(&address));
    return address;
}

// Plays a file in one of two ways: as a conference, the player is added to the running call;
// otherwise a separate call related to this one is placed on the agent's line. In both cases the
// player gets its command in the called party's name.
void CAgentCallObject::StartPrompt(const Bstr& file, bool conference)
{
    ComPtr<ISwitchboardPrivateLine> line = Query<ISwitchboardPrivateLine>(ParentOf(call_.Get()).Get());
    SwitchboardPlaceCallParams params = CommonParameters();
    params.strCalledIDName = PromptCommand(file.View(), CustomerSessionOfCall().View(), conference);
    const Bstr destination = PromptPlayerAddress();
    if (!conference) {
        params.pRelatedCall = call_.Get();
        ComPtr<ISwitchboardCall> prompt;
        CheckComResult(line->PlaceCall(destination, &params, prompt.Put()));
        return;
    }
    ComPtr<ISwitchboardCall> playing;
    // An earlier prompt still kept under this key is hung up first, so that two prompts do not
    // play over each other.
    CheckComResult(call_->_GetCallToDisconnectOnIdle(Bstr(kConferencePromptKey), playing.Put()));
    if (playing)
        CheckComResult(playing->Disconnect(CCR_DISCONNECT_NORMAL));
    ComPtr<ISwitchboardCall> prompt;
    CheckComResult(call_->NoHoldConference(destination, &params, prompt.Put()));
    // The new prompt call is kept under the key, where the next conference prompt finds it.
    CheckComResult(call_->_ScheduleCallToDisconnectOnIdle(Bstr(kConferencePromptKey), prompt.Get()));
}

// The interfaces.

HRESULT CAgentCallObject::GetInfo(std::int32_t* state, Bstr* numbers, Bstr* names, std::int32_t* count,
                                  std::int32_t* operations)
{
    if (!state || !numbers || !names || !count || !operations)
        return Platform::E_POINTER;
    // All five values are read under one lock, so state, parties and operations belong to the same
    // moment.
    std::lock_guard g(lock_);
    *state = state_;
    *numbers = numbers_;
    *names = names_;
    *count = listed_;
    *operations = operations_;
    return Platform::S_OK;
}

// Answering in the headset means releasing the alerting call: the connector's call is given the
// connect flag, then the call is disconnected. The flag goes first so that it is in place when the
// disconnect takes effect.
HRESULT CAgentCallObject::Answer()
{
    return Locked([&] {
        auto it = std::find_if(parties_.begin(), parties_.end(),
                               [](const Party& p) { return p.kind == kPartyHeadsetConnector; });
        if (it == parties_.end())
            ThrowComError(kOperationNotAvailable);
        CheckComResult(it->call->put_Data(Bstr(kConnectSessionFlag)));
        CheckComResult(call_->Disconnect(CCR_DISCONNECT_NORMAL));
    });
}

HRESULT CAgentCallObject::BlindTransfer(const Bstr& address)
{
    return Locked([&] { CheckComResult(call_->BlindTransfer(address, 0)); });
}

HRESULT CAgentCallObject::ConsultativeCall(const Bstr& address)
{
    return Locked([&] {
        ComPtr<ISwitchboardPrivateLine> line = Query<ISwitchboardPrivateLine>(ParentOf(call_.Get()).Get());
        SwitchboardPlaceCallParams params = CommonParameters();
        // CommonParameters fills in the data gathered from the parties; when there is none, the
        // call's own data is used.
        if (callData_.View().empty())
            CheckComResult(call_->get_Data(&params.strData));
        params.pRelatedCall = call_.Get();
        ComPtr<ISwitchboardCall> consultation;
        CheckComResult(line->PlaceCall(address, &params, consultation.Put()));
    });
}

// Completes on the related call, with this one as the argument. S_FALSE says that there was
// nothing to complete, because no related call is active any more; S_OK is set only after the call
// succeeded.
HRESULT CAgentCallObject::CompleteTransfer()
{
    HRESULT result = Platform::S_FALSE;
    const HRESULT hr = Locked([&] {
        if (relatedActive_ && related_) {
            CheckComResult(related_->CompleteTransfer(call_.Get()));
            result = Platform::S_OK;
        }
    });
    return Platform::FAILED(hr) ? hr : result;
}

HRESULT CAgentCallObject::CompleteConference()
{
    HRESULT result = Platform::S_FALSE;
    const HRESULT hr = Locked([&] {
        if (relatedActive_ && related_) {
            CheckComResult(related_->CompleteConference(call_.Get()));
            result = Platform::S_OK;
        }
    });
    return Platform::FAILED(hr) ? hr : result;
}

HRESULT CAgentCallObject::Disconnect()
{
    return Locked([&] { CheckComResult(call_->Disconnect(CCR_DISCONNECT_NORMAL)); });
}

HRESULT CAgentCallObject::PlayInConference(const Bstr& file)
{
    // The file is checked before lock_ is taken, so slow disk access does not hold up events. The
    // error is thrown inside Guarded to reach the client in the same way as the other failures.
    if (const HRESULT hr = CheckPromptFile(file.View()); Platform::FAILED(hr))
        return Guarded([&] { ThrowComError(hr); });
    return Locked([&] { StartPrompt(file, true); });
}

HRESULT CAgentCallObject::ConsultativePlay(const Bstr& file)
{
    if (const HRESULT hr = CheckPromptFile(file.View()); Platform::FAILED(hr))
        return Guarded([&] { ThrowComError(hr); });
    return Locked([&] { StartPrompt(file, false); });
}

HRESULT CAgentCallObject::Hold()
{
    return Locked([&] { CheckComResult(call_->Hold(CCR_ONHOLD_NORMAL)); });
}

HRESULT CAgentCallObject::Unhold()
{
    return Locked([&] { CheckComResult(call_->Unhold()); });
}

HRESULT CAgentCallObject::SetMute()
{
    return Locked([&] {
        CheckComResult(call_->Mute(Platform::VARIANT_TRUE));
        // Set only after the call accepted the change. The report that follows lets clients swap
        // the offer to mute for the offer to unmute.
        muted_ = true;
        ReportState();
    });
}

HRESULT CAgentCallObject::SetLoud()
{
    return Locked([&] {
        CheckComResult(call_->Mute(Platform::VARIANT_FALSE));
        muted_ = false;
        ReportState();
    });
}

HRESULT CAgentCallObject::GetState(std::int32_t* state)
{
    if (!state)
        return Platform::E_POINTER;
    std::lock_guard g(lock_);
    *state = state_;
    return Platform::S_OK;
}

HRESULT CAgentCallObject::GenerateDigits(const Bstr& digits)
{
    return Locked([&] { CheckComResult(call_->GenerateDigits(0, digits, 0, 0, SGN_DTMF)); });
}

HRESULT CAgentCallObject::StartRecord()
{
    return Locked([&] {
        if (recordAssistant_.View().empty())
            ThrowComError(kOperationNotAvailable);
        ComPtr<ISwitchboardCall> running;
        CheckComResult(call_->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), running.Put()));
        // A recording already under way counts as success, and no second recorder is called in.
        if (running)
            return;
        SwitchboardPlaceCallParams params = CommonParameters();
        params.lFlags = SwitchboardPlaceCallFlag_Mute;
        ComPtr<ISwitchboardCall> recorder;
        CheckComResult(call_->NoHoldConference(recordAssistant_, &params, recorder.Put()));
        CheckComResult(call_->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingCallKey), recorder.Get()));
    });
}

HRESULT CAgentCallObject::StopRecord()
{
    return Locked([&] {
        ComPtr<ISwitchboardCall> recorder;
        CheckComResult(call_->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), recorder.Put()));
        if (recorder) {
            CheckComResult(recorder->Disconnect(CCR_DISCONNECT_NORMAL));
            // The key is emptied, since StartRecord would otherwise still find the ended recorder
            // there and start nothing.
            CheckComResult(call_->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingCallKey), nullptr));
        }
    });
}

HRESULT CAgentCallObject::GetConsultationCall(IUnknown** call)
{
    if (!call)
        return Platform::E_INVALIDARG;
    std::lock_guard g(lock_);
    *call = nullptr;
    // Hands out this very call, and only when it has a related one, that is when it is itself the
    // consultation. For any other call the result is null with S_OK.
    if (related_ && call_)
        // Counted, as every getter's result: a proxy releases what it hands on.
        return call_->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(call));
    return Platform::S_OK;
}

// The related call's hub.

HRESULT CAgentCallObject::OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state)
{
    return Locked([&] {
        // The hub reports on other calls too. Only the end of the related one counts: it withdraws
        // completing a transfer or conference, while related_ itself is kept.
        if (!call || !related_ || !Ended(state) || !SameCall(call, related_.Get()))
            return;
        relatedActive_ = false;
        ReportParties();
    });
}

HRESULT CAgentCallObject::OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call)
{
    return Locked([&] {
        if (!call || !related_ || !SameCall(call, related_.Get()))
            return;
        relatedActive_ = false;
        ReportParties();
    });
}

HRESULT CAgentCallObject::OnIdle(ISwitchboardCallHub*)
{
    // An idle hub has no living call left, so no comparison with the related call is needed.
    return Locked([&] {
        relatedActive_ = false;
        ReportParties();
    });
}

HRESULT CAgentCallObject::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points)
        return Platform::E_POINTER;
    try {
        *points = Platform::NewConnectionPointsEnum({events_.get(), events2_.get()}).Detach();
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    return Platform::S_OK;
}

HRESULT CAgentCallObject::FindConnectionPoint(Platform::REFIID iid, Platform::IConnectionPoint** point)
{
    if (!point)
        return Platform::E_POINTER;
    *point = nullptr;
    for (Point* p : {events_.get(), events2_.get()})
        if (p->Iid() == iid) {
            // The reference handed out counts on the call object, so the client's point keeps that
            // object alive.
            p->AddRef();
            *point = p;
            return Platform::S_OK;
        }
    return Platform::CONNECT_E_NOCONNECTION;
}

} // namespace KELvo::Acd
