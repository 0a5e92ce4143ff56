/*
 * Runs one agent's session from Create to its end: a record copied from the database layer, a
 * current state, and the requests the agent is handling, kept as parties by request key. Changes
 * of state pass through put_State, which feeds history, subscribers and the stored end time. Work
 * arrives either by a client's call through Handoff or by Pull when the agent's state allows it,
 * and both make a CACDDistribution under holds on distribution gates. The lock guards the record
 * and the parties and is taken again by nested calls. Closing, or the last release, ends the
 * session and unregisters it from its agent.
 */
#include "Components/Acd/QueueEngine/AgentSession.h"

#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/Distribution.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/LastReference.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Acd {

namespace {
using Platform::Bstr;
using Platform::HRESULT;
using Platform::IUnknown;

constexpr Platform::VARIANT_BOOL AsBool(bool value) { return value ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; }

// Shared by every agent session of the process; the first cookie is 1.
std::atomic<std::int32_t> g_agentActionCookie{0};

// Waits until the gate has no reservation pending, looking again at least every `stepMs`.
void WaitForReservations(CDistributionGate& gate, std::uint32_t stepMs)
{
    // The count is read again after each wait, so a wait that merely times out changes nothing.
    // The step only bounds how long a missed wake-up can delay the next look.
    while (gate.ReservationCount() > 0) {
        CDistributionGateWaiter waiter(gate);
        waiter.Wait(stepMs, ModuleClock());
    }
}
} // namespace

// All five points are given the session's own lock. The hooks below replay what a late subscriber
// would otherwise have missed, since an ordinary Raise reaches only those subscribed by then.
CACDAgentSession::CACDAgentSession()
    : sessionPoint_(this, IID_IACDSessionNotification, NotifyPolicy(), &lock_),
      handlerPoint_(this, IID_IACDSessionHandlerNotification, NotifyPolicy(), &lock_),
      requestsPoint_(this, IID_IACDAgentSessionNotification, NotifyPolicy(), &lock_),
      desktopPoint_(this, IID_IACDAgentSessionNotification2, NotifyPolicy(), &lock_),
      propertiesPoint_(this, IID_IACDPropertiesNotification, NotifyPolicy(), &lock_)
{
    // What each new subscriber gets at once, under the lock (a session has no parties yet).
    sessionPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        // Read now and captured by value, so the notice carries the state at the time of
        // subscribing even if the session has moved on when it is delivered.
        const std::int32_t state = state_.load();
        sessionPoint_.RaiseTo(cookie, [state](IUnknown* sink) {
            return static_cast<IACDSessionNotification*>(sink)->OnStateChanged(state);
        });
    });
    handlerPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        // A subscriber to an open session gets nothing here; one that comes after the end still
        // learns of it, because put_State raises OnSessionEnded only once.
        if (IsEnded())
            handlerPoint_.RaiseTo(cookie, [](IUnknown* sink) {
                return static_cast<IACDSessionHandlerNotification*>(sink)->OnSessionEnded();
            });
    });
    desktopPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        if (IsEnded()) {
            // Copied out of the members, since a repeated CloseWithReason overwrites both while a
            // notice may still be under way.
            const std::int32_t reason = closeReason_;
            const Bstr text = closeText_;
            desktopPoint_.RaiseTo(cookie, [reason, text](IUnknown* sink) {
                return static_cast<IACDAgentSessionNotification2*>(sink)->OnSessionEnded(reason, text);
            });
        } else {
            // Every subscriber hears the state again, the earlier ones included.
            FireStateWithAvailability(desktopPoint_);
        }
    });
    // Only the new subscriber, named by its cookie, gets the full set of properties; the earlier
    // ones are not told again.
    propertiesPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        PostPropertiesChanged(propertiesPoint_, cookie, AllPropertiesForSubscriber(*this));
    });
}

CACDAgentSession::~CACDAgentSession() = default;

// Two counts run side by side: references_ decides when OnLastRelease runs, the base count decides
// when the object is destroyed. Both must move together, or the session would end too early or not
// at all.
Platform::ULONG CACDAgentSession::AddRef()
{
    references_.fetch_add(1);
    return ComObject::AddRef();
}

Platform::ULONG CACDAgentSession::Release()
{
    // The hook runs with the object whole: the object's own count still holds the
    // reference being released until the hook is over.
    ReleaseWithLastReferenceHook(references_, [this] { OnLastRelease(); });
    return ComObject::Release();
}

