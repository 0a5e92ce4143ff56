// Which agents have talked with each live request, and for how long: the personal-agent
// counters add every finished conversation, the algorithm reads them back to prefer those
// agents, and a request's end writes its conversations to the history (when enabled) and
// forgets them.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::Acd {

// What is known of one agent's conversations with one customer.
struct ConversationStats {
    std::int32_t talkTime = 0;                                         // seconds
    std::int32_t recencyRank = std::numeric_limits<std::int32_t>::max(); // 0 the latest
    std::int32_t talkCount = 0;

    friend bool operator==(const ConversationStats&, const ConversationStats&) = default;
};

// Whom a request talked for, as its end reports it: the request's address and customer
// identifier (either may be empty). Unknown when the end carried no view of the request.
struct RequestCustomer {
    bool known = false;
    std::u16string address, customerId;
};

class LiveConversationTable {
public:
    // Records one conversation of a request with an agent into the history: agent number,
    // customer session number, talk time in seconds, and whom the request was for. A failure
    // is raised.
    using HistoryWriter = std::function<void(std::int32_t agent, std::int32_t request, std::int32_t seconds,
                                             const RequestCustomer& customer)>;

    explicit LiveConversationTable(HistoryWriter writer) : m_writer(std::move(writer)) {}

    // The module's one table, made by its first user and gone with its last one; the writer
    // is the module's (set once, by the first user).
    static std::shared_ptr<LiveConversationTable> Acquire(const std::function<HistoryWriter()>& makeWriter);

    // One finished conversation: the agent's time and count grow and it moves to rank 0;
    // agents that were more recent than it move one rank down.
    void AddConversation(std::int32_t request, std::int32_t agent, std::int32_t seconds);
    // Agent 0 is never found.
    std::optional<ConversationStats> FindConversation(std::int32_t request, std::int32_t agent) const;
    // Writes the request's agents in ascending number (when writing is on) and forgets them.
    // A failed write is raised and keeps the entries.
    void EndRequest(std::int32_t request, const RequestCustomer& customer = {});
    void EnableDatabaseWrite();
    bool WritesToDatabase() const;

private:
    mutable std::mutex m_lock;
    std::map<std::int32_t, std::map<std::int32_t, ConversationStats>> m_requests;
    bool m_writeToDatabase = false;
    HistoryWriter m_writer;
};

} // namespace KELvo::Acd
