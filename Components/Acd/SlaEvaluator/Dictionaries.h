// What the distributor's database holds on the agents, queues, requests and agent sessions
// one batch's counter values name, gathered after the batch and written as
//   <dictionaries version="2"><agent object_id=".." presistent_id=".." .../>...
// with each object's properties in a CDATA section, escaped as text.
#pragma once
#include "Components/Acd/SlaEvaluator/CounterValues.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Platform::Db {
class Connection;
}

namespace KELvo::SlaEvaluator {

inline constexpr std::int32_t kServiceAgentType = 2;
// Numbers bound to one IN list; more are asked for in further statements.
inline constexpr std::size_t kNumbersPerStatement = 500;

struct NamedEntry {
    std::optional<std::u16string> persistentId, displayName, properties;
};
struct AgentEntry : NamedEntry {
    std::int32_t agentType = 0;
};
struct SessionEntry {
    std::optional<std::u16string> persistentId, address, type, properties;
    Platform::DATE start = 0, end = 0;
};
struct RequestEntry : SessionEntry {
    std::optional<std::u16string> customerId;
};

class CDictionaries {
public:
    // Looks up every object the values name. Raises the database's error.
    void Gather(const CounterValueCollection& values, Platform::Db::Connection& db);
    void EraseAgent(std::int32_t number) { m_agents.erase(number); }
    const std::map<std::int32_t, AgentEntry>& Agents() const { return m_agents; }
    std::u16string Write() const;

private:
    std::map<std::int32_t, AgentEntry> m_agents;
    std::map<std::int32_t, NamedEntry> m_queues;
    std::map<std::int32_t, RequestEntry> m_requests;
    std::map<std::int32_t, SessionEntry> m_agentSessions;
};

} // namespace KELvo::SlaEvaluator
