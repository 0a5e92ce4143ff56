/*
 * Follows one distributor agent session and turns its notifications into call-list events for
 * subscribed desktops. Init finds the agent's personal queue, binds the line rules and subscribes.
 * From then on added requests and controls create call entries, and each entry's distribution
 * object reports back through the Report methods, which update the entry and raise events.
 * Entries, identities and phone state share one recursive lock, which is released before
 * distribution objects are told to add, remove or detach controls. SessionClosed ends the
 * subscription and breaks the ownership ring between calls and session.
 */
#include "Components/Acd/AgentDesk/PhoneSession.h"

#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/DeskTime.h"
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ConnectionPoint.h"

#include <cmath>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

std::u16string Text(const Bstr& b) { return std::u16string(b.View()); }

// COM guarantees one fixed pointer per object only for IUnknown; other interface pointers to the
// same request may differ. The call maps compare pointers, so their keys have to come through
// here.
ComPtr<IUnknown> Identity(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    CheckComResult(object->QueryInterface(IID_IUnknown, identity.PutVoid()));
    return identity;
}

// An empty variant gives an empty string. Other types are converted, so the number 42 reads as
// "42", and a value that cannot become text raises.
std::u16string VariantText(const Variant& value)
{
    if (value.IsEmpty()) return {};
    Variant text;
    CheckComResult(ChangeType(text, value, VT_BSTR));
    return Text(text.Str());
}

} // namespace

bool IsPhoneSessionType(std::u16string_view type)
{
    for (std::u16string_view kind :
         {u"Phone", u"PhoneEx", u"Garniture", u"GarnitureEx", u"PhoneEmulator", u"GarnitureAA", u"GarnitureAAEx"})
        if (type == kind) return true;
    return false;
}

std::int32_t PhoneStateOf(std::int32_t state)
{
    const CCustomStates& names = StateDisplayNames();
    auto is = [&](std::initializer_list<std::u16string_view> list) {
        for (std::u16string_view n : list) {
            const std::int32_t id = names.AgentSession(n);
            // An id of 0 is no match, so state 0 falls through to -1 even when the lookup of a
            // listed name yields 0.
            if (id != 0 && id == state) return true;
        }
        return false;
    };
    if (is({u"Idle"})) return PhoneState_Idle;
    if (is({u"Alerting"})) return PhoneState_Ringing;
    if (is({u"Connected Outbound", u"Connected Inbound", u"Connected Internal", u"Connected System", u"Connected VoiceMail"}))
        return PhoneState_Conversation;
    if (is({u"Disconnected"})) return PhoneState_Disconnected;
    if (is({u"Line is out of Service", u"Ended", u"Login Failed", u"Line is Used", u"Invalid Phone Number", u"No Free Lines"}))
        return PhoneState_OutOfOrder;
    return -1;
}

std::int32_t CloseReasonOf(std::int32_t reason)
{
    return reason >= 0 && reason <= 10 ? reason : PhoneSessionCloseReason_Unknown;
}

CCallCenterPhoneSessionCS::CCallCenterPhoneSessionCS()
{
    // Each new subscription triggers the full snapshot, so a desktop that joins late learns of the
    // calls already present.
    events_.SetAdviseHook([this](DWORD) { RaiseInit(); });
}

CCallCenterPhoneSessionCS::~CCallCenterPhoneSessionCS() { events_.UnadviseAll(); }