// Ends a session that its clients simply dropped without Close. After an explicit close it runs as
// well, and then only unregisters again, so the agent must accept a session it has already
// forgotten.
void CACDAgentSession::OnLastRelease()
{
    // A client, or a notice still queued to one, may let the session go after the engine:
    // its directory and the states it would end in are gone then.
    const CDirectoryLife::Hold life(generation_);
    if (!life.Alive()) return;
    // Until Create has set this flag, dropping the last reference ends nothing. A Create that
    // throws half way thus releases its object without touching an agent or a state not yet in
    // place.
    if (initialized_.load()) EndSession();
}

// The order matters: the record, the statistics, the directory and the agent must be set before
// put_State, which reads the directory's states and posts history through the agent. The caller
// registers the session with the agent afterwards.
Platform::ComPtr<CACDAgentSession> CACDAgentSession::Create(CACDAgent& agent, CAgentDirectory& directory,
                                                            const CAgentSessionRecord& record, bool restored)
{
    auto session = Make();
    session->record_ = record;
    session->statistics_.emplace(StatisticsSourceKind::AgentSession, Platform::Utf8ToUtf16(record.sessionId),
                                 Platform::Utf8ToUtf16(record.sessionType));
    session->directory_ = &directory;
    session->generation_ = directory.generation;
    session->agent_ = Platform::ComPtr<CACDAgent>(&agent);
    WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) {
        monitor.CreateCounters(*session->statistics_);
        // The session's events reach its agent's counters and the global ones.
        CRuntimeStatisticsMonitor::AttachNewRecord(*session->statistics_, {&agent.Statistics(), &monitor.Global()});
    });
    // An empty name leaves workstation_ null, and get_Workstation then fails instead of returning
    // an empty result.
    if (!record.workstationName.empty()) {
        const std::u16string name = Platform::Utf8ToUtf16(record.workstationName);
        // The registry is asked first, so the database row is read only for a workstation not yet
        // known. FindOrCreate then looks again, because another thread may have registered the
        // same name during the read, and both sessions must share one object.
        if (!directory.workstations || !directory.workstations->Find(name.c_str(), &session->workstation_)) {
            const Platform::Db::Row row = session->db_->GetWorkstation(record.workstationName);
            if (directory.workstations)
                directory.workstations->FindOrCreate(name.c_str(), [&] { return CACDWorkstation::Create(row); },
                                                     &session->workstation_);
            else
                session->workstation_ = CACDWorkstation::Create(row);
        }
    }
    IACDSession* itf = static_cast<IACDAgentSession*>(session.Get());
    CheckComResult(itf->put_State(restored ? directory.sessionRestored : directory.sessionUnknown));
    // Set only after the first state is in place. From here on the last release ends the session.
    session->initialized_ = true;
    if (restored) CheckComResult(session->FinishInitialization());
    return session;
}

std::u16string CACDAgentSession::RegistryKey() const
{
    return Platform::Utf8ToUtf16(record_.sessionId);
}

// Reaches every subscriber of the point, not one cookie. State and availability are sampled
// together here and travel by value, so a notice delivered late still shows the pair as it was.
void CACDAgentSession::FireStateWithAvailability(CDeliveryConnectionPoint& point)
{
    const std::int32_t state = state_.load();
    const Platform::VARIANT_BOOL available = AsBool(gate_.IsFree());
    point.Raise([state, available](IUnknown* sink) {
        return static_cast<IACDAgentSessionNotification2*>(sink)->OnStateChanged(state, available);
    });
}

void CACDAgentSession::AvailabilityChanged(bool available)
{
    std::lock_guard lock(lock_);
    // Availability changes after the end are dropped without a notice, since neither the agent nor
    // the subscribers have any use for an ended session's gate.
    if (IsEnded()) return;
    agent_->SessionAvailabilityChanged(*this, available);
    FireStateWithAvailability(desktopPoint_);
}

// The copy lets a caller read several fields that belong together without holding the session's
// lock.
CAgentSessionRecord CACDAgentSession::RecordCopy()
{
    std::lock_guard lock(lock_);
    return record_;
}

// Reads the atomic state without the lock, so Pull can test it in its loop. The ended state is a
// number taken from the directory, not a constant, which is why directory_ must be set before the
// first call.
bool CACDAgentSession::IsEnded() const
{
    return state_.load() == directory_->sessionEnded;
}

HRESULT CACDAgentSession::get_StartTime(Platform::DATE* time)
{
    if (!time) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *time = record_.sessionStart;
    return Platform::S_OK;
}

