/*
 * Carries out an administrator's changes to queues, agents, workstations and queue membership. A
 * public method checks its pointers, then runs its work inside ComBoundary, where the helpers
 * report failure by throwing. The work touches three shared places: the database rows, the engine
 * core's registries of live objects, and the broadcaster that tells supervisors about created and
 * deleted queues and agents. Objects may exist in the database without being registered, so the
 * deletions handle both cases. Personal queues are tied to their agent: their membership and
 * deletion are refused here except as part of deleting the agent.
 */
#include "Components/Acd/QueueEngine/AdministratorSession.h"

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/SupervisorSession.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Registry key of a name or id, copied out of the Bstr; the lookups take it as a terminated
// string.
std::u16string Key(const Bstr& text)
{
    return std::u16string(text.View());
}

} // namespace

HRESULT CACDAdministratorSession::CreateObject(Platform::REFIID riid, void** ppv)
{
    ComPtr<CACDAdministratorSession> session = Make();
    // The supervisor session is made before the object is handed out, so get_SupervisorSession has
    // one to return. A failure here throws instead of returning a code.
    CheckComResult(CACDSupervisorSession::CreateObject(IID_IACDSupervisorSession, session->supervisor_.PutVoid()));
    return session->QueryInterface(riid, ppv);
}

bool CACDAdministratorSession::IsPersonal(IACDQueue* queue)
{
    Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
    CheckComResult(queue->get_Personal(&personal));
    return personal != Platform::VARIANT_FALSE;
}

HRESULT CACDAdministratorSession::get_SupervisorSession(IACDSupervisorSession** session)
{
    // Detaching a fresh copy of the pointer gives the caller a reference of its own, while the
    // session keeps its reference.
    if (!session) return Platform::E_INVALIDARG;
    *session = ComPtr<IACDSupervisorSession>(supervisor_).Detach();
    return Platform::S_OK;
}

// The agent is named by login and need not be loaded by the caller; the queue's internal interface
// finds it and returns the member. The out pointer is optional: with null the agent is still
// added.
HRESULT CACDAdministratorSession::AddAgent(IACDQueue* queue, const Bstr& loginName, IACDAgent** agent)
{
    if (!queue) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        if (IsPersonal(queue)) ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue));
        ComPtr<IACDQueueInternal> internal;
        CheckComResult(queue->QueryInterface(IID_IACDQueueInternal, internal.PutVoid()));
        ComPtr<Platform::IUnknown> member;
        CheckComResult(internal->AddAgentByLoginName(loginName, member.Put()));
        if (!member) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - pAgent"));
        if (agent) CheckComResult(member->QueryInterface(IID_IACDAgent, reinterpret_cast<void**>(agent)));
        return Platform::S_OK;
    });
}

// Throws on failure, so callers run it inside ComBoundary. DeleteAgent sends personal queues to
// RemoveQueue instead, so the refusal here serves RemoveAgent.
void CACDAdministratorSession::RemoveMember(IACDQueue* queue, IACDAgent* agent)
{
    if (IsPersonal(queue)) ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue));
    ComPtr<IACDQueueInternal> internal;
    CheckComResult(queue->QueryInterface(IID_IACDQueueInternal, internal.PutVoid()));
    Bstr login;
    CheckComResult(agent->get_LoginName(&login));
    CheckComResult(internal->RemoveAgent(agent));
}

HRESULT CACDAdministratorSession::RemoveAgent(IACDQueue* queue, IACDAgent* agent)
{
    if (!queue || !agent) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RemoveMember(queue, agent);
        return Platform::S_OK;
    });
}

