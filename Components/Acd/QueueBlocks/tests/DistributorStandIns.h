// Stand-ins of the distributor's objects the call-center blocks use: a connection whose
// queues and customer sessions the test sets (an unknown one is not found), queues with
// their agents that open sessions, customer sessions that record what the blocks ask of
// them as lines of text and answer the availability changes as the test says, and agents
// whose state the blocks read and set. Every other operation answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Acd::Blocks::Tests {

// Plays the distributor in memory: the connection finds queues, agents and customer sessions by
// key in its maps, a queue opens sessions and lists its agents, and an agent session hands out its
// parties and their distributions. A case fills the public fields first, lets the blocks run and
// then compares the recorded lines of text, whose order is the order of the calls. Objects are
// handed out with a reference of their own, made by a temporary ComPtr and Detach, which the
// receiver releases. The text logs of sessions and the temporary states are kept under a mutex,
// but the public maps and vectors are not, so they should be filled before other threads use them.
class CCustomerSessionStandIn;

class CQueueStandIn final : public Platform::ComObject<CQueueStandIn, Platform::DispatchImpl<KELvo::Acd::IACDQueue>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr displayName;
    // Filled by the case directly, since put_Property answers E_NOTIMPL on a queue.
    std::map<std::u16string, Variant> properties;

    Bstr queueId;
    // get_Agents copies this list into a new collection, so a later change here does not reach a
    // collection already handed out.
    std::vector<Platform::ComPtr<KELvo::Acd::IACDAgent>> agents;
    // Holds a reference to each opened session, so a case can read its reports after the blocks
    // have let it go. Its size also numbers the next session.
    std::vector<Platform::ComPtr<CCustomerSessionStandIn>> opened;
    // Sets up each session OpenCustomerSession opens, before it is handed out.
    std::function<void(CCustomerSessionStandIn&)> onOpen;
    // The comma expression assigns first and then yields S_OK as the result. The other short
    // getters use the same form.
    HRESULT get_QueueID(Bstr* out) override { return *out = queueId, Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = displayName, Platform::S_OK; }
    HRESULT put_DisplayName(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        // Looked up with find, so that asking for an unknown name adds no entry. Such a name reads
        // as an empty value with S_OK, not as an error.
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT put_Property(const Platform::Bstr&, const Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Algorithm(KELvo::Acd::IACDAlgorithm**) override { return Platform::E_NOTIMPL; }
    HRESULT SetAlgorithm(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AlgorithmData(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Sessions(KELvo::Acd::IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    // Defined further down, where the customer session is a complete type. get_Agents waits in the
    // same way for the agents' collection.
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

// Records requests and carries none of them out: a new state, queue or address becomes a line in
// the reports, while the getters go on answering what the case has set. State changes are taken
// through SetSessionState only, as put_State and ChangeState answer E_NOTIMPL.
class CCustomerSessionStandIn final
    : public Platform::ComObject<CCustomerSessionStandIn, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>,
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>,
                                 KELvo::Acd::IACDSessionManager> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    // Set by the case, or by OpenCustomerSession for a session that a queue opens.
    Bstr sessionId;
    // The answers to SetAvailableForDistribution, one for each direction. The request is recorded
    // whatever the answer is, so a refused change also shows in the reports.
    HRESULT availableResult = Platform::S_OK, unavailableResult = Platform::S_OK;
    std::int32_t position = 1;
    // Returned by get_Position after it has written position, so the number arrives even when this
    // is a failure.
    HRESULT positionResult = Platform::S_OK;
    // Takes m_lock, so it may be called from pool threads, but not by code that already holds the
    // lock: std::mutex is not recursive.
    void Note(std::string s)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reports.push_back(std::move(s));
    }
    // Points into the object held by m_points and owns nothing. It is valid as long as the session
    // lives, and a case fires handler notifications through it.
    Platform::ConnectionPoint* handlers = nullptr;
    // Set in the constructor's body, which runs after all members are initialised, so m_points
    // exists here although it is declared last.
    CCustomerSessionStandIn() { handlers = &m_points->AddPoint(KELvo::Acd::IACDSessionHandlerNotification::iid); }
    // A new queue of the session's own. OpenCustomerSession does not put the opening queue here,
    // so a case that needs get_Queue to return that one sets it in onOpen.
    Platform::ComPtr<CQueueStandIn> queue = CQueueStandIn::Make();
    // Changes made through put_Property land here and leave no line in the reports, so a case
    // checks them by reading the map.
    std::map<std::u16string, Variant> properties;

    // Returns a copy made under the lock, so a case can compare it while the blocks go on adding
    // lines.
    std::vector<std::string> Reports() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_reports;
    }
    HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL available) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A true VARIANT_BOOL is -1, so the value is turned into "1" or "0" and not printed as a
        // number. The line is added directly because Note would take the lock a second time.
        m_reports.push_back(std::string("Available ") + (available ? "1" : "0"));
        return available ? availableResult : unavailableResult;
    }
    // The state is written in decimal: 0x40000100 gives "State 1073742080".
    HRESULT SetSessionState(std::int32_t s) override { return Note("State " + std::to_string(s)), Platform::S_OK; }
    HRESULT SetAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const Bstr&, const Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT ReturnActionResult(const Bstr&, const Variant&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT FinishInitialization() override { return Note("Initialised"), Platform::S_OK; }
    HRESULT Distribute(const Bstr&, KELvo::Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT Take(const Bstr&, KELvo::Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }

    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr* out) override { return *out = sessionId, Platform::S_OK; }
    HRESULT get_Type(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    // Expects a value that is not null. A name already present is overwritten.
    HRESULT put_Property(const Bstr& name, const Variant* value) override
    {
        properties[std::u16string(name.View())] = *value;
        return Platform::S_OK;
    }
    // The session stays usable and a second call adds a second line, which lets a case prove that
    // the blocks close it just once.
    HRESULT Close() override { return Note("Close"), Platform::S_OK; }
    HRESULT get_RunTimeStatistics(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Platform::Bstr&, const Platform::Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Platform::Bstr&, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const Bstr& a) override { return Note("Address " + a.Utf8()), Platform::S_OK; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    // Accepted without a line in the reports. Whether a session was opened as restorable shows
    // only in its "Opened" line.
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerID(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CustomerID(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    // The field holds the concrete class, so a second pointer of the interface type is made. It
    // takes the reference that Detach then gives to the caller.
    HRESULT get_Queue(KELvo::Acd::IACDQueue** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDQueue>(queue.Get()).Detach();
        return Platform::S_OK;
    }
    // Records the new queue's identifier but keeps the queue field, so get_Queue still returns the
    // earlier one. The identifier is asked for through the interface, so any implementation of a
    // queue will do, but not null.
    HRESULT put_Queue(KELvo::Acd::IACDQueue* q) override
    {
        Bstr id;
        q->get_QueueID(&id);
        return Note("Queue " + id.Utf8()), Platform::S_OK;
    }
    HRESULT get_Position(std::int32_t* out) override { return *out = position, positionResult; }
    HRESULT get_Priority(double*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RelativePriority(std::int32_t*) override { return Platform::E_NOTIMPL; }
    // Logged in decimal with its sign, so -1 gives "Priority -1".
    HRESULT put_RelativePriority(std::int32_t p) override { return Note("Priority " + std::to_string(p)), Platform::S_OK; }
    HRESULT get_Unloaded(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloadable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Unloadable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(KELvo::Acd::IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(KELvo::Acd::IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t, KELvo::Acd::IACDAgentSession*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }

protected:
    // The connection point container is a separate object, so the pointer returned holds a
    // reference to that object and not to the session. Any other interface gets null with
    // E_NOINTERFACE, as COM requires of a failed query.
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer) return m_points->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    // Gives the session a public way to add a connection point to the container it owns.
    class Points final : public Platform::ComObject<Points, Platform::ConnectionPointContainerImpl> {
    public:
        Platform::ConnectionPoint& AddPoint(const Platform::IID& iid) { return AddConnectionPoint(iid); }
    };
    Platform::ComPtr<Points> m_points = Points::Make();
    // Mutable because Reports is const and still has to lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_reports;
};

// A lasting state is kept in a field and counted, while a temporary one is only written to a list
// and leaves the field as it was. A case can therefore tell which of the two ways the blocks used.
class CAgentStandIn final
    : public Platform::ComObject<CAgentStandIn, Platform::DispatchImpl<KELvo::Acd::IACDAgent>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr loginName, displayName;
    std::int32_t state = 0;
    // Grows with each put_State, also when the value is the same as before, so setting a state
    // again differs from not touching it.
    int stateChanges = 0;
    HRESULT get_State(std::int32_t* out) override { return *out = state, Platform::S_OK; }
    // Three steps in one expression: store, count, and yield S_OK as the result.
    HRESULT put_State(std::int32_t s) override { return state = s, ++stateChanges, Platform::S_OK; }
    KELvo::Acd::ACDAgentType type = KELvo::Acd::ACDAgentType_Agent;
    // Returned by get_AgentType after type has been written, so the caller's variable holds the
    // type even when this is a failure.
    HRESULT typeResult = Platform::S_OK;
    // A name missing here reads as an empty value with S_OK. Only the case fills the map, because
    // put_Property answers E_NOTIMPL.
    std::map<std::u16string, Variant> properties;

    HRESULT get_LoginName(Bstr* out) override { return *out = loginName, Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = displayName, Platform::S_OK; }
    HRESULT get_AgentType(KELvo::Acd::ACDAgentType* out) override
    {
        *out = type;
        return typeResult;
    }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }

    HRESULT get_AgentID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Sessions(KELvo::Acd::IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Queues(KELvo::Acd::IACDQueueCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    // "<state> <resulting state> <seconds>" for every SetTemporaryState.
    std::vector<std::string> TemporaryStates() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_temporary;
    }
    HRESULT SetTemporaryState(std::int32_t state, std::int32_t then, std::int32_t seconds) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // For example, SetTemporaryState(3, 1, 60) adds "3 1 60". The parameter named state hides
        // the field of that name, which is not changed.
        m_temporary.push_back(std::to_string(state) + " " + std::to_string(then) + " " + std::to_string(seconds));
        return Platform::S_OK;
    }
    // What OpenAgentSession opens ("Open <type>" in opened).
    Platform::ComPtr<KELvo::Acd::IACDAgentSession> toOpen;
    std::vector<std::string> opened;
    // Each successful call hands out the same object, since toOpen keeps its own reference. With
    // toOpen null the caller gets null and E_FAIL, but the attempt is recorded first, so failed
    // openings show in opened too.
    HRESULT OpenAgentSession(const Bstr& type, const Bstr&, Platform::VARIANT_BOOL, KELvo::Acd::IACDAgentSession** out) override
    {
        opened.push_back("Open " + type.Utf8());
        *out = Platform::ComPtr<KELvo::Acd::IACDAgentSession>(toOpen).Detach();
        return toOpen ? Platform::S_OK : Platform::E_FAIL;
    }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT OpenAgentSessionEx(KELvo::Acd::IACDSessionCreationParameters*, const Bstr&,
                               KELvo::Acd::IACDAgentSession**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT get_PersonalQueue(KELvo::Acd::IACDQueue**) override { return Platform::E_NOTIMPL; }
    HRESULT put_AgentType(KELvo::Acd::ACDAgentType) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentRole(KELvo::Acd::ACDAgentRole*) override { return Platform::E_NOTIMPL; }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_temporary;
};

// A snapshot of the agents at the time of the call: the list is its own, but the agents in it are
// shared with the queue.
class CAgentsStandIn final
    : public Platform::ComObject<CAgentsStandIn, Platform::DispatchImpl<KELvo::Acd::IACDAgentCollection>> {
public:
    explicit CAgentsStandIn(std::vector<Platform::ComPtr<KELvo::Acd::IACDAgent>> items) : items_(std::move(items)) {}
    Platform::HRESULT get_Item(std::int32_t i, KELvo::Acd::IACDAgent** out) override
    {
        // The negative index is ruled out before the cast, which would turn it into a huge number.
        // With two agents, 0 and 1 are valid, while -1 and 2 give E_INVALIDARG and leave the
        // output unwritten.
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Platform::E_INVALIDARG;
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(items_[static_cast<std::size_t>(i)]).Detach();
        // A null entry in the list answers E_FAIL, so a case can make a single agent unreadable
        // while the others still work.
        return *out ? Platform::S_OK : Platform::E_FAIL;
    }
    // There is no enumerator, so the blocks have to walk the collection with get_Count and
    // get_Item.
    Platform::HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Count(std::int32_t* out) override
    {
        *out = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }

private:
    std::vector<Platform::ComPtr<KELvo::Acd::IACDAgent>> items_;
};

// Each step prepares the next: the session gets its identifier and first report, is kept by the
// queue, is adjusted by onOpen and only then reaches the caller. It always answers S_OK, so a case
// that needs a failure has to cause it in the session itself.
inline Platform::HRESULT CQueueStandIn::OpenCustomerSession(const Platform::Bstr& type, Platform::VARIANT_BOOL restorable,
                                                          KELvo::Acd::IACDCustomerSession** out)
{
    auto session = CCustomerSessionStandIn::Make();
    // The number is taken before the session joins the list. For a queue "Q7" the first session is
    // "CS-Q7-1" and the second "CS-Q7-2", and emptying opened starts again at 1.
    session->sessionId = Platform::Bstr(u"CS-" + std::u16string(queueId.View()) + u"-" +
                                        Platform::Utf8ToUtf16(std::to_string(opened.size() + 1)));
    // The first line of the new session's reports, such as "Opened Call restorable", or "Opened
    // Call" when the flag is false.
    session->Note("Opened " + type.Utf8() + (restorable ? " restorable" : ""));
    opened.push_back(session);
    // Called after the session has joined opened, so the function can find it there, and before
    // the caller sees it, so changed results or another identifier are in force from the first
    // use.
    if (onOpen) onOpen(*session);
    *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(session.Get()).Detach();
    return Platform::S_OK;
}
// The new collection is first held by a temporary pointer. The interface pointer takes its own
// reference before that temporary goes at the end of the statement, so the collection outlives it.
inline Platform::HRESULT CQueueStandIn::get_Agents(KELvo::Acd::IACDAgentCollection** out)
{
    *out = Platform::ComPtr<KELvo::Acd::IACDAgentCollection>(CAgentsStandIn::Make(agents).Get()).Detach();
    return Platform::S_OK;
}

// The distribution of a party of an agent session: records its finish in the session's log.
class CDistributionStandIn final
    : public Platform::ComObject<CDistributionStandIn, Platform::DispatchImpl<KELvo::Acd::IACDDistribution>> {
public:
    // The note function handed in by the agent session holds a plain pointer to that session, so a
    // distribution must not be finished after the session is gone.
    explicit CDistributionStandIn(std::function<void(std::string)> note, std::string id)
        : note_(std::move(note)), id_(std::move(id))
    {
    }
    // Gives a line such as "Finish CS-1". A repeated finish adds the line again.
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
    std::function<void(std::string)> note_;
    std::string id_;
};

// Copies the list of parties when it is made, so a party added to the agent session later appears
// only in the next collection. The sessions themselves are shared.
class CPartiesStandIn final
    : public Platform::ComObject<CPartiesStandIn, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSessionCollection>> {
public:
    explicit CPartiesStandIn(std::vector<Platform::ComPtr<CCustomerSessionStandIn>> items) : items_(std::move(items)) {}
    HRESULT get_Item(std::int32_t i, KELvo::Acd::IACDCustomerSession** out) override
    {
        // The same bounds as for the agents: with one party only index 0 is valid, and a refused
        // index leaves the output unwritten.
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Platform::E_INVALIDARG;
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(items_[static_cast<std::size_t>(i)].Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Count(std::int32_t* out) override { return *out = static_cast<std::int32_t>(items_.size()), Platform::S_OK; }
    HRESULT get__NewEnum(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    std::vector<Platform::ComPtr<CCustomerSessionStandIn>> items_;
};

// An agent session: its agent and parties set by the case; its actions and the finishes of
// its parties' distributions recorded in order; subscribers to its notifications.
class CAgentSessionStandIn final
    : public Platform::ComObject<CAgentSessionStandIn, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>>,
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>>,
                                 KELvo::Acd::IACDSessionManager> {
    // The container with its one connection point, for session notifications. The customer session
    // offers a point for handler notifications instead, so a sink must match the kind of session
    // it subscribes to.
    class Points final : public Platform::ComObject<Points, Platform::ConnectionPointContainerImpl> {
    public:
        // The body runs after the null initialiser of point, so the address stored here is not
        // overwritten.
        Points() { point = &AddConnectionPoint(KELvo::Acd::IACDSessionNotification::iid); }
        Platform::ConnectionPoint* point = nullptr;
    };

public:
    Platform::ComPtr<KELvo::Acd::IACDAgent> agent;
    // Read anew by each get_Parties, so a case can add or remove a party between two calls.
    std::vector<Platform::ComPtr<CCustomerSessionStandIn>> parties;
    // A case fires notifications through this point or counts its sinks. The reference is valid
    // only while the session lives.
    Platform::ConnectionPoint& Subscribers() { return *points_->point; }
    std::vector<std::string> Log()
    {
        std::lock_guard g(lock_);
        return log_;
    }
    // Used by the session's own actions and by the distributions it handed out, so one list shows
    // whether a party was finished before or after an action.
    void Note(std::string s)
    {
        std::lock_guard g(lock_);
        log_.push_back(std::move(s));
    }
    // The value of the last action, as the session got it.
    Platform::Variant lastActionValue;

    // The same identifier for each agent session, so a case with two of them cannot tell them
    // apart by it.
    HRESULT get_SessionID(Platform::Bstr* out) override { return *out = Platform::Bstr(u"AS-1"), Platform::S_OK; }
    // An agent the case has not set comes back as null with S_OK.
    HRESULT get_AgentInfo(KELvo::Acd::IACDAgent** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(agent).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Parties(KELvo::Acd::IACDCustomerSessionCollection** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSessionCollection>(CPartiesStandIn::Make(parties).Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT DoAction(const Platform::Bstr& action, const Platform::Variant& value, std::int32_t* cookie) override
    {
        // Only the action's name is logged. Its value goes to lastActionValue, which the next
        // action overwrites and no lock guards, so a case reads it when the action is over.
        Note("Action " + action.Utf8());
        lastActionValue = value;
        *cookie = 1;
        return Platform::S_OK;
    }
    // Accepts any identifier without looking for it among the parties and logs nothing by itself.
    // The line appears when the returned distribution is finished.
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
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer) return points_->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    Platform::ComPtr<Points> points_ = Points::Make();
    std::mutex lock_;
    std::vector<std::string> log_;
};

// The root from which the blocks reach all the other objects. Registered states, refusals, global
// properties and the supervisor session are kept under m_lock. The maps of queues, agents and
// customer sessions are looked up without it.
class CConnectionStandIn final
    : public Platform::ComObject<CConnectionStandIn, Platform::DispatchImpl<KELvo::Acd::IACDConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDConnection>>> {
    // The agent-session subscribers' container, handed out for IConnectionPointContainer
    // (an object of its own, so the connection keeps one path to IUnknown).
    class Subscribers final : public Platform::ComObject<Subscribers, Platform::ConnectionPointContainerImpl> {
    public:
        Subscribers()
        {
            point = &AddConnectionPoint(Platform::IidOf<KELvo::Acd::IACDAgentSessionConnectionNotification>());
        }
        Platform::ConnectionPoint* point = nullptr;
    };

public:

    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Type = KELvo::Acd::ACDObjectsType;

    // The names registered, in order of their first registration.
    std::vector<std::pair<std::u16string, Type>> Registered()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_order;
    }

    // Registering the name with the type fails with E_FAIL from now on.
    void Refuse(std::u16string name, Type type)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_refused.emplace_back(std::move(name), type);
    }
    // Lets a case check that the code it tests has subscribed, and that it has left nothing
    // subscribed at its end.
    std::size_t SubscriberCount() const { return m_sessions->point->Sinks().size(); }
    Platform::ConnectionPoint& SessionSubscribers() { return *m_sessions->point; }
    int Shutdowns() const { return m_shutdowns; }
    // What OpenSupervisorSession hands out (none: E_NOTIMPL).
    void SetSupervisorSession(Platform::ComPtr<KELvo::Acd::IACDSupervisorSession> session)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_supervisor = std::move(session);
    }

    // The same name and type always get the same identifier, and a new pair gets the next number.
    // The output is set to 0 before any further check, so a refused registration leaves 0 there
    // and no old value.
    HRESULT RegisterCustomState(const Bstr& name, Type type, const Bstr&, std::int32_t* id) override
    {
        if (!id)
            return Platform::E_POINTER;
        *id = 0;
        // These two types succeed with identifier 0 and are neither listed nor refusable. They
        // have to leave here because the table further down has three entries and is indexed by
        // the type.
        if (type == KELvo::Acd::ACDObjectsType_Queue || type == KELvo::Acd::ACDObjectsType_Global)
            return Platform::S_OK;
        std::lock_guard<std::mutex> g(m_lock);
        // Name and type must both match, so the same name can still be registered for another
        // type. The refusals are checked before the known names, so a pair registered earlier is
        // refused as well from then on.
        for (const auto& [refusedName, refusedType] : m_refused)
            if (refusedType == type && refusedName == name.View())
                return Platform::E_FAIL;
        auto key = std::make_pair(std::u16string(name.View()), type);
        auto it = m_ids.find(key);
        if (it == m_ids.end()) {
            static constexpr std::int32_t kKinds[] = {0x20000000, 0x10000000, 0x40000000};
            // The number counts the pairs already stored, over all types together, starting at
            // 0x100. If the first pair has type value 2 and the second 0, they get 0x40000100 and
            // 0x20000101. The size is read before the new pair is inserted.
            it = m_ids.emplace(key, kKinds[type] | (0x100 + static_cast<std::int32_t>(m_ids.size()))).first;
            // Kept beside the map because the map sorts its keys and loses the order of
            // registration. A known pair is not added again.
            m_order.push_back(key);
        }
        *id = it->second;
        return Platform::S_OK;
    }

    HRESULT OpenSupervisorSession(KELvo::Acd::IACDSupervisorSession** out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The same supervisor session is handed out on each call, as the field keeps its own
        // reference.
        if (!m_supervisor)
            return Platform::E_NOTIMPL;
        *out = Platform::ComPtr<KELvo::Acd::IACDSupervisorSession>(m_supervisor).Detach();
        return Platform::S_OK;
    }
    HRESULT OpenAdministratorSession(KELvo::Acd::IACDAdministratorSession**) override { return Platform::E_NOTIMPL; }
    // The lookup compares only the map's key, so the key should equal the queueId of the queue
    // stored under it.
    std::map<std::u16string, Platform::ComPtr<CQueueStandIn>> queues;
    // Filled by the case alone. A session opened through a queue does not appear here, so it must
    // be added before the blocks can find it by its identifier.
    std::map<std::u16string, Platform::ComPtr<CCustomerSessionStandIn>> sessions;
    // Counts failed lookups too, so a case can check how often the blocks ask for a queue and
    // whether they remember one they have found.
    int queueLookups = 0;
    HRESULT GetQueueByID(const Bstr& id, KELvo::Acd::IACDQueue** out) override
    {
        ++queueLookups;
        auto it = queues.find(std::u16string(id.View()));
        // An unknown queue gets the distributor's own error code and not a general failure, so the
        // blocks can tell it from a broken connection. The output is left unwritten.
        if (it == queues.end()) return KELvo::Acd::ACD_E_ObjectNotFound;
        *out = Platform::ComPtr<KELvo::Acd::IACDQueue>(it->second.Get()).Detach();
        return Platform::S_OK;
    }
    std::map<std::u16string, Platform::ComPtr<CAgentStandIn>> agents;
    // Finds the agent by the map's key and does not look at its loginName, so a case has to set
    // both alike.
    HRESULT GetAgentByLoginName(const Bstr& name, KELvo::Acd::IACDAgent** out) override
    {
        auto it = agents.find(std::u16string(name.View()));
        if (it == agents.end()) return KELvo::Acd::ACD_E_ObjectNotFound;
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(it->second.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT GetCustomerSessionByID(const Bstr& id, KELvo::Acd::IACDCustomerSession** out) override
    {
        auto it = sessions.find(std::u16string(id.View()));
        if (it == sessions.end()) return KELvo::Acd::ACD_E_ObjectNotFound;
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(it->second.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT GetAgentSessionByID(const Bstr&, KELvo::Acd::IACDAgentSession**) override { return Platform::E_NOTIMPL; }
    HRESULT GetWorkstationByName(const Bstr&, KELvo::Acd::IACDWorkstation**) override { return Platform::E_NOTIMPL; }
    HRESULT RestoreAgentSessions(const Bstr&, KELvo::Acd::IACDAgentSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT RestoreCustomerSessions(const Bstr&, KELvo::Acd::IACDCustomerSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT GetStateName(std::int32_t, Type, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRegisteredStates(Type, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetStateDisplayName(std::int32_t, Type, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRegisteredStates2(Type, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    // The global properties the test sets; a name not set is empty.
    void SetProperty(std::u16string name, Platform::Variant value)
    {
        // Takes the lock itself, so it must be called without m_lock held.
        std::lock_guard<std::mutex> g(m_lock);
        m_properties[std::move(name)] = std::move(value);
    }
    HRESULT get_Property(const Bstr& name, Platform::Variant* value) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The value is copied out under the lock, so a change made at the same time on another
        // thread cannot tear it.
        auto it = m_properties.find(std::u16string(name.View()));
        *value = it == m_properties.end() ? Platform::Variant() : it->second;
        return Platform::S_OK;
    }
    // Stores the value, as the distributor keeps its global properties.
    HRESULT put_Property(const Bstr& name, const Platform::Variant* value) override
    {
        if (!value)
            return Platform::E_POINTER;
        // Goes through SetProperty without locking first, because a second lock of the same mutex
        // on one thread is not allowed.
        SetProperty(std::u16string(name.View()), *value);
        return Platform::S_OK;
    }
    HRESULT CreateSessionParameters(const Bstr&, const Bstr&, const Bstr&, Platform::VARIANT_BOOL,
                                    KELvo::Acd::IACDSessionCreationParameters**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
    // Only counts. The connection goes on answering afterwards, so a case can check that it was
    // shut down exactly once and still read what was recorded.
    HRESULT Shutdown() override
    {
        ++m_shutdowns;
        return Platform::S_OK;
    }

protected:
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer)
            return m_sessions->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    // Made together with the connection and kept as long as it lives, so the references given out
    // by SessionSubscribers stay valid for that time.
    Platform::ComPtr<Subscribers> m_sessions = Subscribers::Make();
    std::atomic<int> m_shutdowns{0};
    Platform::ComPtr<KELvo::Acd::IACDSupervisorSession> m_supervisor;
    std::map<std::u16string, Platform::Variant> m_properties;
    std::vector<std::pair<std::u16string, Type>> m_refused;
    std::mutex m_lock;
    // Holds the same pairs as m_order, here with their identifiers. Both grow in the same step
    // under the lock and nothing is removed, so a number is not given out twice.
    std::map<std::pair<std::u16string, Type>, std::int32_t> m_ids;
    std::vector<std::pair<std::u16string, Type>> m_order;
};

} // namespace KELvo::Acd::Blocks::Tests
