// Stand-ins for the distributor's queues, agents, customer sessions and distributions, for the
// tests of the distributor's clients: those that follow distributed calls and the call-center
// blocks. The queue's display name, properties and agents, the customer session's identifier
// and queue, and the distribution's sessions and connection are set by the test; a queue opens
// customer sessions ("CS-<queue>-<n>"), each set up by the test's onOpen before it is handed
// out. The distribution records the states it is changed to and the controls registered on it,
// and takes subscribers to its break of the connection. The customer session records what it
// is asked as lines of text (its availability "Available <0|1>", "State <n>", "Initialised",
// "Close", "Address <a>", "Queue <id>", "Priority <n>", "Opened <type>[ restorable]"), keeps
// the properties put, answers the availability changes and its position as the test says and
// takes subscribers to its handler notifications; one the test describes also answers its
// address, type and start time. A queue's agents (StandInAgent of StandInAgentSession.h) are
// handed out as a collection. Every other operation answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Testing/StandInAgentSession.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

// Links distribution, customer session, queue and agents so that a client can walk from one to the
// next. Getters for objects hand out a counted reference, which the caller has to release. What
// clients do is kept as report lines, states and controls under a mutex, while the public fields
// have no lock, so the test should set them before other threads use the object. Subscriptions go
// to inner connection point containers, reached through QueryMore. Two queue methods are defined
// further down, after the classes they create.
class StandInCustomerSession;