// put_State fills this date when the session enters the ended state, and a value other than 0 is
// also the mark by which it refuses later changes.
HRESULT CACDAgentSession::get_EndTime(Platform::DATE* time)
{
    if (!time) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *time = record_.sessionEnd;
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_SessionID(Bstr* id)
{
    if (!id) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *id = Bstr::FromUtf8(record_.sessionId);
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_Type(Bstr* type)
{
    if (!type) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *type = Bstr::FromUtf8(record_.sessionType);
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_Property(const Bstr& name, Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        if (!value) ThrowComError(Platform::E_POINTER);
        std::lock_guard lock(lock_);
        *value = record_.GetProperty(name.View());
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::put_Property(const Bstr& name, const Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        // The change goes into the run-time map and the persistent one is passed as null;
        // SaveProperty does the reverse. That choice of argument is the whole difference between
        // the two methods.
        const PropertyMap change = OnePropertyChange(name, value);
        SetObjectProperties(nullptr, &change, static_cast<IACDAgentSession*>(this));
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::SaveProperty(const Bstr& name, const Platform::Variant& value)
{
    return Platform::ComBoundary([&] {
        const PropertyMap change = OnePropertyChange(name, &value);
        SetObjectProperties(&change, nullptr, static_cast<IACDAgentSession*>(this));
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::Close()
{
    return CloseWithReason(0, Bstr());
}

HRESULT CACDAgentSession::CloseWithReason(std::int32_t reason, const Bstr& text)
{
    return Platform::ComBoundary([&] {
        {
            std::lock_guard lock(lock_);
            // The check and the change of state below share one hold of the lock, so no party can
            // slip in between. On refusal nothing has changed yet: reason, state and registration
            // stay as they were.
            if (!parties_.empty()) ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_CannotLogoffWhileThereAreDistributedItems));
            // Reason and text must be stored before put_State, which copies them into
            // OnSessionEnded for the desktop subscribers.
            closeReason_ = reason;
            closeText_ = text;
            // An ended session is closed all the same.
            static_cast<IACDAgentSession*>(this)->put_State(directory_->sessionEnded);
        }
        // Clears the restorable flag in the database and the record. The result is ignored, so a
        // failure here does not keep the session from being unregistered.
        put_IsRestorable(Platform::VARIANT_FALSE);
        EndSession();
        return Platform::S_OK;
    });
}

void CACDAgentSession::EndSession()
{
    // After CloseWithReason the state is already the ended one and only the unregistering is left.
    // On the path from the last release this line makes the change of state.
    if (!IsEnded()) static_cast<IACDAgentSession*>(this)->put_State(directory_->sessionEnded);
    agent_->UnregisterSession(*this);
}

HRESULT CACDAgentSession::get_State(std::int32_t* state)
{
    if (!state) return Platform::E_INVALIDARG;
    *state = state_.load();
    return Platform::S_OK;
}

HRESULT CACDAgentSession::put_State(std::int32_t state)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        // Once the end date is set no state is accepted, not even the ended one again: the caller
        // gets an error then, whereas repeating the state of an open session gives S_FALSE.
        if (record_.sessionEnd != 0.0) ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession));
        // The exchange stores the new state and returns the old one in one step. When they are
        // equal, the method stops before the date, the history and the notices, so the duration
        // keeps counting from the real change.
        if (state_.exchange(state) == state) return Platform::S_FALSE;
        // Taken once and used for the last state date, the history row and the end date, so the
        // three agree exactly.
        const Platform::DATE now = GetLocalDateTime();
        lastStateDate_ = now;
        // The steady counter is stamped beside the local date; get_LastStateDuration measures from
        // this one, as local time can jump.
        lastStateStamp_ = ModulePerformanceCounter();
        agent_->PostHistory(state, record_.sessionNumber, now, &record_);
        sessionPoint_.Raise([state](IUnknown* sink) { return static_cast<IACDSessionNotification*>(sink)->OnStateChanged(state); });
        // General subscribers have already heard OnStateChanged at this point. Handlers and
        // desktop clients now get the separate end notice, the latter with the reason.
        if (state == directory_->sessionEnded) {
            handlerPoint_.Raise([](IUnknown* sink) { return static_cast<IACDSessionHandlerNotification*>(sink)->OnSessionEnded(); });
            const std::int32_t reason = closeReason_;
            const Bstr text = closeText_;
            desktopPoint_.Raise([reason, text](IUnknown* sink) {
                return static_cast<IACDAgentSessionNotification2*>(sink)->OnSessionEnded(reason, text);
            });
            // From this assignment on, put_State refuses further changes. The matching database
            // update is only posted as an operation, so the caller does not wait for it.
            record_.sessionEnd = now;
            db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CCloseSessionOperation(record_.sessionNumber, 1, now)));
        }
        FireStateWithAvailability(desktopPoint_);
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::SetSessionState(std::int32_t state)
{
    return static_cast<IACDAgentSession*>(this)->put_State(state);
}

HRESULT CACDAgentSession::get_LastStateDate(Platform::DATE* date)
{
    if (!date) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *date = lastStateDate_;
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_LastStateDuration(std::int32_t* seconds)
{
    // Integer division drops the fraction: a counter difference of 2.9 times kPerformanceFrequency
    // gives 2 seconds. No lock is needed, because the stamp is read in one atomic load.
    if (!seconds) return Platform::E_INVALIDARG;
    *seconds = static_cast<std::int32_t>((ModulePerformanceCounter() - lastStateStamp_.load()) / kPerformanceFrequency);
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_IsAvailableForDistribution(Platform::VARIANT_BOOL* available)
{
    if (!available) return Platform::E_INVALIDARG;
    *available = AsBool(gate_.IsFree());
    return Platform::S_OK;
}

HRESULT CACDAgentSession::SetAvailableForDistribution(Platform::VARIANT_BOOL available)
{
    // Any value other than 0 counts as true, so a caller passing 1 instead of VARIANT_TRUE, which
    // is -1, is understood as well.
    return gate_.SetAvailable(available != 0) ? Platform::S_FALSE : Platform::S_OK;
}

HRESULT CACDAgentSession::get_Address(Bstr* address)
{
    if (!address) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *address = Bstr::FromUtf8(record_.address);
    return Platform::S_OK;
}

HRESULT CACDAgentSession::put_Address(const Bstr& address)
{
    return Platform::ComBoundary([&] {
        {
            std::lock_guard lock(lock_);
            // The limit counts UTF-16 units before the conversion, not stored bytes: an umlaut
            // counts as 1 here although it takes 2 bytes in UTF-8.
            if (!address.IsNull() && address.View().size() > kMaxSessionAddressLength) {
                const MessageInsert field[] = {MessageInsert("Address")};
                ThrowComErrorMessageV(static_cast<HRESULT>(ACD_E_FieldIsTooLong), field);
            }
            const std::string text = address.Utf8();
            // Only a repeated, non-empty address is skipped. A null address, or any address while
            // the stored one is empty, is saved and announced even if nothing differs.
            if (!address.IsNull() && !record_.address.empty() && record_.address == text) return Platform::S_OK;
            // The database comes first: if it throws, the record keeps the old address and no
            // subscriber hears of a new one.
            db_->SetAgentSessionAddress(record_.persisted, record_.sessionNumber, text);
            record_.address = text;
            desktopPoint_.Raise([address](IUnknown* sink) {
                return static_cast<IACDAgentSessionNotification2*>(sink)->OnAgentSessionAddressChanged(address);
            });
        }
        // The agent is told after the session's lock is left, and only when the address was really
        // stored.
        agent_->SessionAddressChanged(*this, address);
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::SetAddress(const Bstr& address)
{
    return static_cast<IACDAgentSession*>(this)->put_Address(address);
}

HRESULT CACDAgentSession::get_IsRestorable(Platform::VARIANT_BOOL* restorable)
{
    if (!restorable) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *restorable = AsBool(record_.restorable);
    return Platform::S_OK;
}

HRESULT CACDAgentSession::put_IsRestorable(Platform::VARIANT_BOOL restorable)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        const bool flag = restorable != 0;
        // An unchanged flag costs no database write, which matters because every close passes
        // through here, also for sessions that were never restorable.
        if (flag == record_.restorable) return Platform::S_OK;
        db_->SetAgentSessionRestorable(record_.persisted, record_.sessionNumber, flag);
        record_.restorable = flag;
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::SetPropertyValue(const Bstr& name, const Platform::Variant& value, Platform::VARIANT_BOOL save)
{
    return save ? SaveProperty(name, value) : put_Property(name, &value);
}

HRESULT CACDAgentSession::get_AgentInfo(IACDAgent** agent)
{
    if (!agent) return Platform::E_INVALIDARG;
    // The smart pointer takes a reference and Detach hands it to the caller, who must release it.
    Platform::ComPtr<IACDAgent> copy(static_cast<IACDAgent*>(agent_.Get()));
    *agent = copy.Detach();
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_Parties(IACDCustomerSessionCollection** parties)
{
    if (!parties) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        // The collection is a snapshot taken under the lock; parties added or removed later do not
        // show in it. It lists the requests behind the distributions, not the distributions
        // themselves.
        auto collection = CACDCustomerSessionCollection::Make();
        for (auto& [key, party] : parties_)
            collection->Append(static_cast<IACDCustomerSession*>(&party.distribution->Request()));
        *parties = Platform::ComPtr<IACDCustomerSessionCollection>(collection.Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::get_Workstation(IACDWorkstation** workstation)
{
    if (!workstation) return Platform::E_INVALIDARG;
    *workstation = nullptr;
    return Platform::ComBoundary([&] {
        if (!workstation_) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_pWorkstation"));
        Platform::ComPtr<IACDWorkstation> copy(static_cast<IACDWorkstation*>(workstation_.Get()));
        *workstation = copy.Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::get_Properties(IACDProperties** properties)
{
    if (!properties) return Platform::E_POINTER;
    *properties = nullptr;
    return Platform::ComBoundary([&] {
        // Each call makes a new view object that reads and writes through this session.
        // QueryInterface gives the caller its own reference before the local one goes.
        auto object = CSessionProperties::Make();
        object->Init(this, static_cast<IACDAgentSession*>(this));
        return object->QueryInterface(IID_IACDProperties, reinterpret_cast<void**>(properties));
    });
}

HRESULT CACDAgentSession::FinishInitialization()
{
    std::lock_guard lock(lock_);
    // Only those subscribed at this moment hear it. The advise hook replays the state to later
    // subscribers, but not this notice.
    sessionPoint_.Raise([](IUnknown* sink) { return static_cast<IACDSessionNotification*>(sink)->OnInitializationFinished(); });
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_RunTimeStatistics(Platform::Variant* values)
{
    if (!values) return Platform::E_INVALIDARG;
    return statistics_->List()->get_ValuesWithNames(values);
}

HRESULT CACDAgentSession::get_Statistics(IACDRuntimeStatistics** statistics) { return statistics_->Get(statistics); }

HRESULT CACDAgentSession::DoAction(const Bstr& action, const Platform::Variant& value, std::int32_t* cookie)
{
    if (!cookie) return Platform::E_INVALIDARG;
    // The increment is atomic, so two sessions acting at once get different cookies: if one gets
    // 1, the other gets 2. It is written out before the handlers are told, so the caller's
    // variable is already filled when a result comes back.
    const std::int32_t made = ++g_agentActionCookie;
    *cookie = made;
    std::lock_guard lock(lock_);
    Platform::Variant copy = value;
    handlerPoint_.Raise([made, action, copy](IUnknown* sink) {
        return static_cast<IACDSessionHandlerNotification*>(sink)->OnAction(made, action, copy);
    });
    return Platform::S_OK;
}

HRESULT CACDAgentSession::ReturnActionResult(const Bstr& action, const Platform::Variant& value, std::int32_t cookie)
{
    std::lock_guard lock(lock_);
    Platform::Variant copy = value;
    // The way back from DoAction: handlers answer here, and the result goes to all general
    // subscribers, who must pick out their own by the cookie. The cookie is passed on as given,
    // without a check that it was ever issued.
    sessionPoint_.Raise([cookie, action, copy](IUnknown* sink) {
        return static_cast<IACDSessionNotification*>(sink)->OnActionResult(cookie, action, copy);
    });
    return Platform::S_OK;
}

HRESULT CACDAgentSession::Distribute(const Bstr& requestId, IACDDistribution** distribution)
{
    return Handoff(requestId, false, distribution);
}

HRESULT CACDAgentSession::Take(const Bstr& requestId, IACDDistribution** distribution)
{
    return Handoff(requestId, true, distribution);
}

// Returns the party already held for the request, whatever `take` says, or makes one manual
// distribution for it. The check is made twice, cheaply before the gates and again after them. It
// must not be called with the session's lock held, because the wait inside needs that lock to
// become free.
HRESULT CACDAgentSession::Handoff(const Bstr& requestId, bool take, IACDDistribution** distribution)
{
    if (!distribution) return Platform::E_INVALIDARG;
    *distribution = nullptr;
    return Platform::ComBoundary([&] {
        if (requestId.View().empty())
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Assertion failed - sID.GetBSTR().Length()"));
        const std::u16string key(requestId.View());
        // A party whose distribution is finishing is not handed out: its Finish, under way on
        // another thread, removes it, and whoever takes the request now gets a distribution
        // of its own, not one already gone.
        auto existing = [&]() -> bool {
            std::unique_lock lock(lock_);
            // RemoveParty erases the entry and wakes this wait, which ends when the entry is gone
            // or belongs to a distribution still running.
            partyRemoved_.wait(lock, [&] {
                auto party = parties_.find(key);
                return party == parties_.end() || !party->second.distribution->IsFinished();
            });
            auto found = parties_.find(key);
            if (found == parties_.end()) return false;
            Platform::ComPtr<IACDDistribution> copy(static_cast<IACDDistribution*>(found->second.distribution));
            *distribution = copy.Detach();
            return true;
        };
        if (existing()) return Platform::S_OK;
        Platform::ComPtr<CACDCustomerSession> request;
        // Only requests in the live registry can be handed out. The pointer filled here keeps the
        // request, and with it the gate, in place until the holds below are given back.
        if (!directory_->requests || !directory_->requests->live.Find(key.c_str(), &request))
            ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - pSessionObj"));
        // The agent session's hold first, then the request's, in every case.
        gate_.AcquireHold();
        // Releases the hold on every way out, exceptions included. Locals go in reverse order, so
        // the request's hold is returned before the session's own.
        struct Release {
            CDistributionGate& gate;
            ~Release() { gate.ReleaseHold(); }
        } releaseOwn{gate_};
        WaitForReservations(gate_, 100);
        request->Gate().AcquireHold();
        Release releaseRequest{request->Gate()};
        WaitForReservations(request->Gate(), 100);
        // Lets one thread at a time go from the second check to the new distribution. Without it,
        // two calls for the same request could both find no party and both make one.
        std::lock_guard handoff(handoffLock_);
        // Another call may have made the party while this one waited for the gates; its
        // distribution is then returned and the holds are released.
        if (existing()) return Platform::S_OK;
        Platform::ComPtr<CACDDistribution> made =
            CACDDistribution::Create(*request, *this, ACDDistributionKind_Manual, take);
        if (!made) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - *ppDistribution"));
        *distribution = static_cast<IACDDistribution*>(made.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::CancelConnection()
{
    std::lock_guard lock(lock_);
    // The lock is held for the whole loop, so that another thread's RemoveParty cannot erase an
    // entry while it is being visited.
    for (auto& [key, party] : parties_) party.distribution->BreakConnection();
    return Platform::S_OK;
}

void CACDAgentSession::AddParty(CACDDistribution& distribution)
{
    std::lock_guard lock(lock_);
    // Works together with CloseWithReason, which looks for parties and ends the session under the
    // same lock: a party is either there in time to block the close, or it is refused here.
    if (IsEnded())
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_State!=ACDAgentSessionState_Ended"));
    const std::u16string key = distribution.Request().RegistryKey();
    // The first distribution of a request keeps its place; a second one with the same key is
    // ignored without a notice. The 0 means not yet connected; 1 stands for connected and 2 for
    // disconnected again.
    if (!parties_.emplace(key, Party{&distribution, 0}).second) return;
    Platform::ComPtr<IACDCustomerSession> request(static_cast<IACDCustomerSession*>(&distribution.Request()));
    desktopPoint_.Raise([request](IUnknown* sink) {
        return static_cast<IACDAgentSessionNotification2*>(sink)->OnRequestAdded(request.Get());
    });
    requestsPoint_.Raise([request](IUnknown* sink) {
        return static_cast<IACDAgentSessionNotification*>(sink)->OnRequestAdded(request.Get());
    });
}

void CACDAgentSession::RemoveParty(CACDDistribution& distribution)
{
    std::lock_guard lock(lock_);
    const std::u16string key = distribution.Request().RegistryKey();
    auto found = parties_.find(key);
    // The distribution is compared as well as the key, so one that was never entered because the
    // request already had a party cannot remove the party of the other.
    const bool present = found != parties_.end() && found->second.distribution == &distribution;
    // Read before the entry is erased. A party at 2 has had its disconnect notice already and one
    // at 0 was never connected, so only a 1 calls for another.
    const bool connected = present && found->second.connection == 1;
    if (present) {
        parties_.erase(found);
        // Wakes Handoff calls waiting for a finishing distribution to leave the map.
        partyRemoved_.notify_all();
    }
    Platform::ComPtr<IACDCustomerSession> request(static_cast<IACDCustomerSession*>(&distribution.Request()));
    // Controls are withdrawn before the request itself is reported removed, and this happens even
    // for a distribution that has no entry here.
    for (auto& control : distribution.Controls())
        desktopPoint_.Raise([request, control](IUnknown* sink) {
            return static_cast<IACDAgentSessionNotification2*>(sink)->OnDistributionControlRemoved(request.Get(), control.Get());
        });
    if (!present) return;
    const Bstr id(key);
    if (connected)
        requestsPoint_.Raise([id](IUnknown* sink) { return static_cast<IACDAgentSessionNotification*>(sink)->OnRequestDisconnected(id); });
    desktopPoint_.Raise([request](IUnknown* sink) {
        return static_cast<IACDAgentSessionNotification2*>(sink)->OnRequestRemoved(request.Get());
    });
    requestsPoint_.Raise([id](IUnknown* sink) { return static_cast<IACDAgentSessionNotification*>(sink)->OnRequestRemoved(id); });
}

void CACDAgentSession::MarkPartyConnected(CACDDistribution& distribution)
{
    std::lock_guard lock(lock_);
    const std::u16string key = distribution.Request().RegistryKey();
    auto found = parties_.find(key);
    // Only the value 1 is turned away, so a party that was disconnected (2) can become connected
    // again and is announced again.
    if (found == parties_.end() || found->second.connection == 1) return;
    found->second.connection = 1;
    const Bstr id(key);
    requestsPoint_.Raise([id](IUnknown* sink) { return static_cast<IACDAgentSessionNotification*>(sink)->OnRequestConnected(id); });
}

void CACDAgentSession::MarkPartyDisconnected(CACDDistribution& distribution)
{
    std::lock_guard lock(lock_);
    const std::u16string key = distribution.Request().RegistryKey();
    auto found = parties_.find(key);
    // Acts only on a connected party, so a repeated call raises no second notice, and RemoveParty
    // finds 2 and stays silent about the connection too.
    if (found == parties_.end() || found->second.connection != 1) return;
    found->second.connection = 2;
    const Bstr id(key);
    requestsPoint_.Raise([id](IUnknown* sink) { return static_cast<IACDAgentSessionNotification*>(sink)->OnRequestDisconnected(id); });
}

// Nothing is stored here: the distribution keeps the list of its controls, which RemoveParty
// reads. The references captured below keep request and control alive until the notice has been
// delivered.
void CACDAgentSession::AddPartyControl(CACDCustomerSession& request, IUnknown* control)
{
    std::lock_guard lock(lock_);
    Platform::ComPtr<IACDCustomerSession> r(static_cast<IACDCustomerSession*>(&request));
    Platform::ComPtr<IUnknown> c(control);
    desktopPoint_.Raise([r, c](IUnknown* sink) {
        return static_cast<IACDAgentSessionNotification2*>(sink)->OnDistributionControlAdded(r.Get(), c.Get());
    });
}

void CACDAgentSession::RemovePartyControl(CACDCustomerSession& request, IUnknown* control)
{
    std::lock_guard lock(lock_);
    Platform::ComPtr<IACDCustomerSession> r(static_cast<IACDCustomerSession*>(&request));
    Platform::ComPtr<IUnknown> c(control);
    desktopPoint_.Raise([r, c](IUnknown* sink) {
        return static_cast<IACDAgentSessionNotification2*>(sink)->OnDistributionControlRemoved(r.Get(), c.Get());
    });
}

// A free session looks for new work. A busy one drops the distributions that need another agent
// state: with a new state of 5 and parties whose AgentAvailableStatus is 5 and 7, only the second
// is cancelled.
void CACDAgentSession::OnAgentStateChanged(std::int32_t state)
{
    if (gate_.IsFree()) {
        Pull();
        return;
    }
    std::vector<Platform::ComPtr<IACDDistribution>> broken;
    {
        std::lock_guard lock(lock_);
        for (auto& [key, party] : parties_)
            if (party.distribution->AgentAvailableStatus() != state)
                broken.emplace_back(static_cast<IACDDistribution*>(party.distribution));
    }
    // Cancelled from a copied list after the lock is left, since a cancel may change parties_
    // during the walk. The references in the list keep the distributions alive meanwhile.
    for (auto& distribution : broken) distribution->Cancel();
}

// Looks for one request to distribute automatically, over all queues open to the agent now. It
// repeats until a distribution is made, nothing is worth waiting for, the session's gate is held
// or the session has ended. It can block the calling thread while it waits.
void CACDAgentSession::Pull()
{
    // Keeps the session alive during the loop, even if the last client lets it go while this
    // thread waits.
    Platform::ComPtr<IUnknown> self(static_cast<IACDAgentSession*>(this));
    while (gate_.HoldCount() == 0 && !IsEnded()) {
        std::map<RequestKey, CQueueRequestList::Entry, RequestKeyLess> candidates;
        CQueueRequestList::Entry fallback;
        for (auto& queue : agent_->AvailableQueues()) {
            if (!queue->Limiter().HasRoom()) continue;
            CQueueRequestList::Entry entry;
            double priority = 0;
            // Three outcomes are told apart: a request ready now becomes a candidate; one reported
            // with a priority above 0 but not picked is remembered to wait for; anything else is
            // passed over.
            if (queue->Requests().PickNext(&entry, &priority)) {
                RequestKey key = entry.request->CurrentKey();
                // The priority this queue gives replaces the one in the request's key, so requests
                // from different queues are ordered by their queue's view. If two keys compare
                // equal, emplace keeps the first.
                key.priority = priority;
                candidates.emplace(key, entry);
            } else if (entry.request && priority > 0) {
                // The last such queue wins: if two queues each report one, the request of the
                // second is waited for.
                fallback = entry;
            }
        }
        if (candidates.empty()) {
            if (!fallback.request) return;
            CDistributionGateWaiter waiter(fallback.request->Gate());
            // Waits at most 1000 ms on that request's gate, then starts over with fresh queues and
            // candidates, since the agent's state or the queues may have changed.
            waiter.Wait(1000, ModuleClock());
            continue;
        }
        CQueueRequestList::Entry best = candidates.begin()->second;
        CDistributionGate& gate = best.request->Gate();
        // Another session may have taken the request since it was picked. The hold is counted
        // whatever the result, which is why the losing path below gives it back too before trying
        // again.
        if (gate.AcquireHold() == CDistributionGate::kFree) {
            auto& request = *static_cast<CACDCustomerSession*>(best.request);
            Platform::ComPtr<CACDDistribution> made = CACDDistribution::Create(request, *this, ACDDistributionKind_Automatic, true);
            ReleaseHoldThroughPool(best.reference.Get(), gate);
            // One distribution per pull is enough, and a hold on the session's own gate means that
            // someone else is giving it work. Otherwise the attempt came to nothing and the search
            // begins again.
            if (made || gate_.HoldCount() > 0) return;
            continue;
        }
        ReleaseHoldThroughPool(best.reference.Get(), gate);
    }
}

HRESULT CACDAgentSession::get_SessionNumber(std::int32_t* number)
{
    // This number, not the session ID, is what the address, restorable and closing updates pass to
    // the database.
    if (!number) return Platform::E_INVALIDARG;
    *number = record_.sessionNumber;
    return Platform::S_OK;
}

HRESULT CACDAgentSession::get_StatisticsAgentInfo(CallStats::ICallStatsAgentInfo** info)
{
    if (!info) return Platform::E_INVALIDARG;
    *info = nullptr;
    // The live agent is returned here, not a snapshot, so its values can change while the caller
    // holds it. The cast picks one of the agent's several interface bases for the QueryInterface
    // call.
    return static_cast<IACDAgent*>(agent_.Get())->QueryInterface(CallStats::IID_ICallStatsAgentInfo,
                                                                 reinterpret_cast<void**>(info));
}

HRESULT CACDAgentSession::get_AgentNumber(std::int32_t* number)
{
    if (!number) return Platform::E_INVALIDARG;
    return static_cast<CallStats::ICallStatsAgentInfo*>(agent_.Get())->get_AgentNumber(number);
}

HRESULT CACDAgentSession::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDAgentSession || riid == IID_IACDSession || riid == IID_IACDSessionManager ? Platform::S_OK
                                                                                                      : Platform::S_FALSE;
}

HRESULT CACDAgentSession::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum(
                      {&sessionPoint_, &handlerPoint_, &requestsPoint_, &desktopPoint_, &propertiesPoint_})
                      .Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDAgentSession::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    // The same points as in EnumConnectionPoints. A new point must be added to both lists, or
    // clients could find it but not enumerate it, or the reverse.
    return FindConnectionPointAmong({&sessionPoint_, &handlerPoint_, &requestsPoint_, &desktopPoint_, &propertiesPoint_},
                                    riid, point);
}

void CACDAgentSession::GetAll(PropertyMap& persistent, PropertyMap& runtime)
{
    std::lock_guard lock(lock_);
    record_.GetAll(persistent, runtime);
}

// A null map means no change of that kind. The lock covers both the saving and the notice, so
// subscribers hear of changes in the order in which they were made. The owner argument is not
// used.
void CACDAgentSession::SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, IUnknown*)
{
    std::lock_guard lock(lock_);
    KELvo::Acd::SetObjectProperties(record_, *db_, persistent, runtime,
                                    [&](const PropertyMap& changes) { FirePropertiesChanged(propertiesPoint_, changes); });
}

} // namespace KELvo::Acd
