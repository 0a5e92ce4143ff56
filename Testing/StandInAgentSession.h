// Stand-ins for one agent session of the distributor and its agent, for the tests of the
// distributor's clients that watch sessions: the session's type, address, state, properties and
// workstation-free close, the agent's names, type and properties, all set by the test and
// recorded as the client changes them (the agent's temporary states too; an agent given a
// state keeps the state put, one given a session to open records each opening). CloseWithReason fails
// with the result the test sets (S_OK: the session records the reason and text). As its
// handler's session manager it records every report in order as a line of text (Reports()) and
// hands out the distributions the test gives for a customer session; its handlers subscribe to
// it (HandlerCount(), Handlers()) for the distributor's handler calls. Every other operation
// answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

class StandInAgent final
    : public Platform::ComObject<StandInAgent, Platform::DispatchImpl<KELvo::Acd::IACDAgent>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr loginName, displayName;
    KELvo::Acd::ACDAgentType type = KELvo::Acd::ACDAgentType_Agent;
    HRESULT typeResult = Platform::S_OK;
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

    Bstr agentId; // answered when set
    HRESULT get_AgentID(Bstr* out) override
    {
        if (agentId.IsNull()) return Platform::E_NOTIMPL;
        return *out = agentId, Platform::S_OK;
    }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    // The agent's state once the test gives it one (none: E_NOTIMPL), kept as it is put;
    // stateChanges counts the puts.
    std::optional<std::int32_t> state;
    int stateChanges = 0;
    HRESULT get_State(std::int32_t* out) override
    {
        if (!state) return Platform::E_NOTIMPL;
        return *out = *state, Platform::S_OK;
    }
    HRESULT put_State(std::int32_t s) override
    {
        if (!state) return Platform::E_NOTIMPL;
        return state = s, ++stateChanges, Platform::S_OK;
    }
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
        m_temporary.push_back(std::to_string(state) + " " + std::to_string(then) + " " + std::to_string(seconds));
        return Platform::S_OK;
    }
    // What OpenAgentSession opens once the test gives one (none: E_NOTIMPL); each opening is
    // recorded as "Open <type>".
    Platform::ComPtr<KELvo::Acd::IACDAgentSession> toOpen;
    std::vector<std::string> opened;
    HRESULT OpenAgentSession(const Bstr& type, const Bstr&, Platform::VARIANT_BOOL, KELvo::Acd::IACDAgentSession** out) override
    {
        if (!toOpen) return Platform::E_NOTIMPL;
        opened.push_back("Open " + type.Utf8());
        *out = Platform::ComPtr<KELvo::Acd::IACDAgentSession>(toOpen).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT OpenAgentSessionEx(KELvo::Acd::IACDSessionCreationParameters*, const Bstr&,
                               KELvo::Acd::IACDAgentSession**) override
    {
        return Platform::E_NOTIMPL;
    }
    // What get_Properties hands out (none: E_NOTIMPL).
    Platform::ComPtr<KELvo::Acd::IACDProperties> propertySet;
    HRESULT get_Properties(KELvo::Acd::IACDProperties** out) override
    {
        if (!propertySet)
            return Platform::E_NOTIMPL;
        *out = Platform::ComPtr<KELvo::Acd::IACDProperties>(propertySet).Detach();
        return Platform::S_OK;
    }
    Platform::ComPtr<KELvo::Acd::IACDQueue> personalQueue; // answered when set
    HRESULT get_PersonalQueue(KELvo::Acd::IACDQueue** out) override
    {
        if (!personalQueue) return Platform::E_NOTIMPL;
        *out = Platform::ComPtr<KELvo::Acd::IACDQueue>(personalQueue).Detach();
        return Platform::S_OK;
    }
    HRESULT put_AgentType(KELvo::Acd::ACDAgentType) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentRole(KELvo::Acd::ACDAgentRole*) override { return Platform::E_NOTIMPL; }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_temporary;
};