// Raises at the first failing step. The subscription comes last, so notifications can begin only
// when the personal queue and the line rules are in place.
void CCallCenterPhoneSessionCS::Init(PhoneSessionContext context)
{
    connection_ = std::move(context.connection);
    repositoryUser_ = std::move(context.repositoryUser);
    if (!context.session) ThrowComError(E_POINTER);

    ComPtr<IACDAgent> agent;
    CheckComResult(context.session->get_AgentInfo(agent.Put()));
    ComPtr<IACDQueueCollection> queues;
    CheckComResult(agent->get_Queues(queues.Put()));
    std::int32_t count = 0;
    CheckComResult(queues->get_Count(&count));
    for (std::int32_t i = 0; i < count && !personalQueue_; ++i) {
        ComPtr<IACDQueue> queue;
        CheckComResult(queues->get_Item(i, queue.Put()));
        VARIANT_BOOL personal = VARIANT_FALSE;
        CheckComResult(queue->get_Personal(&personal));
        if (personal) personalQueue_ = std::move(queue);
    }
    if (!personalQueue_) ThrowAssertionFailed(E_FAIL, "m_pPersonalQueue");

    // The trustee of the agent's account (the system user's for an agent without a login)
    // and the line rules that judge dialled numbers.
    Bstr login;
    CheckComResult(agent->get_LoginName(&login));
    lineRules_.Bind(login);

    ComPtr<IConnectionPointContainer> container;
    CheckComResult(context.session->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<IConnectionPoint> point;
    CheckComResult(container->FindConnectionPoint(IID_IACDAgentSessionNotification2, point.Put()));
    // Held across Advise, so that a notification arriving on another thread waits at the lock
    // until the session, record and cookie are stored.
    std::lock_guard g(lock_);
    record_ = std::move(context.record);
    session_ = std::move(context.session);
    DWORD cookie = 0;
    CheckComResult(point->Advise(static_cast<IACDAgentSessionNotification2*>(this), &cookie));
    sessionPoint_ = std::move(point);
    sessionCookie_ = cookie;
}

// The pointer is copied under the lock and queried outside it. A missing session or a failing
// state query counts as not open.
bool CCallCenterPhoneSessionCS::IsOpen()
{
    ComPtr<IACDAgentSession> session;
    {
        std::lock_guard g(lock_);
        session = session_;
    }
    std::int32_t state = 0;
    if (!session || FAILED(session->get_State(&state))) return false;
    return state != StateDisplayNames().AgentSession(u"Ended");
}

void CCallCenterPhoneSessionCS::SessionClosed()
{
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    std::map<std::int32_t, CallEntry> calls;
    {
        std::lock_guard g(lock_);
        // Point and cookie are taken out under the lock, so a second call finds cookie 0 and does
        // not unadvise again.
        point = std::move(sessionPoint_);
        cookie = std::exchange(sessionCookie_, 0);
        // Set before the calls are let go: a notification still on its way could otherwise add an
        // entry, and with it a new reference to the session, after this cleanup.
        closed_ = true;
        events_.RaiseInvoke(3, {Variant(std::int32_t(PhoneSessionCloseReason_Normal)), Variant(Bstr(u""))});
        // The calls' distribution objects hold the session: they go with the agent session.
        calls = std::move(calls_);
        // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
        calls_.clear();
        callIds_.clear();
    }
    // These calls go out to other objects and wait until the lock is released. A distribution
    // object takes its own lock before this one, so calling it from inside could deadlock.
    if (point && cookie) point->Unadvise(cookie);
    for (auto& [id, entry] : calls)
        if (entry.distribution) entry.distribution->DetachControls();
}

Bstr CCallCenterPhoneSessionCS::Trustee() { return lineRules_.Trustee(); }

// Makes many calls on the request, so the handlers run it before taking the lock. A failing read
// raises, and no entry is made.
CCallCenterPhoneSessionCS::RequestInfo CCallCenterPhoneSessionCS::ReadRequestInfo(IACDCustomerSession* request)
{
    RequestInfo info;
    Bstr text;
    CheckComResult(request->get_Address(&text));
    info.address = Text(text);
    CheckComResult(request->get_Type(&text));
    info.type = Text(text);
    // Only the exact type "Outbound" is outgoing; an unknown type counts as incoming.
    info.incoming = info.type != u"Outbound";
    CheckComResult(request->get_StartTime(&info.startTime));
    CheckComResult(request->get_CustomerID(&text));
    info.customerId = Text(text);
    CheckComResult(request->get_RelativePriority(&info.priority));
    CheckComResult(request->get_SessionID(&text));
    info.requestId = Text(text);
    ComPtr<IACDQueue> queue;
    CheckComResult(request->get_Queue(queue.Put()));
    if (!queue) ThrowComError(E_POINTER);
    CheckComResult(queue->get_QueueID(&text));
    info.queueId = Text(text);
    Variant value;
    CheckComResult(request->get_Property(Bstr(u"DisplayName"), &value));
    info.displayName = VariantText(value);
    value = Variant();
    CheckComResult(request->get_Property(Bstr(u"PopupURL"), &value));
    info.popupUrl = VariantText(value);
    // The request's own URL wins; the queue's is read only when the request gives none.
    if (info.popupUrl.empty()) {
        value = Variant();
        CheckComResult(queue->get_Property(Bstr(u"PopupURL"), &value));
        info.popupUrl = VariantText(value);
    }
    return info;
}

// The first identity gets 1, the next 2. The counter only grows: if call 1 is then erased and its
// request comes back, it becomes 3. An id is reserved here even when no call entry exists yet.
std::int32_t CCallCenterPhoneSessionCS::CallIdOf(IUnknown* identity)
{
    auto found = callIds_.find(identity);
    if (found != callIds_.end()) return found->second.callId;
    const std::int32_t id = ++lastCallId_;
    // The map key is a raw pointer. The reference held in CallKey keeps the object alive, so its
    // address cannot pass to another object while the entry exists.
    callIds_[identity] = CallKey{ComPtr<IUnknown>(identity), id};
    return id;
}

// Looks up without reserving an id, for the removal paths. The 0 for unknown matches no call, as
// ids start at 1.
std::int32_t CCallCenterPhoneSessionCS::KnownCallIdOf(IUnknown* identity)
{
    auto found = callIds_.find(identity);
    return found == callIds_.end() ? 0 : found->second.callId;
}

void CCallCenterPhoneSessionCS::AddCallLocked(std::int32_t callId, RequestInfo info, IACDCustomerSession* request)
{
    CallEntry entry;
    entry.callTime = DeskLocalNow();
    entry.csTime = info.startTime;
    entry.info = std::move(info);
    entry.request = ComPtr<IACDCustomerSession>(request);
    // After SessionClosed the entry is dropped here, so callers must look the id up again instead
    // of assuming it was added.
    if (closed_) return;
    // The object gets a reference to this session while the session's map owns the object. That
    // ring lasts until the entry is erased or SessionClosed empties the map.
    entry.distribution = CCallDistribution::Make(static_cast<IPhoneCallReport*>(this), callId,
                                                 ComPtr<IUnknown>(static_cast<IConnectionPointContainer*>(this)));
    calls_.emplace(callId, std::move(entry));
}

// Forgets every identity that names the call, then the call itself. Id and published flag are
// copied first because erasing invalidates the iterator. Event 5 goes out only for a published
// call, since event 4 was not raised for the others.
void CCallCenterPhoneSessionCS::EraseCallLocked(std::map<std::int32_t, CallEntry>::iterator it)
{
    const std::int32_t callId = it->first;
    for (auto k = callIds_.begin(); k != callIds_.end();)
        k = k->second.callId == callId ? callIds_.erase(k) : std::next(k);
    const bool published = it->second.published;
    calls_.erase(it);
    if (published) events_.RaiseInvoke(5, {Variant(callId)});
}

ComPtr<CCallDistribution> CCallCenterPhoneSessionCS::RemoveCallLocked(std::int32_t callId, bool& stays,
                                                                      ComPtr<IACDCustomerSession>& request)
{
    stays = false;
    auto it = calls_.find(callId);
    if (it == calls_.end()) return nullptr;
    ComPtr<CCallDistribution> distribution = it->second.distribution;
    request = it->second.request;
    // A locked call keeps its entry with this mark, and stays tells the caller so; request is
    // filled in both cases.
    it->second.removalPending = true;
    if (it->second.locked) {
        stays = true;
        return distribution;
    }
    EraseCallLocked(it);
    return distribution;
}

HRESULT CCallCenterPhoneSessionCS::OnRequestAdded(IACDCustomerSession* pRequest)
{
    if (!pRequest) return E_POINTER;
    return ComBoundary([&] {
        RequestInfo info = ReadRequestInfo(pRequest);
        ComPtr<IUnknown> identity = Identity(pRequest);
        std::lock_guard g(lock_);
        const std::int32_t id = CallIdOf(identity.Get());
        // A repeated notification for the same request finds the entry and changes nothing.
        if (!calls_.count(id)) AddCallLocked(id, std::move(info), pRequest);
    });
}

HRESULT CCallCenterPhoneSessionCS::OnDistributionControlAdded(IACDCustomerSession* pRequest, IUnknown* pControl)
{
    if (!pRequest || !pControl) return E_POINTER;
    return ComBoundary([&] {
        ComPtr<IUnknown> own;
        // A control that reports a consultation call is filed under that call's identity, not the
        // request's. If the request is call 1, its consultation may become call 2 with its own
        // distribution object, though both entries hold the same request.
        if (ComPtr<IAgentCallInfo> info; SUCCEEDED(pControl->QueryInterface(IAgentCallInfo::iid, info.PutVoid())) && info) {
            ComPtr<IUnknown> call;
            if (SUCCEEDED(info->GetConsultationCall(call.Put())) && call) own = Identity(call.Get());
        }
        ComPtr<CCallDistribution> distribution;
        if (own) {
            bool known = false;
            {
                std::lock_guard g(lock_);
                auto it = calls_.find(CallIdOf(own.Get()));
                if (it != calls_.end()) {
                    known = true;
                    distribution = it->second.distribution;
                }
            }
            if (!known) {
                RequestInfo info = ReadRequestInfo(pRequest);
                std::lock_guard g(lock_);
                const std::int32_t id = CallIdOf(own.Get());
                // Checked again, since the lock was dropped while the request was read and another
                // thread may have added the call meanwhile.
                if (!calls_.count(id)) AddCallLocked(id, std::move(info), pRequest);
                if (auto it = calls_.find(id); it != calls_.end()) distribution = it->second.distribution;
            }
        } else {
            // An ordinary control is attached only to an entry that already exists; none is made
            // here.
            ComPtr<IUnknown> identity = Identity(pRequest);
            std::lock_guard g(lock_);
            auto it = calls_.find(CallIdOf(identity.Get()));
            if (it != calls_.end()) distribution = it->second.distribution;
        }
        // Called without the session lock, because reports take the object's lock first and this
        // one second.
        if (distribution) distribution->AddControl(pControl);
    });
}

HRESULT CCallCenterPhoneSessionCS::OnDistributionControlRemoved(IACDCustomerSession* pRequest, IUnknown* pControl)
{
    if (!pRequest || !pControl) return E_POINTER;
    return ComBoundary([&] {
        ComPtr<IUnknown> own;
        if (ComPtr<IAgentCallInfo> info; SUCCEEDED(pControl->QueryInterface(IAgentCallInfo::iid, info.PutVoid())) && info) {
            ComPtr<IUnknown> call;
            if (SUCCEEDED(info->GetConsultationCall(call.Put())) && call) own = Identity(call.Get());
        }
        // Must follow the same key rule as when the control was added, or the wrong call would be
        // searched.
        ComPtr<IUnknown> key = own ? own : Identity(pRequest);
        ComPtr<CCallDistribution> distribution;
        std::int32_t id = 0;
        {
            std::lock_guard g(lock_);
            id = KnownCallIdOf(key.Get());
            auto it = calls_.find(id);
            if (it != calls_.end()) distribution = it->second.distribution;
        }
        if (!distribution) return;
        // An ordinary call outlives its controls and ends with OnRequestRemoved. A consultation
        // call is keyed by its own identity, which that handler does not look up from the request,
        // so it is removed here once RemoveControl returns true.
        if (distribution->RemoveControl(pControl) && own) {
            ComPtr<IACDCustomerSession> request;
            bool stays = false;
            {
                std::lock_guard g(lock_);
                RemoveCallLocked(id, stays, request);
            }
        }
    });
}

HRESULT CCallCenterPhoneSessionCS::OnRequestRemoved(IACDCustomerSession* pRequest)
{
    if (!pRequest) return E_POINTER;
    return ComBoundary([&] {
        ComPtr<IUnknown> identity = Identity(pRequest);
        ComPtr<CCallDistribution> distribution;
        ComPtr<IACDCustomerSession> request;
        ComPtr<IACDAgentSession> session;
        bool stays = false;
        {
            std::lock_guard g(lock_);
            const std::int32_t id = KnownCallIdOf(identity.Get());
            if (id) distribution = RemoveCallLocked(id, stays, request);
            session = session_;
        }
        // A locked call stays for its post-processing.
        if (stays && request)
            CheckComResult(request->ChangeState(StateDisplayNames().CustomerSession(u"Postprocessing"), session.Get()));
        if (distribution) distribution->DetachControls();
    });
}

HRESULT CCallCenterPhoneSessionCS::OnStateChanged(std::int32_t State, VARIANT_BOOL)
{
    return ComBoundary([&] {
        const std::int32_t phone = PhoneStateOf(State);
        // States mapped to -1 leave the phone state alone, and an unchanged one raises no event.
        // phoneState_ starts as out of order, so a first state of that kind is silent.
        if (phone < 0) return;
        std::lock_guard g(lock_);
        if (phone == phoneState_) return;
        phoneState_ = phone;
        events_.RaiseInvoke(2, {Variant(phone)});
    });
}

HRESULT CCallCenterPhoneSessionCS::OnSessionEnded(std::int32_t lReason, const Bstr& bstrReason)
{
    return ComBoundary([&] {
        std::lock_guard g(lock_);
        // Only tells the desktops the reason; entries and subscription stay until SessionClosed.
        events_.RaiseInvoke(3, {Variant(CloseReasonOf(lReason)), Variant(bstrReason)});
    });
}

// Adds one of the two lock bits at reporting time. The stored mask stays as the distribution
// object gave it, so it can be compared directly with the next one reported.
std::int32_t CCallCenterPhoneSessionCS::ReportedOperations(const CallEntry& entry) const
{
    return entry.operations | (entry.locked ? CallOperation::Locked : CallOperation::Lockable);
}

PublishedCallRecord CCallCenterPhoneSessionCS::RecordOf(std::int32_t callId, const CallEntry& e) const
{
    PublishedCallRecord r;
    r.published = e.published;
    r.id = e.info.requestId;
    r.displayName = e.info.displayName;
    r.address = e.info.address;
    r.kind = e.info.type;
    r.customerId = e.info.customerId;
    r.queue = e.info.queueId;
    r.startTime = e.info.startTime;
    r.priority = e.info.priority;
    r.incoming = e.info.incoming;
    r.url = e.info.popupUrl;
    r.partyNumbers = e.partyNumbers;
    r.partyNames = e.partyNames;
    r.operationMask = ReportedOperations(e);
    r.state = e.state;
    r.parties = e.parties;
    r.callId = callId;
    r.callType = e.callType;
    r.callTime = e.callTime;
    r.stateStartTime = e.csTime;
    return r;
}

void CCallCenterPhoneSessionCS::ReportCallInfo(std::int32_t callId, std::int32_t state, const Bstr& partyNumbers,
                                               const Bstr& partyNames, std::int32_t partiesCount, std::int32_t operations)
{
    std::lock_guard g(lock_);
    auto it = calls_.find(callId);
    // Only the first report publishes. Later ones are ignored, so changes after it must come
    // through the other reports.
    if (it == calls_.end() || it->second.published) return;
    CallEntry& e = it->second;
    // Set before RecordOf, which copies the flag into the record.
    e.published = true;
    e.state = state;
    e.partyNumbers = Text(partyNumbers);
    e.partyNames = Text(partyNames);
    e.parties = partiesCount;
    e.operations = operations;
    const std::u16string xml = WritePublishedCall(RecordOf(callId, e), DeskLocalNow());
    events_.RaiseInvoke(4, {Variant(callId), Variant(Bstr(xml))});
}

void CCallCenterPhoneSessionCS::ReportCallState(std::int32_t callId, std::int32_t state, std::int32_t duration,
                                                std::int32_t operations)
{
    std::lock_guard g(lock_);
    auto it = calls_.find(callId);
    if (it == calls_.end()) return;
    CallEntry& e = it->second;
    const bool stateChanged = e.state != state, operationsChanged = e.operations != operations;
    e.state = state;
    e.operations = operations;
    if (!e.published) return;
    // One event at most: event 6 already carries the operations, so event 8 is raised only when
    // they alone changed. A new duration by itself raises nothing.
    if (stateChanged)
        events_.RaiseInvoke(6, {Variant(callId), Variant(state), Variant(duration), Variant(ReportedOperations(e))});
    else if (operationsChanged)
        events_.RaiseInvoke(8, {Variant(callId), Variant(ReportedOperations(e))});
}

void CCallCenterPhoneSessionCS::ReportCallParties(std::int32_t callId, std::int32_t partiesCount, const Bstr& partyNames,
                                                  const Bstr& partyNumbers, std::int32_t callType, std::int32_t operations)
{
    std::lock_guard g(lock_);
    auto it = calls_.find(callId);
    if (it == calls_.end()) return;
    CallEntry& e = it->second;
    // Compared before the fields are overwritten below; afterwards nothing would differ.
    const bool partiesChanged = e.parties != partiesCount || e.partyNames != partyNames.View() ||
                                e.partyNumbers != partyNumbers.View() || e.callType != callType;
    const bool operationsChanged = e.operations != operations;
    e.operations = operations;
    e.parties = partiesCount;
    e.partyNames = Text(partyNames);
    e.partyNumbers = Text(partyNumbers);
    e.callType = callType;
    if (!e.published) return;
    if (partiesChanged)
        events_.RaiseInvoke(7, {Variant(callId), Variant(partiesCount), Variant(partyNames), Variant(partyNumbers), Variant(callType),
                                Variant(ReportedOperations(e))});
    else if (operationsChanged)
        events_.RaiseInvoke(8, {Variant(callId), Variant(ReportedOperations(e))});
}

void CCallCenterPhoneSessionCS::ReportCallOperations(std::int32_t callId, std::int32_t operations)
{
    std::lock_guard g(lock_);
    auto it = calls_.find(callId);
    if (it == calls_.end()) return;
    CallEntry& e = it->second;
    const bool changed = e.operations != operations;
    e.operations = operations;
    // An unpublished call has its new mask stored silently, like the other reports' values.
    if (changed && e.published) events_.RaiseInvoke(8, {Variant(callId), Variant(ReportedOperations(e))});
}

// The substring covers every headset kind: "GarnitureAAEx" gives headset, "PhoneEmulator" handset.
std::int32_t CCallCenterPhoneSessionCS::PhoneType() const
{
    return record_.type.find(u"Garniture") != std::u16string::npos ? PhoneSessionType_Headset : PhoneSessionType_Handset;
}

void CCallCenterPhoneSessionCS::RaiseInit()
{
    std::lock_guard g(lock_);
    std::vector<PublishedCallRecord> records;
    // Unpublished calls go in too; their records carry published as false.
    for (const auto& [id, e] : calls_) records.push_back(RecordOf(id, e));
    const double now = DeskLocalNow();
    const std::u16string xml = WritePublishedCalls(records, now);
    // Times are in days of 86400 seconds: a difference of 0.001 days is 86.4 seconds and is
    // reported as 86.
    const auto seconds = static_cast<std::int32_t>(std::trunc((now - record_.startTime) * 86400.0));
    events_.RaiseInvoke(1, {Variant(Bstr(record_.id)), Variant(seconds), Variant(Bstr(record_.type)), Variant(Bstr(record_.address)),
                            Variant(PhoneType()), Variant(phoneState_), Variant(Bstr(xml))});
}

bool CCallCenterPhoneSessionCS::GetRequestByCallID(std::int32_t callId, ComPtr<IACDCustomerSession>& request)
{
    std::lock_guard g(lock_);
    auto it = calls_.find(callId);
    if (it == calls_.end()) return false;
    request = it->second.request;
    return true;
}

bool CCallCenterPhoneSessionCS::GetDistribution(std::int32_t callId, ComPtr<CCallDistribution>& distribution)
{
    std::lock_guard g(lock_);
    auto it = calls_.find(callId);
    if (it == calls_.end()) return false;
    // A counted pointer, so the caller can use the object after the lock is released, even if the
    // call is erased meanwhile.
    distribution = it->second.distribution;
    return true;
}

HRESULT CCallCenterPhoneSessionCS::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return ComBoundary([&] { *ppEnum = NewConnectionPointsEnum({&events_}).Detach(); });
}

HRESULT CCallCenterPhoneSessionCS::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID_DCallCenterPhoneSessionCSEvents) return CONNECT_E_NOCONNECTION;
    // The caller receives its own reference, as COM requires, and has to release it.
    events_.AddRef();
    *ppCP = &events_;
    return S_OK;
}

HRESULT CCallCenterPhoneSessionCS::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IID_ICallCenterPhoneSessionCS ? S_OK : S_FALSE;
}

} // namespace KELvo::Acd::Desk
