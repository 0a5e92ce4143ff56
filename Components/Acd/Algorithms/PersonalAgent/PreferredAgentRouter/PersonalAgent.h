// The personal-agent algorithm: the agent who already talked with the customer (known by the
// request's address or customer identifier) is preferred, scored from the history of earlier
// requests over a number of days and from this request's own live conversations, by total
// talk time, by how recent the last conversation was, or by the number of conversations. An
// agent a CRM system named for the request can be made to win outright.
#pragma once
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/ConversationTable.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace KELvo::Acd {

inline constexpr char16_t kPersonalAgentAlgorithmId[] = u"{754E6AD8-D74D-4011-9B02-A2876E03CF0D}";

struct PersonalAgentSettings {
    std::int32_t period = 30; // days of history; 0 switches the history off
    bool use_current_statistics = true;
    bool use_crm_agent = false;
    std::int32_t select_kind = 0; // 0 talk time, 1 most recent, 2 number of conversations

    friend bool operator==(const PersonalAgentSettings&, const PersonalAgentSettings&) = default;
};

// Defaults when the text holds no element; another element or a malformed start tag raises
// the reader's E_FAIL; the first missing attribute ends the reading. Numbers read as the C
// library's atol reads them; a select_kind outside 0 to 2 keeps 0.
PersonalAgentSettings ReadPersonalAgentSettings(std::u16string_view text);
std::u16string WritePersonalAgentSettings(const PersonalAgentSettings& settings);

// Per agent number: the customer's conversations since the cut-off (an OLE date), ranked 1 for
// the agent of the latest one. A failure is raised.
using ConversationHistory = std::map<std::int32_t, ConversationStats>;
using HistoryLoader =
    std::function<ConversationHistory(std::u16string_view address, std::u16string_view customerId, double cutOff)>;

// What one request knows of its customer: the history, loaded once per address and customer
// identifier, and the live conversations of the table.
class PersonalAgentRequestData {
public:
    PersonalAgentRequestData(std::int32_t sessionNumber, const PersonalAgentSettings& settings,
                             std::shared_ptr<LiveConversationTable> table);

    // The agent's history score for this request: an integer by the settings' kind.
    double GetAgentPriority(std::int32_t agent, std::u16string_view customerId, std::u16string_view address,
                            const HistoryLoader& load, double now);
    bool UseCrmAgent() const { return m_settings.use_crm_agent; }
    int Queries() const { return m_queries; }

private:
    std::mutex m_lock;
    std::int32_t m_sessionNumber;
    PersonalAgentSettings m_settings;
    std::shared_ptr<LiveConversationTable> m_table;
    ConversationHistory m_history;
    std::optional<std::u16string> m_lastAddress, m_lastCustomerId;
    int m_queries = 0;
};

// The request data of the latest requests by customer-session number, so that the history
// query runs once per request and address rather than once per candidate of every push.
class RequestDataCache {
public:
    static constexpr std::size_t kCapacity = 1000;

    std::shared_ptr<PersonalAgentRequestData> Get(std::int32_t sessionNumber, const PersonalAgentSettings& settings,
                                                  const std::shared_ptr<LiveConversationTable>& table);
    std::size_t Size() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::list<std::int32_t> m_order; // oldest first
    std::unordered_map<std::int32_t, std::pair<std::shared_ptr<PersonalAgentRequestData>, std::list<std::int32_t>::iterator>>
        m_items;
};

// The priority from the history score, the CRM term (the agent's login name found anywhere
// in the request's CRM text) and the tie of the seconds in the state, capped at a day.
double PersonalAgentPriority(double historyScore, bool useCrmAgent, const std::optional<std::u16string>& crmText,
                             std::u16string_view login, std::int32_t secondsInState);

} // namespace KELvo::Acd
