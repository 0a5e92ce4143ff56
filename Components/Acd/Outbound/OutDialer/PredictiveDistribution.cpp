/*
 * Turns the course of one predictive call attempt into reports to an IPredictiveAttempts. Creating
 * a distribution makes an attempt token and reports dialling; ChangeState then records how the
 * call goes and passes the state on to the customer's session, and Finish reports the outcome
 * once, as connected or failed. The token is a COM object with a count of its own, so its release
 * report can come long after the distribution has gone. Because the distribution holds the token
 * too, that report cannot come before the outcome. PredictiveAttemptToken gets from a plain
 * IACDDistribution back to its token through an interface private to the module.
 */
#include "Components/Acd/Outbound/OutDialer/PredictiveDistribution.h"

#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/Crew.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <list>
#include <mutex>

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// An id of 0 counts as no match, so a name that yields 0 does not match a state of 0 either.
bool Is(std::int32_t state, std::u16string_view name)
{
    const std::int32_t id = OutboundStates().Id(name);
    return id != 0 && id == state;
}

// Covers the first number and the nine follow-on numbers of an attempt. Each candidate is looked
// up by name, so the common first state is tested before the list.
bool IsDialing(std::int32_t state)
{
    if (Is(state, u"Dialing")) return true;
    static constexpr std::u16string_view kNext[] = {u"Dialing next 1", u"Dialing next 2", u"Dialing next 3",
                                                    u"Dialing next 4", u"Dialing next 5", u"Dialing next 6",
                                                    u"Dialing next 7", u"Dialing next 8", u"Dialing next 9"};
    for (std::u16string_view n : kNext)
        if (Is(state, n)) return true;
    return false;
}

// Whether the customer's session has an agent's party now.
bool WithAgent(Acd::IACDCustomerSession* customer)
{
    if (!customer) return false;
    ComPtr<Acd::IACDAgentSessionCollection> parties;
    std::int32_t count = 0;
    // A failed call, a missing collection and an empty one all read as no agent.
    return Platform::SUCCEEDED(customer->get_Parties(parties.Put())) && parties &&
           Platform::SUCCEEDED(parties->get_Count(&count)) && count > 0;
}

// Counts the attempt until its last holder lets it go.
class CAttemptToken final : public Platform::ComObject<CAttemptToken, Platform::IUnknown> {
public:
    CAttemptToken(std::shared_ptr<IPredictiveAttempts> pacing, Bstr requestId, Bstr campaignId,
                  ComPtr<Acd::IACDCustomerSession> customer)
        : pacing_(std::move(pacing)), requestId_(std::move(requestId)), campaignId_(std::move(campaignId)),
          customer_(std::move(customer))
    {
    }
    // The agent's party is looked for at the moment of the last release, not when the token was
    // made. customer_ can still be used here because members are destroyed only after the
    // destructor's body.
    ~CAttemptToken() override { pacing_->AttemptReleased(requestId_, campaignId_, WithAgent(customer_.Get())); }

private:
    // Shared, so the release still has somewhere to report when the distribution has already gone.
    std::shared_ptr<IPredictiveAttempts> pacing_;
    Bstr requestId_, campaignId_;
    ComPtr<Acd::IACDCustomerSession> customer_;
};

// Releases an unadvised sink on a pool thread.
std::uint32_t ReleaseSink(void* context)
{
    // Attach takes over the reference that Unadvise detached, and the temporary gives it back as
    // it is destroyed. An added reference here would leak the sink.
    static_cast<void>(ComPtr<Platform::IUnknown>::Attach(static_cast<Platform::IUnknown*>(context)));
    return 0;
}

