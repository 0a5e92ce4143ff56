/*
 * Gathers talk statistics per request and agent in one table that its users share through Acquire.
 * AddConversation fills it, FindConversation returns copies, and EndRequest hands a request's
 * entries to the writer and drops them. Access to the entries and the write flag is under m_lock.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/ConversationTable.h"

namespace KELvo::Acd {

std::shared_ptr<LiveConversationTable> LiveConversationTable::Acquire(const std::function<HistoryWriter()>& makeWriter)
{
    static std::mutex lock;
    // Weak, so this static does not keep the table alive; after the last user leaves, the next
    // call makes a new, empty one.
    static std::weak_ptr<LiveConversationTable> current;
    std::lock_guard guard(lock);
    if (auto table = current.lock()) return table;
    auto table = std::make_shared<LiveConversationTable>(makeWriter());
    current = table;
    return table;
}

void LiveConversationTable::AddConversation(std::int32_t request, std::int32_t agent, std::int32_t seconds)
{
    std::lock_guard guard(m_lock);
    auto& agents = m_requests[request];
    ConversationStats& stats = agents[agent];
    // With agents A, B, C at ranks 0, 1, 2, a talk with C gives C 0, A 1, B 2. A new agent starts
    // at the maximum, so all others move down.
    const std::int32_t before = stats.recencyRank;
    stats.talkTime += seconds;
    stats.talkCount += 1;
    stats.recencyRank = 0;
    for (auto& [number, other] : agents)
        if (number != agent && other.recencyRank < before) ++other.recencyRank;
}

std::optional<ConversationStats> LiveConversationTable::FindConversation(std::int32_t request, std::int32_t agent) const
{
    if (agent == 0) return std::nullopt;
    std::lock_guard guard(m_lock);
    const auto r = m_requests.find(request);
    if (r == m_requests.end()) return std::nullopt;
    const auto a = r->second.find(agent);
    if (a == r->second.end()) return std::nullopt;
    return a->second;
}

void LiveConversationTable::EndRequest(std::int32_t request, const RequestCustomer& customer)
{
    // The lock is held while the history is written, so the request's entries cannot change
    // between the write and their removal.
    std::lock_guard guard(m_lock);
    const auto r = m_requests.find(request);
    if (r == m_requests.end()) return;
    // The writer runs under m_lock and must not call back into the table.
    if (m_writeToDatabase && m_writer)
        for (const auto& [agent, stats] : r->second) m_writer(agent, request, stats.talkTime, customer);
    m_requests.erase(r);
}

void LiveConversationTable::EnableDatabaseWrite()
{
    std::lock_guard guard(m_lock);
    m_writeToDatabase = true;
}

bool LiveConversationTable::WritesToDatabase() const
{
    std::lock_guard guard(m_lock);
    return m_writeToDatabase;
}

} // namespace KELvo::Acd
