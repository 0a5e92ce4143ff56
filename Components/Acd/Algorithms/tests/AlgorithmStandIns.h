// Stand-ins for what an algorithm reads of a candidate: an agent session with its seconds in
// the state and its agent, the agent with its login name and run-time statistics, and the
// statistics' counter names and values. Each member can be told to fail.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Acd::Tests {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

// An array of VARIANTs, as the statistics hand out their names and values.
inline Variant VariantArray(const std::vector<Variant>& items)
{
    // The element count is fixed here, so an empty list still gives a valid array of zero elements
    // rather than a Variant without an array.
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    // Elements() is written by plain index; the bound is the same items.size() the array was sized
    // with, so keep the two in step when changing either.
    for (std::size_t i = 0; i < items.size(); ++i)
        array.Elements()[i] = items[i];
    // The Variant takes the array over by move, so the array must not be used after this line.
    return Variant::FromArray(std::move(array));
}

// Holds the counters as two separate Variants that a reader has to pair by index. SetCounters
// fills both at once, while get_Names and get_Values each copy out one of them, so later changes
// don't reach a reader's copy.
class CStandInStatistics final
    : public Platform::ComObject<CStandInStatistics, Platform::DispatchImpl<IACDRuntimeStatistics>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDRuntimeStatistics>>> {
public:
    // Public so that a test can also assign them directly, for example arrays of unequal length or
    // something that is no array. Until SetCounters or such an assignment they are
    // default-constructed Variants.
    Variant names, values;
    // Only a failure code has an effect: get_Names returns it as it is. A success code such as
    // S_FALSE passes the check and get_Names still returns S_OK.
    HRESULT namesResult = Platform::S_OK;

    // Counters by name: the names array and the values array side by side.
    void SetCounters(const std::vector<std::pair<std::u16string, Variant>>& counters)
    {
        // Both lists grow in the same pass, which keeps entry i of one belonging to entry i of the
        // other. {("Calls", 3), ("Work", 7)} becomes names [Calls, Work] and values [3, 7]. Order
        // and duplicate names are kept.
        std::vector<Variant> n, v;
        for (const auto& [name, value] : counters) {
            n.emplace_back(Bstr(name));
            v.push_back(value);
        }
        // Replaces the earlier counters instead of adding to them, so a test passes the complete
        // set each time. An empty set leaves two arrays of zero elements.
        names = VariantArray(n);
        values = VariantArray(v);
    }

    // The combined form is not served: a reader has to fetch names and values through the two
    // getters below.
    HRESULT get_ValuesWithNames(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Names(Variant* out) override
    {
        // Checked before the output is touched, so on failure the caller's Variant keeps what it
        // held.
        if (Platform::FAILED(namesResult)) return namesResult;
        *out = names;
        return Platform::S_OK;
    }
    // Has no result switch of its own: with namesResult set to a failure, the values are still
    // handed out with S_OK.
    HRESULT get_Values(Variant* out) override
    {
        *out = values;
        return Platform::S_OK;
    }
    HRESULT get_Counters(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Reset() override { return Platform::E_NOTIMPL; }
};

// Answers only for its login name and its statistics; the other members return E_NOTIMPL and leave
// their outputs alone. Code under test that starts to read something more of an agent needs that
// member filled in here first.
class CStandInAgent final
    : public Platform::ComObject<CStandInAgent, Platform::DispatchImpl<IACDAgent>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAgent>>> {
public:
    // Empty until a test sets it, and get_LoginName then still succeeds, with an empty string. A
    // failing read has to be asked for through loginResult.
    std::u16string login;
    // Made together with the agent, so a test can call SetCounters on it straight away. It must
    // stay non-null, because get_Statistics calls AddRef through it unchecked.
    Platform::ComPtr<CStandInStatistics> statistics = CStandInStatistics::Make();
    HRESULT loginResult = Platform::S_OK;

    HRESULT get_AgentID(Bstr*) override { return Platform::E_NOTIMPL; }
    // Builds a new string from login on each call, so a name changed between two calls shows in
    // the second.
    HRESULT get_LoginName(Bstr* out) override
    {
        if (Platform::FAILED(loginResult)) return loginResult;
        *out = Bstr(login);
        return Platform::S_OK;
    }
    HRESULT get_DisplayName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Sessions(IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Queues(IACDQueueCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT SetTemporaryState(std::int32_t, std::int32_t, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT OpenAgentSession(const Bstr&, const Bstr&, Platform::VARIANT_BOOL, IACDAgentSession**) override
    {
        return Platform::E_NOTIMPL;
    }
    // Hands out the agent's own statistics object, not a copy, so counters set later are seen
    // through a pointer fetched earlier. The caller releases what it gets, and Get() adds no
    // reference; without the AddRef that release would use up the one held by the member.
    HRESULT get_Statistics(IACDRuntimeStatistics** out) override
    {
        *out = statistics.Get();
        statistics->AddRef();
        return Platform::S_OK;
    }
    HRESULT OpenAgentSessionEx(IACDSessionCreationParameters*, const Bstr&, IACDAgentSession**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT get_PersonalQueue(IACDQueue**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentType(ACDAgentType*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AgentType(ACDAgentType) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentRole(ACDAgentRole*) override { return Platform::E_NOTIMPL; }
};

// The statistics' side of a session: its number and, for an agent session, its agent's.
template <class Itf>
class CStandInSessionInfo : public Platform::DispatchImpl<Itf> {
public:
    // Set by the test; nothing here assigns numbers or keeps them distinct, so two sessions left
    // alone both report 0.
    std::int32_t sessionNumber = 0;

    HRESULT get_SessionNumber(std::int32_t* out) override
    {
        *out = sessionNumber;
        return Platform::S_OK;
    }
    HRESULT get_SessionGUID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionType(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionStartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionEndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionAddress(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetSessionProperty(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
};
// Adds the agent's number to the session number. CStandInAgentSession lists it as a further base,
// so that the same object answers both as the engine's session and as the statistics' one.
class CStandInAgentSessionInfo : public CStandInSessionInfo<CallStats::ICallStatsAgentSessionInfo> {
public:
    // Not linked to the agent object of the session: CStandInAgent carries no number, so a test
    // that needs both sets the number here and the login name there.
    std::int32_t agentNumber = 0;

    // No agent object is available on this side; the number below is all a reader can get.
    HRESULT get_StatisticsAgentInfo(CallStats::ICallStatsAgentInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentNumber(std::int32_t* out) override
    {
        *out = agentNumber;
        return Platform::S_OK;
    }
};

// Joins the engine's session interface with the statistics' one in a single object. Both bases
// bring a DispatchImpl, and Via names the IACDAgentSession one as the route to IDispatch.
class CStandInAgentSession final
    : public Platform::ComObject<CStandInAgentSession, Platform::DispatchImpl<IACDAgentSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAgentSession>>,
                                 CStandInAgentSessionInfo> {
public:
    // A stored number that no clock advances: a session set to 200 reports 200 until the test
    // changes it.
    std::int32_t secondsInState = 0;
    // A failure code here makes get_LastStateDuration return it without writing the seconds, while
    // get_AgentInfo goes on succeeding.
    HRESULT durationResult = Platform::S_OK;
    // Each session makes its own agent. For two sessions of one agent, assign the same pointer to
    // both; it must not be null when get_AgentInfo is called.
    Platform::ComPtr<CStandInAgent> agent = CStandInAgent::Make();

    // The added reference belongs to the caller, as with the agent's statistics.
    HRESULT get_AgentInfo(IACDAgent** out) override
    {
        *out = agent.Get();
        agent->AddRef();
        return Platform::S_OK;
    }
    HRESULT get_LastStateDuration(std::int32_t* out) override
    {
        if (Platform::FAILED(durationResult)) return durationResult;
        *out = secondsInState;
        return Platform::S_OK;
    }
    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Type(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::E_NOTIMPL; }
    HRESULT get_RunTimeStatistics(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Bstr&, const Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    // The session has no statistics of its own to give: counters are reached through get_AgentInfo
    // and then the agent's get_Statistics.
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Workstation(IACDWorkstation**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT CloseWithReason(std::int32_t, const Bstr&) override { return Platform::E_NOTIMPL; }
};

// A request with its address, customer identifier, properties and session number.
class CStandInRequest final
    : public Platform::ComObject<CStandInRequest, Platform::DispatchImpl<IACDCustomerSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDCustomerSession>>,
                                 CStandInSessionInfo<CallStats::ICallStatsCustomerSessionInfo>> {
public:
    std::u16string address, customerId;
    // Filled directly by the test, since put_Property is not served. Names are compared exactly,
    // including upper and lower case.
    std::map<std::u16string, Variant> properties;

    HRESULT get_Address(Bstr* out) override
    {
        *out = Bstr(address);
        return Platform::S_OK;
    }
    HRESULT get_CustomerID(Bstr* out) override
    {
        *out = Bstr(customerId);
        return Platform::S_OK;
    }
    // A missing name is not an error: with only "Skill" stored as 5, asking for "Skill" gives 5,
    // while "skill" gives a default-constructed Variant, both with S_OK.
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        // The map's default comparison looks up by its own key type, hence the string built from
        // the view.
        const auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    // Separate from get_CustomerID above: customerId is not reported through this member.
    HRESULT get_RequestCustomerID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastQueueID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Type(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::E_NOTIMPL; }
    HRESULT get_RunTimeStatistics(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Bstr&, const Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    // Unlike an agent session, a request reports no time in its state.
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT put_CustomerID(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Queue(IACDQueue**) override { return Platform::E_NOTIMPL; }
    HRESULT put_Queue(IACDQueue*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Position(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Priority(double*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RelativePriority(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_RelativePriority(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloaded(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloadable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Unloadable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t, IACDAgentSession*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
};

} // namespace KELvo::Acd::Tests