// The distribution's one connection point, for IACDDistributionNotification; it lives
// inside its container and shares its count. The object fires nothing through it. A sink
// that is unadvised is let go on a pool thread, so that its release never runs inside the
// caller's own call.
class CBreakNotificationPoint final : public Platform::IConnectionPoint {
public:
    // Both references point into the container that holds this object, so the point must not
    // outlive it.
    CBreakNotificationPoint(Platform::IConnectionPointContainer& owner, std::mutex& lock) : owner_(owner), lock_(lock) {}
    ~CBreakNotificationPoint() = default; // the records go with the container, on its thread

    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        // The point answers for itself alone: asking it for IUnknown gives the point, not the
        // distribution, although the two share one count.
        if (riid != Platform::IID_IUnknown && riid != Platform::IID_IConnectionPoint) return Platform::E_NOINTERFACE;
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    // Whoever holds the point keeps the whole distribution alive, which also puts off the outcome
    // that its destructor would report.
    Platform::ULONG AddRef() override { return owner_.AddRef(); }
    Platform::ULONG Release() override { return owner_.Release(); }
    HRESULT GetConnectionInterface(Platform::IID* piid) override
    {
        if (!piid) return Platform::E_POINTER;
        *piid = Acd::IACDDistributionNotification::iid;
        return Platform::S_OK;
    }
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** out) override
    {
        if (!out) return Platform::E_POINTER;
        owner_.AddRef();
        *out = &owner_;
        return Platform::S_OK;
    }
    HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override
    {
        if (!sink || !cookie) return Platform::E_POINTER;
        *cookie = 0;
        ComPtr<Acd::IACDDistributionNotification> notification;
        // The sink is queried before the lock is taken, so its code does not run under lock_.
        if (Platform::FAILED(sink->QueryInterface(Acd::IACDDistributionNotification::iid, notification.PutVoid())) ||
            !notification)
            return Platform::CONNECT_E_CANNOTCONNECT;
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            // Cookie 0 is never handed out: after 0xFFFFFFFF the first increment gives 0 and the
            // second gives 1.
            if (++next_ == 0) ++next_;
            // The cookie is written only once the record is in the list, so an insertion that
            // throws leaves the caller with 0.
            records_.push_front({next_, ComPtr<Platform::IUnknown>(notification.Get())});
            *cookie = next_;
        });
    }
    HRESULT Unadvise(Platform::DWORD cookie) override
    {
        // Declared outside the locked block, so that a release left to this thread happens after
        // the lock has been let go.
        ComPtr<Platform::IUnknown> sink;
        {
            std::lock_guard guard(lock_);
            auto it = records_.begin();
            while (it != records_.end() && it->cookie != cookie) ++it;
            if (it == records_.end()) return Platform::CONNECT_E_NOCONNECTION;
            // Moved out before the erase; otherwise erasing the record would release the sink
            // under the lock.
            sink = std::move(it->sink);
            records_.erase(it);
        }
        // A pool that refuses the job leaves the release to this thread after all.
        if (Kelvo_QueueWorkItem(&ReleaseSink, sink.Get())) static_cast<void>(sink.Detach());
        return Platform::S_OK;
    }
    HRESULT EnumConnections(Platform::IEnumConnections** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            // The items carry plain pointers taken from the records, so the lock stays held until
            // the enumerator has been built from them.
            std::lock_guard guard(lock_);
            std::vector<Platform::CONNECTDATA> items;
            for (const Record& r : records_) items.push_back({r.sink.Get(), r.cookie});
            *out = Platform::NewConnectionsEnum(items).Detach();
        });
    }

private:
    struct Record {
        Platform::DWORD cookie;
        ComPtr<Platform::IUnknown> sink;
    };
    Platform::IConnectionPointContainer& owner_;
    std::mutex& lock_;
    std::list<Record> records_; // newest first
    Platform::DWORD next_ = 0;
};

// How the module finds the token of one of its own predictive distributions.
struct IPredictiveAttemptSource : Platform::IUnknown {
    // Other classes of distribution do not answer to this id, which is how PredictiveAttemptToken
    // tells them apart.
    static constexpr Platform::GUID iid = Platform::MakeGuid("{B3C1E6D2-4F7A-4E85-9A0B-2D6C8E1F4A37}");
    virtual ComPtr<Platform::IUnknown> AttemptToken() = 0;

protected:
    // Protected and not virtual: nobody can delete through this interface, and lifetime stays with
    // the reference count.
    ~IPredictiveAttemptSource() = default;
};

