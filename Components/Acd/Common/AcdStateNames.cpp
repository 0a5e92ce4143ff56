/*
 * Keeps the display names of agent, agent session and customer session states, with the ids that
 * the ACD connection gives for them. Each list feeds a table that pairs the name at an index with
 * the id at the same index, and one shared object holds the three tables. RegisterStateNames has
 * to run with a connection before look-ups can give the registered ids. A separate helper
 * recognises a service agent by its login name.
 */
#include "Components/Acd/Common/AcdStateNames.h"

#include "Platform/Com/Bstr.h"

#include <stdexcept>

namespace KELvo::Acd {

namespace {

constexpr std::u16string_view kAgentStates[] = {
    u"Logon", u"Logoff", u"Not Ready", u"Ready", u"No Answer", u"Wrapup", u"Preview Missed", u"Preview Ignored",
    u"Connection Lost",
};

// The same text can stand in several lists: "No Answer" is at index 4 for agents, 8 here and 16
// for customer sessions, so each list has its own table and object type.
constexpr std::u16string_view kAgentSessionStates[] = {
    u"Line is out of Service",
    u"Connected Outbound",
    u"Connected Inbound",
    u"Connected Internal",
    u"Connected System",
    u"Connected VoiceMail",
    u"Do not Disturb",
    u"Alerting",
    u"No Answer",
    u"Transfer Finished",
    u"Disconnected",
    u"Unknown",
    u"Idle",
    u"Ended",
    u"Line is Used",
    u"Login Failed",
    u"Dialing Remote Phone",
    u"Connected with Login Service",
    u"Authentication",
    u"Busy",
    u"Invalid Phone Number",
    u"No Free Lines",
};

constexpr std::u16string_view kCustomerSessionStates[] = {
    u"Disconnected from Agent",
    u"Connected with Agent",
    u"Consulting with Agent",
    u"Unknown",
    u"Ended",
    u"Waiting",
    u"Disconnected",
    u"Distributed",
    u"Restored",
    u"Delayed",
    u"Start Dial",
    u"Schedule",
    u"Wait for Agent",
    u"No Free Lines",
    u"Busy",
    u"Scheduled",
    u"No Answer",
    u"Online",
    u"Preview",
    u"Preview Delayed",
    u"Initialized",
    u"Preview Cancel Dial",
    u"Preview Timeout",
    u"Preview Ignored",
    u"Preview Missed",
    u"Address Error",
    u"Outbound Dialing Forbidden",
    u"Outbound Dialing Failure",
    u"Cancelled",
    u"Dialing",
    u"Dialing next 1",
    u"Dialing next 2",
    u"Dialing next 3",
    u"Dialing next 4",
    u"Dialing next 5",
    u"Dialing next 6",
    u"Dialing next 7",
    u"Dialing next 8",
    u"Dialing next 9",
    u"Postprocessing",
    u"Postprocessing Ended",
    u"Fax Tone Detected",
    u"Answering Machine Detected",
    u"Human Detected",
    u"Unknown Outbound Module Error",
    u"Unloaded",
    u"Detection Abandoned",
    u"DbgSessionEnded",
    u"DbgDial",
    u"DbgSetUnloadFailed",
    u"DbgPending",
    u"DbgWaiting",
    u"DbgDistributed",
    u"DbgDistribFinished",
    u"DbgDeleted",
    u"DbgUnloaded",
    u"DbgScheduled",
    u"Processed by Outbound IVR",
    u"Multidial Started",
    u"Multidial Failed",
    u"Multidial Succeeded",
    u"Hold",
    u"Unhold",
    u"Entered in Queue",
    u"Left Queue",
    u"Processing Started",
    u"Processing Finished",
    u"Line is out of Service",
    u"Error",
    u"Processing",
    u"Stop Waiting",
    u"Created CallBack",
    u"Created VoiceMail",
    u"Preview Cancelled",
    u"Connected with Internal",
    u"Connected with External",
};

} // namespace

std::span<const std::u16string_view> AgentStateNames() { return kAgentStates; }
std::span<const std::u16string_view> AgentSessionStateNames() { return kAgentSessionStates; }
std::span<const std::u16string_view> CustomerSessionStateNames() { return kCustomerSessionStates; }

CCustomStateTable::CCustomStateTable(ACDObjectsType type, std::span<const std::u16string_view> names)
    : m_type(type), m_names(names)
{
    // The ids have a fixed number of places, so a longer list is refused here rather than letting
    // Register write past the end.
    if (names.size() > m_ids.size())
        throw std::length_error("custom state table");
}

void CCustomStateTable::Register(IACDConnection* connection)
{
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        std::int32_t id = 0;
        // A null connection counts as a failure for each name. A failed name gets 0 and the loop
        // goes on, so the rest are still registered; calling again overwrites every id.
        const Platform::HRESULT hr = connection ? connection->RegisterCustomState(Platform::Bstr(m_names[i]), m_type,
                                                                                  Platform::Bstr(), &id)
                                                : Platform::E_POINTER;
        // Relaxed order gives no ordering between ids, so a reader during registration can see new
        // ones beside old ones.
        m_ids[i].store(Platform::SUCCEEDED(hr) ? id : 0, std::memory_order_relaxed);
    }
}

// Compares the whole name, case included. An unknown name gives 0, the value Register also stores
// for a failed one, so a caller cannot tell the two apart.
std::int32_t CCustomStateTable::Id(std::u16string_view name) const
{
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name)
            return IdAt(i);
    return 0;
}

CCustomStates::CCustomStates()
    : m_agent(ACDObjectsType_Agent, AgentStateNames()), m_session(ACDObjectsType_AgentSession, AgentSessionStateNames()),
      m_customer(ACDObjectsType_CustomerSession, CustomerSessionStateNames())
{
}

void CCustomStates::Register(IACDConnection* connection)
{
    m_agent.Register(connection);
    m_session.Register(connection);
    m_customer.Register(connection);
}

CCustomStates& StateDisplayNames()
{
    // Built once at the first call, even when several threads arrive together; every caller shares
    // the same ids.
    static CCustomStates states;
    return states;
}

void RegisterStateNames(IACDConnection* connection) { StateDisplayNames().Register(connection); }

bool IsOutboundIvrServiceAgent(std::u16string_view loginName)
{
    // Matches the text anywhere in the name and with its case: "Autoinformer2" passes,
    // "autoinformer" and an empty name do not.
    return loginName.find(u"Autoinformer") != std::u16string_view::npos;
}

} // namespace KELvo::Acd