class StandInQueue final : public Platform::ComObject<StandInQueue, Platform::DispatchImpl<KELvo::Acd::IACDQueue>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr displayName;
    Bstr queueId;
    std::map<std::u16string, Variant> properties;
    std::vector<Platform::ComPtr<KELvo::Acd::IACDAgent>> agents;
    // The sessions OpenCustomerSession opened, in order.
    std::vector<Platform::ComPtr<StandInCustomerSession>> opened;
    // Sets up each session OpenCustomerSession opens, before it is handed out.
    std::function<void(StandInCustomerSession&)> onOpen;

    // The assignment binds tighter than the comma, so the text is stored first and S_OK is what
    // gets returned. The other short getters use the same form.
    HRESULT get_QueueID(Bstr* out) override { return *out = queueId, Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = displayName, Platform::S_OK; }
    HRESULT put_DisplayName(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        // Names are compared exactly, including case. A name the test did not set answers a
        // default Variant with S_OK, so a client cannot tell a missing property by the result
        // code.
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT put_Property(const Platform::Bstr&, const Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Algorithm(KELvo::Acd::IACDAlgorithm**) override { return Platform::E_NOTIMPL; }
    HRESULT SetAlgorithm(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AlgorithmData(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Sessions(KELvo::Acd::IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    // The body has to wait until StandInCustomerSession is a complete type, since it creates one;
    // get_Agents waits for StandInAgents in the same way.
    HRESULT OpenCustomerSession(const Platform::Bstr& type, Platform::VARIANT_BOOL restorable,
                                KELvo::Acd::IACDCustomerSession** out) override;
    HRESULT OpenCustomerSessionEx(KELvo::Acd::IACDSessionCreationParameters*, KELvo::Acd::IACDCustomerSession**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Agents(KELvo::Acd::IACDAgentCollection** out) override;
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentAvailableStatus(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AgentAvailableStatus(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_DistributionLimit(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DistributionLimit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_WaitingLimit(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_WaitingLimit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Enabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Enabled(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Personal(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT ClearRequests() override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(KELvo::Acd::IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT BulkImport(const Platform::Bstr&, std::int32_t, const Platform::Variant&, const Platform::Variant&, const Platform::Variant&, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_QueueType(KELvo::Acd::ACDQueueType*) override { return Platform::E_NOTIMPL; }
    HRESULT put_QueueType(KELvo::Acd::ACDQueueType) override { return Platform::E_NOTIMPL; }
};

// One object implements both IACDCustomerSession and IACDSessionManager, so a single report list
// can show the order of calls across the two.
class StandInCustomerSession final
    : public Platform::ComObject<StandInCustomerSession, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>,
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>,
                                 KELvo::Acd::IACDSessionManager> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    // Member initializers run before this body, so m_points already exists although it is declared
    // further down. The point belongs to that container, so handlers must not be used after the
    // session is gone.
    StandInCustomerSession() { handlers = &m_points->AddPoint(KELvo::Acd::IACDSessionHandlerNotification::iid); }

    Bstr sessionId;
    // Starts as an empty queue of the session's own, so get_Queue has an object to hand out from
    // the start. Opening a session through a queue does not change this field; onOpen can.
    Platform::ComPtr<StandInQueue> queue = StandInQueue::Make();
    std::map<std::u16string, Variant> properties;
    // Address, Type and StartTime answer these once described is set.
    bool described = false;
    Bstr address, type;
    Platform::DATE startTime = 0;
    // What SetAvailableForDistribution answers (the change is reported all the same): making
    // the session unavailable answers unavailableResult when the test set one.
    HRESULT availableResult = Platform::S_OK;
    std::optional<HRESULT> unavailableResult;
    // What Position answers.
    std::int32_t position = 1;
    HRESULT positionResult = Platform::S_OK;
    // The subscribers to the session's handler notifications.
    Platform::ConnectionPoint* handlers = nullptr;

    // Takes m_lock itself, and std::mutex is not recursive, so it must not be called by code that
    // already holds the lock.
    void Note(std::string s)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reports.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the test can go through the lines while the client
    // keeps adding more.
    std::vector<std::string> Reports() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_reports;
    }
    HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL available) override
    {
        // Appends directly instead of through Note, because the lock is already held here.
        std::lock_guard<std::mutex> g(m_lock);
        m_reports.push_back(std::string("Available ") + (available ? "1" : "0"));
        // An unset unavailableResult falls back to availableResult, so one field can answer both
        // directions. With availableResult at E_FAIL and unavailableResult at S_OK, making the
        // session available fails and withdrawing it succeeds; both calls leave their line in the
        // report.
        return available ? availableResult : unavailableResult.value_or(availableResult);
    }
    HRESULT SetSessionState(std::int32_t s) override { return Note("State " + std::to_string(s)), Platform::S_OK; }
    HRESULT SetAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const Bstr&, const Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT ReturnActionResult(const Bstr&, const Variant&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT FinishInitialization() override { return Note("Initialised"), Platform::S_OK; }
    HRESULT Distribute(const Bstr&, KELvo::Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT Take(const Bstr&, KELvo::Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }

    HRESULT get_StartTime(Platform::DATE* out) override
    {
        // Until described is set, the call fails and *out is left untouched, so a caller must not
        // read it. The type and the address behave alike.
        return described ? (*out = startTime, Platform::S_OK) : Platform::E_NOTIMPL;
    }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    // Answers whether or not described is set, unlike the type, address and start time.
    HRESULT get_SessionID(Bstr* out) override { return *out = sessionId, Platform::S_OK; }
    HRESULT get_Type(Platform::Bstr* out) override { return described ? (*out = type, Platform::S_OK) : Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT put_Property(const Bstr& name, const Variant* value) override
    {
        // A second put under the same name replaces the first value. No report line is written, so
        // a test checks the properties map instead. The value is dereferenced, so it has to be
        // non-null.
        properties[std::u16string(name.View())] = *value;
        return Platform::S_OK;
    }
    HRESULT Close() override { return Note("Close"), Platform::S_OK; }
    HRESULT get_RunTimeStatistics(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Platform::Bstr&, const Platform::Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Platform::Bstr&, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Platform::Bstr* out) override
    {
        return described ? (*out = address, Platform::S_OK) : Platform::E_NOTIMPL;
    }
    HRESULT put_Address(const Bstr& a) override { return Note("Address " + a.Utf8()), Platform::S_OK; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    // Accepted without a report line, so a client that sets it carries on and the test sees no
    // trace of the call.
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerID(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CustomerID(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    // The temporary ComPtr takes a reference and Detach passes it to the caller. Handing out the
    // bare pointer would let the caller's release use up the reference that the session itself
    // holds.
    HRESULT get_Queue(KELvo::Acd::IACDQueue** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDQueue>(queue.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT put_Queue(KELvo::Acd::IACDQueue* q) override
    {
        // Only the identifier is noted: a queue whose identifier is Q7 adds the line "Queue Q7".
        // The queue field keeps its value, so get_Queue goes on answering what the test set. The
        // argument has to be non-null.
        Bstr id;
        q->get_QueueID(&id);
        return Note("Queue " + id.Utf8()), Platform::S_OK;
    }
    // The position is written even when positionResult is a failure, so a test can pair any number
    // with any code.
    HRESULT get_Position(std::int32_t* out) override { return *out = position, positionResult; }
    HRESULT get_Priority(double*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RelativePriority(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_RelativePriority(std::int32_t p) override { return Note("Priority " + std::to_string(p)), Platform::S_OK; }
    HRESULT get_Unloaded(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloadable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Unloadable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(KELvo::Acd::IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(KELvo::Acd::IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t, KELvo::Acd::IACDAgentSession*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }

protected:
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        // The container handed out is the Points object, where subscribers find the point that
        // handlers refers to. Any other interface gets a null pointer and E_NOINTERFACE, as COM
        // asks of a failed query.
        if (iid == Platform::IID_IConnectionPointContainer) return m_points->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    // The handler subscribers' container (an object of its own, so the session keeps one path
    // to IUnknown).
    class Points final : public Platform::ComObject<Points, Platform::ConnectionPointContainerImpl> {
    public:
        Platform::ConnectionPoint& AddPoint(const Platform::IID& iid) { return AddConnectionPoint(iid); }
    };
    Platform::ComPtr<Points> m_points = Points::Make();
    // Mutable so that the const method Reports can lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_reports;
};

// Holds its own copy of the agent list. Agents added to the queue afterwards appear in the
// collection from the next get_Agents call, not in one already handed out.
class StandInAgents final
    : public Platform::ComObject<StandInAgents, Platform::DispatchImpl<KELvo::Acd::IACDAgentCollection>> {
public:
    explicit StandInAgents(std::vector<Platform::ComPtr<KELvo::Acd::IACDAgent>> items) : items_(std::move(items)) {}
    Platform::HRESULT get_Item(std::int32_t i, KELvo::Acd::IACDAgent** out) override
    {
        // Indexes start at 0: with two agents, 0 and 1 are valid, while -1 and 2 give
        // E_INVALIDARG. The sign is tested first, because a negative number cast to size_t would
        // become a huge one.
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Platform::E_INVALIDARG;
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(items_[static_cast<std::size_t>(i)]).Detach();
        // A null entry in the test's list comes out as a null pointer with E_FAIL, so S_OK means
        // there is an agent to use.
        return *out ? Platform::S_OK : Platform::E_FAIL;
    }
    // Enumeration is not offered; clients have to step through get_Count and get_Item.
    Platform::HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Count(std::int32_t* out) override
    {
        *out = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }

private:
    std::vector<Platform::ComPtr<KELvo::Acd::IACDAgent>> items_;
};

inline Platform::HRESULT StandInQueue::OpenCustomerSession(const Platform::Bstr& type, Platform::VARIANT_BOOL restorable,
                                                         KELvo::Acd::IACDCustomerSession** out)
{
    auto session = StandInCustomerSession::Make();
    // The number is taken before the session joins opened, hence the + 1: for a queue whose
    // identifier is Q1 the first session is "CS-Q1-1" and the second "CS-Q1-2". The test has to
    // set queueId before the first call, and clearing opened starts the numbering again.
    session->sessionId = Platform::Bstr(u"CS-" + std::u16string(queueId.View()) + u"-" +
                                        Platform::Utf8ToUtf16(std::to_string(opened.size() + 1)));
    // Noted before onOpen runs, so this is the first line of the report, and whatever the callback
    // notes comes after it.
    session->Note("Opened " + type.Utf8() + (restorable ? " restorable" : ""));
    // The queue keeps a reference, so the test can still inspect the session after the client has
    // released it. Adding it before onOpen lets the callback find it as the last entry.
    opened.push_back(session);
    // The check is needed because calling an empty std::function throws std::bad_function_call.
    if (onOpen) onOpen(*session);
    *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(session.Get()).Detach();
    return Platform::S_OK;
}

// Each call builds a new collection. The ComPtr returned by Make is a temporary that dies with the
// statement; the second ComPtr's reference, passed on by Detach, is what keeps the collection
// alive for the caller.
inline Platform::HRESULT StandInQueue::get_Agents(KELvo::Acd::IACDAgentCollection** out)
{
    *out = Platform::ComPtr<KELvo::Acd::IACDAgentCollection>(StandInAgents::Make(agents).Get()).Detach();
    return Platform::S_OK;
}

// Records what a client does to a distribution and hands out the parts the test put in. States and
// controls share one mutex, so clients may report from several threads.
class StandInDistribution final
    : public Platform::ComObject<StandInDistribution, Platform::DispatchImpl<KELvo::Acd::IACDDistribution>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Platform::ComPtr<StandInCustomerSession> customer = StandInCustomerSession::Make();
    // Null until the test sets it, as is connection. Their getters then answer S_OK with a null
    // pointer, so the result code alone does not tell a client that there is an object.
    Platform::ComPtr<KELvo::Acd::IACDAgentSession> agentSession;
    Platform::ComPtr<Platform::IUnknown> connection;

    // The subscribers to the break of the connection, handed out for
    // IConnectionPointContainer (an object of its own, so the distribution keeps one path to
    // IUnknown).
    class Notifications final : public Platform::ComObject<Notifications, Platform::ConnectionPointContainerImpl> {
    public:
        // Added in the constructor, so point is set by the time anyone can hold a Notifications
        // object, and SubscriberCount can use it without a check.
        Notifications() { point = &AddConnectionPoint(Platform::IidOf<KELvo::Acd::IACDDistributionNotification>()); }
        Platform::ConnectionPoint* point = nullptr;
    };
    // Counts the sinks attached at the moment. A test can compare it before and after a client
    // goes away to see whether the subscription was undone.
    std::size_t SubscriberCount() const { return m_notifications->point->Sinks().size(); }

    std::vector<std::int32_t> States() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_states;
    }

    HRESULT get_CustomerSession(KELvo::Acd::IACDCustomerSession** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(customer.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_AgentSession(KELvo::Acd::IACDAgentSession** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDAgentSession>(agentSession).Detach();
        return Platform::S_OK;
    }
    HRESULT get_DistributionKind(KELvo::Acd::ACDDistributionKind*) override { return Platform::E_NOTIMPL; }
    HRESULT Finish() override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t state) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // States are kept in call order without checking or merging: changing to 2 twice leaves
        // {2, 2}.
        m_states.push_back(state);
        return Platform::S_OK;
    }
    // The controls registered now (each registration counts).
    std::size_t ControlCount() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_controls.size();
    }
    HRESULT SetControl(Platform::IUnknown* control) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The ComPtr holds a reference, so a control stays alive until it is removed or the
        // distribution goes. Registering the same control twice makes two entries.
        m_controls.push_back(Platform::ComPtr<Platform::IUnknown>(control));
        return Platform::S_OK;
    }
    HRESULT RemoveControl(Platform::IUnknown* control) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Removes one registration per call: a control registered twice goes from 2 to 1 to 0, and
        // a third removal gives E_INVALIDARG. Entries are matched by pointer value, so the caller
        // has to pass the same IUnknown pointer it registered.
        for (auto it = m_controls.begin(); it != m_controls.end(); ++it)
            if (it->Get() == control) {
                // Erasing invalidates the iterator, so the loop must be left right after it.
                m_controls.erase(it);
                return Platform::S_OK;
            }
        return Platform::E_INVALIDARG;
    }
    HRESULT Cancel() override { return Platform::E_NOTIMPL; }
    HRESULT get_Connection(Platform::IUnknown** out) override
    {
        *out = Platform::ComPtr<Platform::IUnknown>(connection).Detach();
        return Platform::S_OK;
    }

protected:
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        // Subscribers get the inner Notifications object, whose single point is the one
        // SubscriberCount reads. Other interfaces are refused with a null pointer.
        if (iid == Platform::IID_IConnectionPointContainer)
            return m_notifications->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    // Created with the distribution, so a client can subscribe before the test has set anything
    // else.
    Platform::ComPtr<Notifications> m_notifications = Notifications::Make();
    mutable std::mutex m_lock;
    std::vector<std::int32_t> m_states;
    std::vector<Platform::ComPtr<Platform::IUnknown>> m_controls;
};

} // namespace Testing