// The workstation a session was opened at: its name, set by the test.
class StandInWorkstation final
    : public Platform::ComObject<StandInWorkstation, Platform::DispatchImpl<KELvo::Acd::IACDWorkstation>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;

    Bstr name;

    HRESULT get_Name(Bstr* out) override
    {
        *out = name;
        return Platform::S_OK;
    }
    HRESULT get_PBXLineAddress(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_PBXLineAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_DisplayName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr&, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
};

class StandInAgentSession final
    : public Platform::ComObject<StandInAgentSession, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>>,
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDAgentSession>>,
                                 KELvo::Acd::IACDSessionManager> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    // The handlers' container, handed out for IConnectionPointContainer (an object of its
    // own, so the session keeps one path to IUnknown).
    class Handlers final : public Platform::ComObject<Handlers, Platform::ConnectionPointContainerImpl> {
    public:
        Handlers()
        {
            point = &AddConnectionPoint(Platform::IidOf<KELvo::Acd::IACDSessionHandlerNotification>());
            requests = &AddConnectionPoint(Platform::IidOf<KELvo::Acd::IACDAgentSessionNotification>());
        }
        Platform::ConnectionPoint* point = nullptr;
        // The session's request notifications, for their watchers.
        Platform::ConnectionPoint* requests = nullptr;
    };

    struct CloseCall {
        std::int32_t reason;
        std::string text;
    };

    // Set by the test before the client sees the session.
    Bstr type;
    Platform::ComPtr<StandInAgent> agent = StandInAgent::Make();
    // Null: the session was opened at no workstation.
    Platform::ComPtr<StandInWorkstation> workstation;

    std::vector<CloseCall> Closes() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_closes;
    }
    std::vector<std::int32_t> States() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_states;
    }
    Variant PropertyValue(std::u16string_view name) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_properties.find(std::u16string(name));
        return it == m_properties.end() ? Variant() : it->second;
    }
    void SetProperty(std::u16string name, Variant value)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_properties[std::move(name)] = std::move(value);
    }
    Bstr Address() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_address;
    }
    std::size_t HandlerCount() const { return m_handlers->point->Sinks().size(); }
    Platform::ConnectionPoint& HandlerPoint() { return *m_handlers->point; }
    Platform::ConnectionPoint& RequestPoint() { return *m_handlers->requests; }
    // What CloseWithReason answers from now on.
    void SetCloseResult(HRESULT hr) { m_closeResult = hr; }
    // The state get_State reports (the last one put unless set here).
    void SetState(std::int32_t state)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_state = state;
    }

    HRESULT get_Type(Bstr* out) override { return *out = type, Platform::S_OK; }
    HRESULT get_AgentInfo(KELvo::Acd::IACDAgent** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(agent.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        *out = PropertyValue(name.View());
        return Platform::S_OK;
    }
    HRESULT put_Property(const Bstr& name, const Variant* value) override
    {
        SetProperty(std::u16string(name.View()), value ? *value : Variant());
        return Platform::S_OK;
    }
    HRESULT get_State(std::int32_t* out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        *out = m_state;
        return Platform::S_OK;
    }
    HRESULT put_State(std::int32_t state) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_state = state;
        m_states.push_back(state);
        return Platform::S_OK;
    }
    HRESULT get_Address(Bstr* out) override
    {
        *out = Address();
        return Platform::S_OK;
    }
    HRESULT put_Address(const Bstr& address) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_address = address;
        return Platform::S_OK;
    }
    HRESULT CloseWithReason(std::int32_t reason, const Bstr& text) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_closes.push_back({reason, text.Utf8()});
        return m_closeResult.load();
    }

    // The session manager's reports: "State <n>", "Available <0|1>", "Property <name>=<text>",
    // "Result <action>=<text>" (an integer in decimal, an empty value as nothing),
    // "Finished", "Distribute <id>" (and "Close" for the session's Close).
    std::vector<std::string> Reports() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_reports;
    }
    void ClearReports()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reports.clear();
    }
    HRESULT SetSessionState(std::int32_t state) override { return Report("State " + std::to_string(state)); }
    HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL available) override
    {
        return Report(std::string("Available ") + (available ? "1" : "0"));
    }
    HRESULT SetAddress(const Bstr& address) override { return Report("Address " + address.Utf8()); }
    HRESULT SetPropertyValue(const Bstr& name, const Variant& value, Platform::VARIANT_BOOL) override
    {
        SetProperty(std::u16string(name.View()), value);
        return Report("Property " + name.Utf8() + "=" + TextOf(value));
    }
    HRESULT ReturnActionResult(const Bstr& action, const Variant& value, std::int32_t cookie) override
    {
        return Report("Result " + action.Utf8() + "=" + TextOf(value) + (cookie ? " #" + std::to_string(cookie) : ""));
    }
    HRESULT FinishInitialization() override { return Report("Finished"); }
    // What Distribute hands out for the customer session identifier (none: no distribution).
    void SetDistribution(std::u16string id, Platform::ComPtr<KELvo::Acd::IACDDistribution> distribution)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_distributions[std::move(id)] = std::move(distribution);
    }
    HRESULT Distribute(const Bstr& id, KELvo::Acd::IACDDistribution** out) override
    {
        Platform::ComPtr<KELvo::Acd::IACDDistribution> found;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (auto it = m_distributions.find(std::u16string(id.View())); it != m_distributions.end())
                found = it->second;
        }
        *out = found.Detach();
        return Report("Distribute " + id.Utf8());
    }
    // Take answers takeResult (E_NOTIMPL until set), noting the session taken when it succeeds.
    HRESULT takeResult = Platform::E_NOTIMPL;
    HRESULT Take(const Bstr& id, KELvo::Acd::IACDDistribution** out) override
    {
        if (out) *out = nullptr;
        if (Platform::SUCCEEDED(takeResult)) Report("Take " + id.Utf8());
        return takeResult;
    }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }

    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    // Answered when set.
    Bstr sessionId;
    HRESULT get_SessionID(Bstr* out) override
    {
        if (sessionId.IsNull()) return Platform::E_NOTIMPL;
        return *out = sessionId, Platform::S_OK;
    }
    // Recorded as the report "Close".
    HRESULT Close() override { return Report("Close"); }
    HRESULT get_RunTimeStatistics(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Bstr&, const Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    bool available = false;
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL* out) override
    {
        if (sessionId.IsNull()) return Platform::E_NOTIMPL;
        return *out = available ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE, Platform::S_OK;
    }
    HRESULT SaveProperty(const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(KELvo::Acd::IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Workstation(KELvo::Acd::IACDWorkstation** out) override
    {
        *out = workstation ? Platform::ComPtr<KELvo::Acd::IACDWorkstation>(workstation.Get()).Detach() : nullptr;
        return workstation ? Platform::S_OK : Platform::E_NOTIMPL;
    }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }

protected:
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer)
            return m_handlers->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    static std::string TextOf(const Variant& value)
    {
        if (value.Type() == Platform::VT_BSTR)
            return value.Str().Utf8();
        if (value.Type() == Platform::VT_I4)
            return std::to_string(value.I4());
        if (value.Type() == Platform::VT_DISPATCH || value.Type() == Platform::VT_UNKNOWN)
            return value.Unknown() ? "<object>" : "";
        return "";
    }
    HRESULT Report(std::string line)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reports.push_back(std::move(line));
        return Platform::S_OK;
    }

    Platform::ComPtr<Handlers> m_handlers = Handlers::Make();
    mutable std::mutex m_lock;
    std::vector<std::string> m_reports;
    std::map<std::u16string, Variant> m_properties;
    Bstr m_address;
    std::int32_t m_state = 0;
    std::vector<std::int32_t> m_states;
    std::vector<CloseCall> m_closes;
    std::map<std::u16string, Platform::ComPtr<KELvo::Acd::IACDDistribution>> m_distributions;
    std::atomic<HRESULT> m_closeResult{Platform::S_OK};
};

} // namespace Testing
