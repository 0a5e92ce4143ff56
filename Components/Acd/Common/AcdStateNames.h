// The distributor's custom state names that its clients set: agent states, agent-session
// states and customer-session states, each table in its fixed order. The distributor keeps
// states as numbers; a client registers every name at each start (the distributor may have
// been restarted and hand out new numbers) and then works only with the numbers it got.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace KELvo::Acd {

// The names, in table order.
std::span<const std::u16string_view> AgentStateNames();
std::span<const std::u16string_view> AgentSessionStateNames();
std::span<const std::u16string_view> CustomerSessionStateNames();

// One table of names with the identifier the distributor gave each (0 until a
// registration succeeds). Readers on any thread read identifiers without a lock.
class CCustomStateTable {
public:
    CCustomStateTable(ACDObjectsType type, std::span<const std::u16string_view> names);

    // RegisterCustomState for every name in order; a refused name gets 0 and the next goes
    // on. Nothing is reported.
    void Register(IACDConnection* connection);

    // The identifier of the name (exact comparison); 0 for a name the table lacks or one
    // not registered.
    std::int32_t Id(std::u16string_view name) const;
    std::size_t Size() const { return m_names.size(); }
    std::u16string_view Name(std::size_t i) const { return m_names[i]; }
    std::int32_t IdAt(std::size_t i) const { return m_ids[i].load(std::memory_order_relaxed); }

private:
    ACDObjectsType m_type;
    std::span<const std::u16string_view> m_names;
    std::array<std::atomic<std::int32_t>, 80> m_ids{};
};

// The three tables, registered agent table first, then agent session, then customer
// session.
class CCustomStates {
public:
    CCustomStates();
    void Register(IACDConnection* connection);

    std::int32_t Agent(std::u16string_view name) const { return m_agent.Id(name); }
    std::int32_t AgentSession(std::u16string_view name) const { return m_session.Id(name); }
    std::int32_t CustomerSession(std::u16string_view name) const { return m_customer.Id(name); }

    const CCustomStateTable& AgentTable() const { return m_agent; }
    const CCustomStateTable& AgentSessionTable() const { return m_session; }
    const CCustomStateTable& CustomerSessionTable() const { return m_customer; }
    // The table of a kind of object, for a module that registers the tables one by one in
    // an order of its own.
    CCustomStateTable& TableOf(ACDObjectsType type)
    {
        return type == ACDObjectsType_Agent ? m_agent : type == ACDObjectsType_AgentSession ? m_session : m_customer;
    }

private:
    CCustomStateTable m_agent;
    CCustomStateTable m_session;
    CCustomStateTable m_customer;
};

// The module's one table: every call-center module linking this library registers the same
// names in the same order, right after it has made its distributor connection, and reads the
// numbers from here.
CCustomStates& StateDisplayNames();
// Registers the module's table through the connection; a refused name keeps 0 and nothing
// is reported.
void RegisterStateNames(IACDConnection* connection);

// The outbound IVR's service agents: a login name that holds "Autoinformer" (exact case)
// anywhere, whether a bare name or "DOMAIN\user", so every module means the same agents.
bool IsOutboundIvrServiceAgent(std::u16string_view loginName);

} // namespace KELvo::Acd