HRESULT CACDAdministratorSession::CreateQueue(const Bstr& name, const Bstr& id, IACDQueue** queue)
{
    if (!queue) return Platform::E_INVALIDARG;
    *queue = nullptr;
    return Platform::ComBoundary([&] {
        const Platform::Db::Row added = db_->AddQueue(name.Utf8(), id.Utf8());
        // The id is taken from the row AddQueue returned, not from the argument, and the row is
        // read back so that the live queue is built from what was stored.
        const Platform::Db::Row row = db_->ReadQueue(RecordText(added, "QueueID"));
        ComPtr<CACDQueue> made;
        // The result tells whether the queue object was made by this call; one that was already
        // registered is returned without a second announcement.
        if (core_->FindOrCreateQueue(row, &made)) broadcaster_->OnQueueCreated(static_cast<IACDQueue*>(made.Get()));
        *queue = static_cast<IACDQueue*>(made.Detach());
        return Platform::S_OK;
    });
}

// Does not check for a personal queue: DeleteQueue refuses those first, while DeleteAgent relies
// on being able to remove one here. Throws on failure, so callers run it inside ComBoundary.
void CACDAdministratorSession::RemoveQueue(IACDQueue* queue)
{
    Bstr id;
    CheckComResult(queue->get_QueueID(&id));
    ComPtr<CACDQueue> registered;
    if (core_->Queues().Find(Key(id).c_str(), &registered)) {
        // Requests left in the database count as much as loaded ones: deleting their queue
        // would strand them.
        if (registered->Requests().Count() != 0 || db_->PersistedRequestCount(id.Utf8()) != 0)
            ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_CannotDeleteQueueWithRequests));
        registered->RemoveAllMembers();
        registered->CancelActivationTimer();
        // The local reference keeps the queue alive after the registry lets go of it, so it can
        // still be passed to the broadcaster.
        core_->Queues().Remove(*registered);
        broadcaster_->OnQueueDeleted(static_cast<IACDQueue*>(registered.Get()));
    }
    // Also reached for a queue that is not registered, which then has just its database row to
    // remove.
    db_->RemoveQueue(id.Utf8(), GetLocalDateTime());
}

HRESULT CACDAdministratorSession::DeleteQueue(IACDQueue* queue)
{
    if (!queue) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        if (IsPersonal(queue)) ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_CannotDeletePersonalQueue));
        RemoveQueue(queue);
        return Platform::S_OK;
    });
}

HRESULT CACDAdministratorSession::CreateWorkstation(const Bstr& name, const Bstr& address, IACDWorkstation** workstation)
{
    if (!workstation) return Platform::E_INVALIDARG;
    *workstation = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CACDWorkstation> found;
        // A workstation that is already registered only gets the new address, through its own
        // setter.
        if (core_->Workstations().Find(Key(name).c_str(), &found)) {
            static_cast<IACDWorkstation*>(found.Get())->put_PBXLineAddress(address);
        } else {
            db_->GetWorkstation(name.Utf8()); // the row, made or brought back
            db_->SetWorkstationAddress(name.Utf8(), address.Utf8());
            // Read again after the address was set, so the object is built from a row that carries
            // it.
            Platform::Db::Row stored = db_->GetWorkstation(name.Utf8());
            core_->Workstations().FindOrCreate(Key(name).c_str(), [&] { return CACDWorkstation::Create(stored); }, &found);
        }
        *workstation = static_cast<IACDWorkstation*>(found.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDAdministratorSession::DeleteWorkstation(IACDWorkstation* workstation)
{
    if (!workstation) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Bstr name;
        CheckComResult(workstation->get_Name(&name));
        // The database goes first: if it throws, the live workstation stays registered.
        db_->DeleteWorkstation(name.Utf8(), GetLocalDateTime());
        ComPtr<CACDWorkstation> registered;
        if (core_->Workstations().Find(Key(name).c_str(), &registered)) core_->Workstations().Remove(*registered);
        return Platform::S_OK;
    });
}

// Passes an empty queue id, which makes CreateAgent2 generate one.
HRESULT CACDAdministratorSession::CreateAgent(const Bstr& loginName, const Bstr& displayName, IACDAgent** agent)
{
    return CreateAgent2(loginName, displayName, Bstr(), agent);
}

