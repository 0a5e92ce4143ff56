/*
 * Gives one user's desktop control of his distributor agent: properties, status, queues and phone
 * sessions. The constructor looks the agent up by login name and hooks new event subscriptions to
 * the tracker, which sends the opening snapshot and all later events. Changes go straight to the
 * distributor, and their effects come back through the tracker's notifications. A queued job finds
 * the user's workstation in the meantime, and OpenPhoneSession waits a limited time for it when
 * the caller names none. Status changes run under lock_, which is taken before the tracker's lock.
 */
#include "Components/Acd/AgentDesk/CallCenterAgent.h"

#include "Components/Acd/AgentDesk/AgentTracker.h"
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/LocatorLookups.h"
#include "Components/Acd/AgentDesk/SupervisionSettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>
#include <cwctype>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// Maps one UTF-16 unit at a time, so the length never changes. Used for comparing names, not for
// display.
std::u16string Lower(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Properties through which an agent could raise his own rights or read another's.
bool IsGuardedAgentProperty(std::u16string_view name)
{
    // Lowered first, so that "PIN" and "Pin" are caught as well as "pin".
    const std::u16string lower = Lower(name);
    return lower == u"issupervisor" || lower == u"pin" || lower == u"agent_buttons";
}

bool CallerIsSupervisorOrAdministrator()
{
    // Both roles are tested against the same token, and either one is enough.
    const auto* token = Security::CurrentPeerToken();
    return KELvo::Security::IsCallerInRole(std::u16string_view(kSupervisorsRole), token) ||
           KELvo::Security::IsCallerInRole(KELvo::Security::KELVO_ROLE_ADMINS, token);
}

// Wraps a plain function as a task for the queue. Whatever the function captures lives as long as
// the job does.
class CFindWorkstationJob final : public CTask {
public:
    explicit CFindWorkstationJob(std::function<void()> run) : run_(std::move(run)) {}
    void Run() override { run_(); }

private:
    std::function<void()> run_;
};

} // namespace

CCallCenterAgentCS::CCallCenterAgentCS(ComPtr<IACDConnection> connection, ComPtr<IKelvoConnectionMonitor> monitor,
                                       std::u16string userName, ComPtr<CCallCenterAgentTracker> tracker)
    : connection_(std::move(connection)), monitor_(std::move(monitor)), userName_(std::move(userName))
{
    Variant value, converted;
    CheckComResult(connection_->get_Property(Bstr(u"AgentLostConnection"), &value));
    CheckComResult(ChangeType(converted, value, VT_I4));
    // Any number other than 0 turns the feature on. It takes effect only together with
    // ChangeStatusOnDisconnect.
    lostConnectionEnabled_ = converted.I4() != 0;
    supervisorStatuses_ = ReadSupervisorStatuses(connection_.Get());
    CheckComResult(connection_->GetAgentByLoginName(Bstr(userName_), agent_.Put()));
    // The lookup can succeed and still give no agent. Raising here lets the methods use agent_
    // without testing it.
    if (!agent_) ThrowComError(E_FAIL);
    tracker_ = std::move(tracker);
    // Runs for each new subscription with its cookie, so the snapshot reaches that subscription
    // alone. The hook holds a plain this: events_ is a member, and a counted reference would keep
    // the object alive for good.
    events_.SetAdviseHook([this](DWORD cookie) {
        if (tracker_) tracker_->AddClient(this, cookie);
    });
}

// Leaves the tracker first, so that it no longer lists an object being destroyed. An exception
// must not escape a destructor, hence the catch around the status change.
CCallCenterAgentCS::~CCallCenterAgentCS()
{
    if (tracker_) tracker_->RemoveClient(this);
    if (lostConnectionEnabled_ && changeStatusOnDisconnect_) {
        try {
            SetLostConnectionState();
        } catch (const ComError&) {
            // The desktop is gone; nothing is left to tell.
        }
    }
    events_.UnadviseAll();
}

void CCallCenterAgentCS::StartWorkstationSearch()
{
    // The job's copy of this reference keeps the object alive while the search is queued or
    // running, even if the desktop has already let go.
    ComPtr<CCallCenterAgentCS> self(this);
    try {
        QueueJob(new CFindWorkstationJob([self] {
            try {
                self->FindWorkstation();
            } catch (const ComError&) {
                // No connection of the user: OpenPhoneSession gives up waiting.
            }
        }));
    } catch (const ComError&) {
    }
}

void CCallCenterAgentCS::SetLostConnectionState()
{
    Security::CServerScope asServer;
    std::int32_t state = 0;
    // Without a configured state the agent keeps the one he has. The result of put_State is not
    // looked at, as no caller is left to receive it.
    if (LostConnectionState(connection_.Get(), state)) agent_->put_State(state);
}

