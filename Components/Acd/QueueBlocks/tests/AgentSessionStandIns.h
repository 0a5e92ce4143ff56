// Stand-ins of an agent session for the call-center blocks, over the distributor's stand-ins
// of Testing: the session's agent and parties are set by the case; its actions and the
// finishes of its parties' distributions are recorded in order; it takes subscribers to its
// notifications. Every other operation answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Testing/StandInDistribution.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Acd::Blocks::Tests {

// The distribution of a party of an agent session: records its finish in the session's log.
class CDistributionStandIn final
    : public Platform::ComObject<CDistributionStandIn, Platform::DispatchImpl<KELvo::Acd::IACDDistribution>> {
public:
    // The note callback is where Finish reports; the id tells the parties' entries apart in a log
    // they share.
    explicit CDistributionStandIn(std::function<void(std::string)> note, std::string id)
        : note_(std::move(note)), id_(std::move(id))
    {
    }
    // The comma expression calls the callback first and then yields S_OK. For the id "CS-1" the
    // entry reads "Finish CS-1".
    HRESULT Finish() override { return note_("Finish " + id_), Platform::S_OK; }
    HRESULT get_CustomerSession(IACDCustomerSession**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentSession(IACDAgentSession**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DistributionKind(ACDDistributionKind*) override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetControl(::Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveControl(::Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT Cancel() override { return Platform::E_NOTIMPL; }
    HRESULT get_Connection(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    // When made by the session's Distribute, this captures the session by plain pointer and holds
    // no reference, so the session must outlive the distribution.
    std::function<void(std::string)> note_;
    std::string id_;
};

// A fixed list of parties: it keeps its own vector, so later changes to the session's parties do
// not show in a collection already handed out.
class CPartiesStandIn final
    : public Platform::ComObject<CPartiesStandIn, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSessionCollection>> {
public:
    explicit CPartiesStandIn(std::vector<Platform::ComPtr<Testing::StandInCustomerSession>> items) : items_(std::move(items)) {}
    HRESULT get_Item(std::int32_t i, KELvo::Acd::IACDCustomerSession** out) override
    {
        // Indexes start at 0: with two parties, 0 and 1 are served, while -1 and 2 give
        // E_INVALIDARG and leave the out parameter unwritten. On success the temporary ComPtr
        // takes a reference and Detach passes it to the caller, who must release it.
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Platform::E_INVALIDARG;
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(items_[static_cast<std::size_t>(i)].Get()).Detach();
        return Platform::S_OK;
    }
    // Counts the same vector get_Item reads, so a loop from 0 to count - 1 never meets the range
    // error.
    HRESULT get_Count(std::int32_t* out) override { return *out = static_cast<std::int32_t>(items_.size()), Platform::S_OK; }
    HRESULT get__NewEnum(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    std::vector<Platform::ComPtr<Testing::StandInCustomerSession>> items_;
};

// An agent session: its agent and parties set by the case; its actions and the finishes of
// its parties' distributions recorded in order; subscribers to its notifications.
class CAgentSessionStandIn final
    : public Platform::ComObject<CAgentSessionStandIn, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>>,
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>>,
                                 KELvo::Acd::IACDSessionManager> {
    // A separate COM object that carries the connection points for the session; the session's
    // QueryMore leads callers to it.
    class Points final : public Platform::ComObject<Points, Platform::ConnectionPointContainerImpl> {
    public:
        // Offers one point only, for IACDSessionNotification, the interface the no-ring block
        // subscribes with to learn of the finished initialisation.
        Points() { point = &AddConnectionPoint(KELvo::Acd::IACDSessionNotification::iid); }
        Platform::ConnectionPoint* point = nullptr;
    };

public:
    // May be left null: get_AgentInfo then still answers S_OK, with a null agent, which lets a
    // case try that path.
    Platform::ComPtr<KELvo::Acd::IACDAgent> agent;
    // Copied at each get_Parties call, so fill it before the block under test asks for the
    // parties.
    std::vector<Platform::ComPtr<Testing::StandInCustomerSession>> parties;
    // Lets a case reach the subscribers itself, for instance to report the initialisation as
    // finished.
    Platform::ConnectionPoint& Subscribers() { return *points_->point; }
    // Returns a copy made under the lock, so a case can walk through it while a block on another
    // thread still adds entries.
    std::vector<std::string> Log()
    {
        std::lock_guard g(lock_);
        return log_;
    }
    // The one place that writes the log. Actions and finishes both pass through it, so their
    // entries stand in the order in which they happened across all parties.
    void Note(std::string s)
    {
        std::lock_guard g(lock_);
        log_.push_back(std::move(s));
    }
    // The value of the last action, as the session got it.
    Platform::Variant lastActionValue;

    // The same identifier for every instance, so two sessions in one case cannot be told apart by
    // it.
    HRESULT get_SessionID(Platform::Bstr* out) override { return *out = Platform::Bstr(u"AS-1"), Platform::S_OK; }
    // The copy of the ComPtr adds the reference that Detach gives to the caller; the member keeps
    // its own.
    HRESULT get_AgentInfo(KELvo::Acd::IACDAgent** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(agent).Detach();
        return Platform::S_OK;
    }
    // Builds a new collection on each call. The second ComPtr takes its reference while the one
    // returned by Make is still alive, so the collection survives the end of the statement.
    HRESULT get_Parties(KELvo::Acd::IACDCustomerSessionCollection** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSessionCollection>(CPartiesStandIn::Make(parties).Get()).Detach();
        return Platform::S_OK;
    }
    // Accepts any action and reports success. The no-ring block's call is logged as "Action
    // SetAgentCall", and its value, the switchboard call, is kept in lastActionValue until the
    // next action replaces it. The cookie is always 1 and is written without a test, so the caller
    // must pass a valid pointer.
    HRESULT DoAction(const Platform::Bstr& action, const Platform::Variant& value, std::int32_t* cookie) override
    {
        Note("Action " + action.Utf8());
        lastActionValue = value;
        *cookie = 1;
        return Platform::S_OK;
    }
    // Writes nothing to the log itself; an entry appears only when the distribution's Finish is
    // called. Asking twice for the same id gives two independent distributions whose entries read
    // alike.
    HRESULT Distribute(const Platform::Bstr& id, KELvo::Acd::IACDDistribution** out) override
    {
        auto distribution = CDistributionStandIn::Make([this](std::string s) { Note(std::move(s)); }, id.Utf8());
        *out = Platform::ComPtr<KELvo::Acd::IACDDistribution>(distribution.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_StartTime(::Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(::Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Type(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::E_NOTIMPL; }
    HRESULT get_RunTimeStatistics(::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(::Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const ::Platform::Bstr&, const ::Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Workstation(IACDWorkstation**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT CloseWithReason(std::int32_t, const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetSessionState(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetAvailableForDistribution(::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT SetAddress(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const ::Platform::Bstr&, const ::Platform::Variant&, ::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT ReturnActionResult(const ::Platform::Bstr&, const ::Platform::Variant&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT FinishInitialization() override { return Platform::E_NOTIMPL; }
    HRESULT Take(const ::Platform::Bstr&, IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }

protected:
    // Connection points live in the separate Points object, so a request for the container is
    // passed on to it. Without this, a subscriber could not find the point to advise on.
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        // Any other interface gets a null pointer together with E_NOINTERFACE, as COM requires of
        // a failed query.
        if (iid == Platform::IID_IConnectionPointContainer) return points_->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    // Made together with the session, so Subscribers works as soon as the session exists, before
    // anyone has subscribed.
    Platform::ComPtr<Points> points_ = Points::Make();
    // Guards log_ alone. The public members are outside it, so a case should set agent and parties
    // before the block starts to run.
    std::mutex lock_;
    // Entries have two forms, "Action " with the action's name and "Finish " with the
    // distribution's id, and are never removed.
    std::vector<std::string> log_;
};

} // namespace KELvo::Acd::Blocks::Tests