HRESULT CACDAdministratorSession::DeleteAgent(IACDAgent* agent)
{
    if (!agent) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        ComPtr<IACDQueueCollection> queues;
        CheckComResult(agent->get_Queues(queues.Put()));
        std::int32_t count = 0;
        CheckComResult(queues->get_Count(&count));
        // The indices stay valid while memberships are removed, because an agent's queue
        // collection is a snapshot and does not shrink with the agent's own list.
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDQueue> queue;
            CheckComResult(queues->get_Item(i, queue.Put()));
            if (IsPersonal(queue.Get()))
                RemoveQueue(queue.Get());
            else
                RemoveMember(queue.Get(), agent);
        }
        Bstr login;
        CheckComResult(agent->get_LoginName(&login));
        // The database knows the agent by number and the registry by login name, so both are read;
        // the number is available through the statistics interface.
        ComPtr<CallStats::ICallStatsAgentInfo> info;
        CheckComResult(agent->QueryInterface(CallStats::IID_ICallStatsAgentInfo, info.PutVoid()));
        std::int32_t number = 0;
        CheckComResult(info->get_AgentNumber(&number));
        db_->DeleteAgent(number);
        ComPtr<CACDAgent> registered;
        // S_FALSE tells the caller that the row was deleted but no live agent was registered, so
        // nothing was announced.
        if (!core_->Agents().registry.Find(Key(login).c_str(), &registered)) return Platform::S_FALSE;
        core_->Agents().registry.Remove(*registered);
        broadcaster_->OnAgentDeleted(static_cast<IACDAgent*>(registered.Get()));
        return Platform::S_OK;
    });
}

HRESULT CACDAdministratorSession::CreateAgent2(const Bstr& loginName, const Bstr& displayName, const Bstr& personalQueueId,
                                               IACDAgent** agent)
{
    if (!agent) return Platform::E_INVALIDARG;
    *agent = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CACDAgent> found;
        // For a login that is already registered this is a rename: the display name is applied and
        // personalQueueId is ignored.
        if (core_->Agents().registry.Find(Key(loginName).c_str(), &found)) {
            static_cast<IACDAgent*>(found.Get())->put_DisplayName(displayName);
            *agent = static_cast<IACDAgent*>(found.Detach());
            return Platform::S_OK;
        }
        // Every agent owns a personal queue; the database's procedure names a new one when
        // none is given and makes its row with the agent.
        std::string queueId = personalQueueId.Utf8();
        if (queueId.empty()) queueId = Platform::GuidToString(Platform::NewGuid());
        const Platform::Db::Row row = db_->CreateAgent(loginName.Utf8(), displayName.Utf8(), queueId);
        // Makes sure the personal queue has a row before it is loaded below. Only the not-found
        // error leads to a new row, named after the agent; other errors are passed on.
        try {
            db_->ReadQueue(queueId);
        } catch (const Platform::ComError& e) {
            if (e.Error() != static_cast<HRESULT>(ACD_E_ObjectNotFound)) throw;
            db_->AddQueue(displayName.Utf8(), queueId);
        }
        ComPtr<CACDAgent> made = core_->Agents().FindOrCreate(row);
        const Platform::Db::Row queueRow = db_->ReadQueue(RecordText(row, "PersonalQueueID"));
        ComPtr<CACDQueue> personal;
        // Only a queue object made here gets the agent as a member and is announced, in that
        // order, so supervisors receive a queue that already contains its owner. The queue is
        // announced before the agent.
        if (core_->FindOrCreateQueue(queueRow, &personal)) {
            ComPtr<Platform::IUnknown> member;
            CheckComResult(personal->AddAgentByLoginName(loginName, member.Put()));
            broadcaster_->OnQueueCreated(static_cast<IACDQueue*>(personal.Get()));
        }
        broadcaster_->OnAgentCreated(static_cast<IACDAgent*>(made.Get()));
        *agent = static_cast<IACDAgent*>(made.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDAdministratorSession::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDAdministratorSession || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Acd