// Picks the user's connection from the monitor's list and publishes its workstation name and
// address. When no connection can be settled on it raises, and workstationKnown_ stays unset.
void CCallCenterAgentCS::FindWorkstation()
{
    if (!monitor_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - pThisConnectionInfo"));
    ComPtr<IKelvoConnectionInfoCollection> connections;
    CheckComResult(monitor_->get_Connections(connections.Put()));
    std::int32_t count = 0;
    CheckComResult(connections->get_Count(&count));
    const std::u16string user = Lower(userName_);
    std::vector<ComPtr<IKelvoConnectionInfo>> candidates;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKelvoConnectionInfo> info;
        // One unreadable connection is skipped and does not end the search.
        if (FAILED(connections->Item(i, info.Put())) || !info) continue;
        Bstr login;
        if (SUCCEEDED(info->get_LoginName(&login)) && Lower(login.View()) == user) candidates.push_back(info);
    }
    ComPtr<IKelvoConnectionInfo> mine;
    // A single connection under this login is taken without looking at its objects. With two, say
    // the same user at two desks, only the one whose object list contains this very agent object
    // counts.
    if (candidates.size() == 1) {
        mine = candidates.front();
    } else {
        ComPtr<IUnknown> self;
        // COM gives the same IUnknown pointer for an object each time, so only these pointers can
        // be compared for identity.
        QueryInterface(IID_IUnknown, self.PutVoid());
        for (const auto& info : candidates) {
            ComPtr<IKelvoObjectCollection> objects;
            std::int32_t n = 0;
            if (FAILED(info->get_Objects(objects.Put())) || !objects || FAILED(objects->get_Count(&n))) continue;
            for (std::int32_t i = 0; i < n && !mine; ++i) {
                ComPtr<IUnknown> object, identity;
                if (SUCCEEDED(objects->Item(i, object.Put())) && object &&
                    SUCCEEDED(object->QueryInterface(IID_IUnknown, identity.PutVoid())) && identity.Get() == self.Get())
                    mine = info;
            }
            if (mine) break;
        }
    }
    if (!mine) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - pThisConnectionInfo"));
    Bstr name, address;
    CheckComResult(mine->get_WorkstationName(&name));
    CheckComResult(mine->get_WorkstationAddress(&address));
    {
        std::lock_guard g(workstationLock_);
        workstationName_ = std::u16string(name.View());
        workstationAddress_ = std::u16string(address.View());
    }
    // Set only after both strings are stored, so a waiter that wakes up finds them filled in.
    workstationKnown_.Set();
}

// Call with lock_ held. The test is on the state the agent is in now, not the one asked for: with
// supervisor statuses 5 and 7 and a current state of 7, the call raises kErrSupervisorStatus.
// Without a tracker there is no state to test.
void CCallCenterAgentCS::CheckNotSupervisorStatus()
{
    if (!tracker_) return;
    const std::int32_t state = tracker_->State();
    if (std::find(supervisorStatuses_.begin(), supervisorStatuses_.end(), state) != supervisorStatuses_.end())
        ThrowComError(kErrSupervisorStatus);
}

HRESULT CCallCenterAgentCS::get_Property(const Bstr& Name, Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(agent_->get_Property(Name, pValue));
    });
}

HRESULT CCallCenterAgentCS::put_Property(const Bstr& Name, const Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] {
        // The role test comes before the CServerScope, so that it concerns the caller. Names that
        // are not guarded skip it.
        if (IsGuardedAgentProperty(Name.View()) && !CallerIsSupervisorOrAdministrator()) ThrowComError(E_ACCESSDENIED);
        Security::CServerScope asServer;
        CheckComResult(agent_->put_Property(Name, pValue));
    });
}

HRESULT CCallCenterAgentCS::SetStatus(std::int32_t agent_status)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        // Covers both the test and the change, so two status calls on this object cannot run
        // between each other's steps. The tracker's state follows only when the distributor
        // reports it through OnStateChanged.
        std::lock_guard g(lock_);
        CheckNotSupervisorStatus();
        CheckComResult(agent_->put_State(agent_status));
    });
}

HRESULT CCallCenterAgentCS::SetTemporaryState(std::int32_t temp_state, std::int32_t timeout, std::int32_t resulting_state)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        // The same lock and test as in SetStatus, so a temporary state is no way around a
        // supervisor status.
        std::lock_guard g(lock_);
        CheckNotSupervisorStatus();
        // The distributor reads (temporary state, state after it, seconds).
        CheckComResult(agent_->SetTemporaryState(temp_state, timeout, resulting_state));
    });
}

// Opens an administrator session for this one call and releases it at the end. An unknown queue
// fails before that. The tracker's queue set changes only when OnQueueAdded arrives.
HRESULT CCallCenterAgentCS::AddToQueue(const Bstr& queue_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue;
        CheckComResult(connection_->GetQueueByID(queue_id, queue.Put()));
        ComPtr<IACDAdministratorSession> administrator;
        CheckComResult(connection_->OpenAdministratorSession(administrator.Put()));
        Bstr login;
        CheckComResult(agent_->get_LoginName(&login));
        ComPtr<IACDAgent> added;
        CheckComResult(administrator->AddAgent(queue.Get(), login, added.Put()));
    });
}