// One attempt as the scenario sees it. The flags connected_ and resultObtained_ gather what the
// states say, and Finish turns them into the single outcome.
class CPredictiveDistribution final
    : public Platform::ComObject<CPredictiveDistribution, Platform::DispatchImpl<Acd::IACDDistribution>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Acd::IACDDistribution>>,
                                 Platform::IConnectionPointContainer, IPredictiveAttemptSource> {
public:
    // The request is dereferenced here, so it must not be null. Session and ids are copied;
    // afterwards request_ is only handed back to the pacing side with each report.
    CPredictiveDistribution(std::shared_ptr<IPredictiveAttempts> pacing, CPredictiveRequest* request,
                            ComPtr<Acd::IACDAgentSession> agentSession)
        : pacing_(std::move(pacing)), request_(request), customer_(request->session),
          agent_(std::move(agentSession)), requestId_(request->requestId), campaignId_(request->campaignId),
          point_(*this, lock_)
    {
        token_ = ComPtr<Platform::IUnknown>(CAttemptToken::Make(pacing_, requestId_, campaignId_, customer_).Get());
        pacing_->AttemptDialling(request_, requestId_, campaignId_);
    }
    // An attempt that the scenario drops without calling Finish still gets its outcome reported;
    // after an earlier Finish this does nothing.
    ~CPredictiveDistribution() override { Finish(); }

    HRESULT get_CustomerSession(Acd::IACDCustomerSession** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = ComPtr<Acd::IACDCustomerSession>(customer_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_AgentSession(Acd::IACDAgentSession** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = ComPtr<Acd::IACDAgentSession>(agent_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_DistributionKind(Acd::ACDDistributionKind* out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = Acd::ACDDistributionKind_Automatic;
        return Platform::S_OK;
    }
    // The first call decides the outcome and later calls return S_OK without a report. For a
    // failure resultObtained_ goes along: a busy number reports true, an attempt that ended before
    // any result reports false.
    HRESULT Finish() override
    {
        std::lock_guard guard(lock_);
        if (finished_) return Platform::S_OK;
        finished_ = true;
        if (connected_) pacing_->AttemptConnected(request_, requestId_, campaignId_);
        else pacing_->AttemptFailed(request_, requestId_, campaignId_, resultObtained_);
        return Platform::S_OK;
    }
    // A later state can overturn an earlier one: Online followed by Answering Machine Detected
    // ends as failed with a result. Human Detected reports the connection at once instead of
    // waiting for the scenario to end. lock_ is not held here, because Finish takes it and it is
    // not recursive.
    HRESULT ChangeState(std::int32_t state) override
    {
        if (Is(state, u"Online")) {
            connected_ = true;
        } else if (Is(state, u"Fax Tone Detected") || Is(state, u"Answering Machine Detected") ||
                   Is(state, u"Detection Abandoned")) {
            resultObtained_ = true;
            connected_ = false;
        } else if (Is(state, u"Human Detected")) {
            resultObtained_ = true;
            connected_ = true;
            Finish();
        } else if (Is(state, u"Busy") || Is(state, u"No Answer") || Is(state, u"Address Error") ||
                   Is(state, u"Outbound Dialing Failure")) {
            resultObtained_ = true;
        } else if (IsDialing(state)) {
            // Dialling the next number reports again under the same request id, so the pacer times
            // the answer from the latest number.
            pacing_->AttemptDialling(request_, requestId_, campaignId_);
        }
        // Checked last, so the outcome is tracked even when there is no session to pass the state
        // to.
        if (!customer_) return Platform::E_POINTER;
        return customer_->ChangeState(state, agent_.Get());
    }
    HRESULT SetControl(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveControl(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    // Accepts the call without recording anything; the outcome still comes from Finish.
    HRESULT Cancel() override { return Platform::S_OK; }
    HRESULT get_Connection(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] { *out = Platform::NewConnectionPointsEnum({&point_}).Detach(); });
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (riid != Acd::IACDDistributionNotification::iid) return Platform::CONNECT_E_NOCONNECTION;
        // Counts on the distribution, since the point has no count of its own.
        point_.AddRef();
        *out = &point_;
        return Platform::S_OK;
    }

    ComPtr<Platform::IUnknown> Token() const { return token_; }
    ComPtr<Platform::IUnknown> AttemptToken() override { return token_; }

private:
    std::shared_ptr<IPredictiveAttempts> pacing_;
    // Not owned. The pacing side keeps it until the token's release is reported, and token_ below
    // holds that off while this object exists.
    CPredictiveRequest* request_;
    ComPtr<Acd::IACDCustomerSession> customer_;
    ComPtr<Acd::IACDAgentSession> agent_;
    Bstr requestId_, campaignId_;
    ComPtr<Platform::IUnknown> token_;
    std::mutex lock_; // Finish and the connection list
    // Declared after lock_, which it refers to, and so destroyed before it.
    CBreakNotificationPoint point_;
    bool finished_ = false;
    // Atomic because ChangeState writes them without lock_, while Finish reads them under it.
    std::atomic<bool> connected_{false}, resultObtained_{false};
};

} // namespace

ComPtr<Acd::IACDDistribution> CreatePredictiveDistribution(std::shared_ptr<IPredictiveAttempts> pacing,
                                                          CPredictiveRequest* request,
                                                          ComPtr<Acd::IACDAgentSession> agentSession,
                                                          ComPtr<Platform::IUnknown>* token)
{
    // Checked before construction, because the constructor uses both at once.
    if (!pacing || !request) ThrowComError(Platform::E_POINTER);
    auto distribution = CPredictiveDistribution::Make(std::move(pacing), request, std::move(agentSession));
    if (token) *token = distribution->Token();
    return ComPtr<Acd::IACDDistribution>(static_cast<Acd::IACDDistribution*>(distribution.Get()));
}

// A null argument gives null as well, so callers can pass on whatever distribution they have.
ComPtr<Platform::IUnknown> PredictiveAttemptToken(Acd::IACDDistribution* distribution)
{
    if (!distribution) return nullptr;
    ComPtr<IPredictiveAttemptSource> source;
    if (Platform::FAILED(distribution->QueryInterface(IPredictiveAttemptSource::iid, source.PutVoid())) || !source)
        return nullptr;
    return source->AttemptToken();
}

} // namespace KELvo::Outbound
