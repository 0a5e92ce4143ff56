/*
 * Ties one request to one agent session for the length of a hand-over and undoes the tie exactly
 * once. Create makes the object; SetUp takes the gate holds, a place in the queue's limiter and
 * the links in both sessions, noting each step in a flag. Finish gives back what the flags show,
 * whether a client, a failed set-up or the last release calls it. In between, the first
 * get_Connection makes a token whose end, or Finish if that comes earlier, marks the two as
 * disconnected. lock_ guards the control list and the connection pointer, and is let go before the
 * calls that change the sessions.
 */
#include "Components/Acd/QueueEngine/Distribution.h"

#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/LastReference.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo::Acd {

namespace {
using Platform::HRESULT;
using Platform::IUnknown;

constexpr std::uint32_t kDistributionAttemptsExceeded = 0x80040270;

// The connection between caller and agent: while a client holds it, the request counts as
// connected with the agent; its last release ends the connection.
// The distribution finds it by a plain pointer, so the connection ends in its last release,
// while it is whole, and not in its destructor.
class CConnectionToken final : public Platform::ComObject<CConnectionToken, IUnknown> {
public:
    explicit CConnectionToken(CACDDistribution& distribution) : distribution_(&distribution) {}
    Platform::ULONG AddRef() override
    {
        // The references are counted a second time because the hook must know of the last one
        // before ComObject::Release gives it back and may destroy the token.
        references_.fetch_add(1);
        return ComObject::AddRef();
    }
    Platform::ULONG Release() override
    {
        ReleaseWithLastReferenceHook(references_, [this] { distribution_->ConnectionGone(this); });
        return ComObject::Release();
    }

private:
    std::atomic<Platform::ULONG> references_{0};
    // A counted reference, so the distribution's own last release cannot come while a client still
    // holds the connection.
    Platform::ComPtr<CACDDistribution> distribution_;
};
// Lets a gate's hold go on a pool thread. gate_ is a plain reference into the owner, so owner_ has
// to keep that object alive until the task has run.
class CReleaseHoldTask final : public CTask {
public:
    CReleaseHoldTask(Platform::ComPtr<IUnknown> owner, CDistributionGate& gate) : owner_(std::move(owner)), gate_(gate) {}
    void Run() override { gate_.ReleaseHold(); }

private:
    Platform::ComPtr<IUnknown> owner_;
    CDistributionGate& gate_;
};
} // namespace

void ReleaseHoldThroughPool(IUnknown* owner, CDistributionGate& gate)
{
    // A hold that is not the last (the distribution just made holds the gate too) frees
    // nothing: dropped here, it needs no work item.
    if (gate.ReleaseHoldIfNotLast()) return;
    // With one hold left the count goes 1, 2, 1 here, and the work item takes it to 0. What the
    // last release sets off thus runs on the pool and not inside the caller.
    gate.AcquireHold(); // the copy the work item lets go
    gate.ReleaseHold();
    QueueTask(new CReleaseHoldTask(Platform::ComPtr<IUnknown>(owner), gate));
}

CACDDistribution::CACDDistribution() : point_(this, IID_IACDDistributionNotification, NotifyPolicy(), &lock_)
{
    // A client that connects after the distribution was cancelled learns it at once.
    point_.SetAdviseHook([this](Platform::DWORD cookie) {
        if (cancelled_.load())
            point_.RaiseTo(cookie, [](IUnknown* sink) {
                return static_cast<IACDDistributionNotification*>(sink)->OnBreakConnection();
            });
    });
}

CACDDistribution::~CACDDistribution() = default;

Platform::ULONG CACDDistribution::AddRef()
{
    references_.fetch_add(1);
    return ComObject::AddRef();
}

Platform::ULONG CACDDistribution::Release()
{
    // Every client let go without finishing: the sessions are not kept held. Finish runs
    // while the object is whole, so the agent session's party map (which holds it without
    // a reference) forgets it before it can go.
    ReleaseWithLastReferenceHook(references_, [this] { Finish(); });
    return ComObject::Release();
}

// Gives null when set-up fails with a ComError or when the request had to be closed; other
// exceptions reach the caller. Without `counted` neither the attempt limit nor the request's
// handlers are asked.
Platform::ComPtr<CACDDistribution> CACDDistribution::Create(CACDCustomerSession& request, CACDAgentSession& agentSession,
                                                            ACDDistributionKind kind, bool counted)
{
    Platform::ComPtr<CACDDistribution> distribution;
    try {
        distribution = Make();
        try {
            distribution->SetUp(request, agentSession, kind);
        } catch (...) {
            // Set-up may have stopped at any step; Finish undoes just those whose flags are set.
            distribution->Finish();
            throw;
        }
        if (!counted) return distribution;
        const std::uint32_t attempts = request.CountAttempt();
        const std::uint32_t limit = request.Directory().attemptsLimit;
        // The count includes this attempt: with a limit of 1000 the 1000th still goes to the
        // handlers, while the 1001st skips StartConnection and closes the request.
        if (attempts <= limit && request.StartConnection(static_cast<IACDDistribution*>(distribution.Get())))
            return distribution;
        // Over the limit, or nobody handles the request: it leaves the queue.
        request.SetAvailableForDistribution(Platform::VARIANT_FALSE);
        // The request is made unavailable before Finish gives back its gate hold, so that the
        // release does not offer it again. Close follows Finish because a request closed while
        // distributed only ends with its last distribution.
        distribution->Finish();
        static_cast<IACDSession*>(static_cast<IACDCustomerSession*>(&request))->Close();
        if (attempts > limit)
            Platform::EventLog::ReportEvent("Kelvo ACD", 0, kDistributionAttemptsExceeded,
                                            {Platform::Utf16ToUtf8(request.RegistryKey()), std::to_string(limit)});
        return nullptr;
    } catch (const ComError&) {
        return nullptr;
    }
}