// Mirrors AddToQueue, but the administrator takes the agent object here and not his login name.
HRESULT CCallCenterAgentCS::RemoveFromQueue(const Bstr& queue_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue;
        CheckComResult(connection_->GetQueueByID(queue_id, queue.Put()));
        ComPtr<IACDAdministratorSession> administrator;
        CheckComResult(connection_->OpenAdministratorSession(administrator.Put()));
        CheckComResult(administrator->RemoveAgent(queue.Get(), agent_.Get()));
    });
}

// Settles workstation, session type and address in that order, since the default type reads its
// settings from the workstation. It does not take lock_, so the wait cannot hold up a status
// change.
HRESULT CCallCenterAgentCS::OpenPhoneSession(const Bstr& phone, PHONE_SESSION_TYPE session_type, const Bstr& workstation_name)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        std::u16string workstation(workstation_name.View());
        std::u16string workstationAddress;
        // A name given by the caller is used as it is and skips the wait.
        if (workstation.empty()) {
            // Bounded: a desktop whose connection is never found goes on without it.
            if (workstationKnown_.Wait(kWorkstationWaitMs)) {
                std::lock_guard g(workstationLock_);
                workstation = workstationName_;
                workstationAddress = workstationAddress_;
            }
            // The address stands in only when the connection has no workstation name.
            if (workstation.empty()) workstation = workstationAddress;
        }
        // Chooses between the two forms of a type: Handset with phone 1234 gives PhoneEx and
        // address 1234, and without a phone it gives Phone and the address is found further down.
        const bool hasPhone = !phone.View().empty();
        std::u16string type;
        std::u16string address(phone.View());
        switch (session_type) {
        case PhoneSessionType_Headset:
            type = hasPhone ? u"GarnitureEx" : u"Garniture";
            break;
        case PhoneSessionType_Handset:
            type = hasPhone ? u"PhoneEx" : u"Phone";
            break;
        case PhoneSessionType_Headset_AutoAnswer:
            type = hasPhone ? u"GarnitureAAEx" : u"GarnitureAA";
            break;
        case PhoneSessionType_Default: {
            if (workstation.empty() && workstationAddress.empty())
                ThrowComErrorDescription(kErrNoWorkstation, std::string_view("Assertion failed - bstrWorkstation.Length() || "
                                                                             "workstationAddress.Length()"));
            ComPtr<IACDWorkstation> station;
            CheckComResult(connection_->GetWorkstationByName(Bstr(workstation), station.Put()));
            Variant value;
            CheckComResult(station->get_Property(Bstr(u"DefaultPhoneSessionType"), &value));
            // A workstation without a configured type counts as a plain phone.
            if (value.IsEmpty()) {
                type = u"Phone";
            } else {
                Variant text;
                CheckComResult(ChangeType(text, value, VT_BSTR));
                type = std::u16string(text.Str().View());
            }
            // A number given by the caller wins over the workstation's default address.
            if (!hasPhone) {
                CheckComResult(station->get_Property(Bstr(u"DefaultPhoneSessionAddress"), &value));
                if (!value.IsEmpty()) {
                    Variant text;
                    CheckComResult(ChangeType(text, value, VT_BSTR));
                    address = std::u16string(text.Str().View());
                }
            }
            break;
        }
        // Another value leaves the type empty, and the call goes on with it.
        default:
            break;
        }
        // The last choice, after the caller's phone and, for the default type, the workstation's
        // address.
        if (address.empty()) address = DialableAddressOf(userName_);
        ComPtr<IACDSessionCreationParameters> parameters;
        CheckComResult(connection_->CreateSessionParameters(Bstr(), Bstr(type), Bstr(address), VARIANT_FALSE,
                                                            parameters.Put()));
        ComPtr<IACDAgentSession> session;
        // The session is not returned to the caller. The desktop gets its phone session object
        // through the tracker, when OnSessionCreated raises event 3.
        CheckComResult(agent_->OpenAgentSessionEx(parameters.Get(), Bstr(workstation), session.Put()));
    });
}

HRESULT CCallCenterAgentCS::ChangeStatusOnDisconnect(VARIANT_BOOL changeOnDisconnect)
{
    // Only remembered here and read in the destructor, so the last value set before the object
    // goes away decides.
    changeStatusOnDisconnect_ = changeOnDisconnect != VARIANT_FALSE;
    return S_OK;
}

HRESULT CCallCenterAgentCS::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return ComBoundary([&] { *ppEnum = NewConnectionPointsEnum({&events_}).Detach(); });
}

HRESULT CCallCenterAgentCS::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID_DCallCenterAgentCSEvents) return CONNECT_E_NOCONNECTION;
    // The pointer handed out must carry its own reference, which the caller releases.
    events_.AddRef();
    *ppCP = &events_;
    return S_OK;
}

HRESULT CCallCenterAgentCS::InterfaceSupportsErrorInfo(const IID& riid)
{
    // S_FALSE is the regular answer for an interface without error info, not a failure.
    return riid == IID_ICallCenterAgentCS ? S_OK : S_FALSE;
}

} // namespace KELvo::Acd::Desk