void CACDDistribution::SetUp(CACDCustomerSession& request, CACDAgentSession& agentSession, ACDDistributionKind kind)
{
    std::unique_lock lock(lock_);
    kind_ = kind;
    request_ = Platform::ComPtr<CACDCustomerSession>(&request);
    agentSession_ = Platform::ComPtr<CACDAgentSession>(&agentSession);
    generation_ = request.Directory().generation;
    if (request.Directory().holdOwner) engine_ = request.Directory().holdOwner();
    // The gates, the queue and the sessions take locks of their own, so lock_ is not kept while
    // they are called.
    lock.unlock();
    agentSession.Gate().AcquireHold();
    agentHeld_ = true;
    request.Gate().AcquireHold();
    requestHeld_ = true;
    queue_ = request.QueueObject();
    if (!queue_) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_pQueueObj"));
    // A refused place must not be given back: the flag is cleared again below, and Finish then
    // leaves the limiter alone.
    counted_ = true;
    if (!queue_->Limiter().Add(kind == ACDDistributionKind_Automatic)) {
        counted_ = false;
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - bLimitReached"));
    }
    agentAvailableStatus_ = queue_->AvailableStatus();
    date_ = GetLocalDateTime();
    CheckComResult(ChangeState(request.Directory().distributed));
    request.Attach(*this);
    // Set before AddParty, so that a failure there still makes Finish detach the request.
    attached_ = true;
    agentSession.AddParty(*this);
}

std::u16string CACDDistribution::AgentSessionId() { return agentSession_->RegistryKey(); }

void CACDDistribution::AddCounterContainers(std::vector<const CACDRuntimeStatistics*>& containers)
{
    containers.push_back(&agentSession_->Statistics());
    containers.push_back(&agentSession_->Agent().Statistics());
}

Platform::ComPtr<IACDAgentSession> CACDDistribution::AgentSession()
{
    return Platform::ComPtr<IACDAgentSession>(static_cast<IACDAgentSession*>(agentSession_.Get()));
}

// Returns a copy with its own references, which the caller can walk without lock_ while controls
// come and go.
std::vector<Platform::ComPtr<IUnknown>> CACDDistribution::Controls()
{
    std::lock_guard lock(lock_);
    return controls_;
}

void CACDDistribution::BreakConnection()
{
    // The flag goes up before the raise. A client connecting in between learns of the cancelling
    // from the advise hook, so it may be told twice but is not missed.
    cancelled_ = true;
    std::lock_guard lock(lock_);
    point_.Raise([](IUnknown* sink) { return static_cast<IACDDistributionNotification*>(sink)->OnBreakConnection(); });
}

// Only tells the clients. Both sessions stay held until Finish or the last release.
HRESULT CACDDistribution::Cancel()
{
    BreakConnection();
    return Platform::S_OK;
}

HRESULT CACDDistribution::Finish()
{
    // Only the first caller sees 0 and goes on; a last release after an explicit Finish does
    // nothing more.
    if (finished_.fetch_add(1) != 0) return Platform::S_OK;
    // The sessions' states, gates and parties all reach into the engine's directories: a
    // distribution set up while the engine was already ending holds no use of it, and once
    // the engine has gone its finish leaves them be.
    const CDirectoryLife::Hold life(generation_);
    // `life` stays in scope to the end of Finish, so the directory cannot end halfway through the
    // steps below.
    if (!life.Alive()) return Platform::S_OK;
    // The connection ends with the distribution.
    IUnknown* token = nullptr;
    {
        std::lock_guard lock(lock_);
        token = connection_;
    }
    // Comes before the party is removed, so that MarkPartyDisconnected can still find it. Without
    // a connection no disconnected state is set.
    if (token) ConnectionGone(token);
    if (attached_) {
        // The party goes even when the request could not let go: a hand-off waits for it.
        try {
            request_->Detach(*this);
        } catch (const ComError&) {
        }
        try {
            agentSession_->RemoveParty(*this);
        } catch (const ComError&) {
        }
    }
    // The holds go after the links, so whatever a freed gate starts no longer meets this
    // distribution. The queue's loop comes last, when both sessions have been let go.
    if (requestHeld_) request_->Gate().ReleaseHold();
    if (agentHeld_) agentSession_->Gate().ReleaseHold();
    if (counted_ && queue_ && queue_->Limiter().Remove()) queue_->RunDistributionLoop();
    return Platform::S_OK;
}

void CACDDistribution::ConnectionGone(IUnknown* token)
{
    {
        std::lock_guard lock(lock_);
        // Finish and the token's last release can both arrive here. The first clears connection_
        // and the other finds no match, so one connection is ended once. The token is only
        // compared, not used.
        if (connection_ != token || !token) return;
        connection_ = nullptr;
    }
    try {
        // ChangeState reports failure by its result and does not throw, so the party is marked
        // disconnected even if the state was refused.
        ChangeState(request_->Directory().disconnected);
        agentSession_->MarkPartyDisconnected(*this);
    } catch (const ComError&) {
    }
}

HRESULT CACDDistribution::get_CustomerSession(IACDCustomerSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    // The copy takes a reference and Detach passes it to the caller; before set-up the answer is
    // null.
    Platform::ComPtr<IACDCustomerSession> copy(request_ ? static_cast<IACDCustomerSession*>(request_.Get()) : nullptr);
    *session = copy.Detach();
    return Platform::S_OK;
}

HRESULT CACDDistribution::get_AgentSession(IACDAgentSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    Platform::ComPtr<IACDAgentSession> copy(agentSession_ ? static_cast<IACDAgentSession*>(agentSession_.Get()) : nullptr);
    *session = copy.Detach();
    return Platform::S_OK;
}

HRESULT CACDDistribution::get_DistributionKind(ACDDistributionKind* kind)
{
    if (!kind) return Platform::E_INVALIDARG;
    *kind = kind_;
    return Platform::S_OK;
}

// Picks the target by the state's range. If agentLogoff were 10 and unknown 20, state 9 would go
// to the agent session, 10 to 19 to its agent, and 20 upwards to the request, which is also given
// the agent session. The registered identifiers must therefore keep that order.
HRESULT CACDDistribution::ChangeState(std::int32_t state)
{
    return Platform::ComBoundary([&] {
        const CRequestDirectory& directory = request_->Directory();
        IACDAgentSession* agentSession = static_cast<IACDAgentSession*>(agentSession_.Get());
        if (state < directory.agentLogoff) return agentSession->put_State(state);
        if (state < directory.unknown) {
            Platform::ComPtr<IACDAgent> agent;
            CheckComResult(agentSession->get_AgentInfo(agent.Put()));
            return agent->put_State(state);
        }
        return request_->ChangeState(state, agentSession);
    });
}

HRESULT CACDDistribution::SetControl(IUnknown* control)
{
    return Platform::ComBoundary([&] {
        {
            std::lock_guard lock(lock_);
            // Controls are told apart by pointer; one already listed gives S_FALSE and is not
            // passed to the agent session again.
            for (auto& c : controls_)
                if (c.Get() == control) return Platform::S_FALSE;
            controls_.emplace_back(control);
        }
        agentSession_->AddPartyControl(*request_, control);
        return Platform::S_OK;
    });
}

HRESULT CACDDistribution::RemoveControl(IUnknown* control)
{
    return Platform::ComBoundary([&] {
        Platform::ComPtr<IUnknown> removed;
        {
            std::lock_guard lock(lock_);
            for (auto it = controls_.begin(); it != controls_.end(); ++it)
                if (it->Get() == control) {
                    // Keeps the control alive through RemovePartyControl and lets its reference go
                    // outside lock_.
                    removed = *it;
                    controls_.erase(it);
                    break;
                }
            if (!removed) return Platform::S_FALSE;
        }
        agentSession_->RemovePartyControl(*request_, control);
        return Platform::S_OK;
    });
}

HRESULT CACDDistribution::get_Connection(IUnknown** connection)
{
    if (!connection) return Platform::E_INVALIDARG;
    *connection = nullptr;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<IUnknown> token;
        bool made = false;
        {
            std::lock_guard lock(lock_);
            if (connection_) {
                token = Platform::ComPtr<IUnknown>(connection_);
            } else {
                auto created = CConnectionToken::Make(*this);
                token = Platform::ComPtr<IUnknown>(static_cast<IUnknown*>(created.Get()));
                // Kept without a reference: the token holds the distribution, and a counted
                // pointer back would keep both alive for ever.
                connection_ = token.Get();
                made = true;
            }
        }
        // Only the caller that made the token reports the connection; later ones just share it. If
        // a step throws, the local reference is dropped on the way out, and unless another caller
        // has taken the token meanwhile, ConnectionGone ends the connection.
        if (made) {
            request_->SetAvailableForDistribution(Platform::VARIANT_FALSE);
            agentSession_->MarkPartyConnected(*this);
            ChangeState(request_->Directory().connected);
        }
        *connection = token.Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDDistribution::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDDistribution ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CACDDistribution::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&point_}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDDistribution::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    if (!point) return Platform::E_POINTER;
    *point = nullptr;
    if (riid != IID_IACDDistributionNotification) return Platform::CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *point = &point_;
    return Platform::S_OK;
}

} // namespace KELvo::Acd
