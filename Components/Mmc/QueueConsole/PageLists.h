// The list-editing pages' rows, the candidates their Add offers and when Add is enabled, over
// the page's working list of keys; and the queue General page's record per algorithm, which
// keeps each algorithm's edited settings while the page lives.
#pragma once
#include "Components/Mmc/QueueConsole/AlgorithmCatalogue.h"
#include "Components/Mmc/QueueConsole/Configuration.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELvo::QueueConsole {

struct ListRow {
    std::u16string key, name;
};

// Agent "Member of": rows for the listed queues that exist and are not hidden; candidates are
// the visible queues not listed, in model order; Add only for an agent (type 0) with a
// candidate left.
std::vector<ListRow> AgentQueueRows(const CObjConfiguration& model, const std::vector<std::u16string>& working);
std::vector<ListRow> AgentQueueCandidates(const CObjConfiguration& model, const std::vector<std::u16string>& working);
bool AgentQueuesAddEnabled(const CObjConfiguration& model, const std::vector<std::u16string>& working,
                           std::int32_t agentType);

// Queue "Members": rows for the listed agents that exist; candidates are the agents not
// listed that are no knowledge workers; Add is disabled only when every agent is listed.
std::vector<ListRow> QueueMemberRows(const CObjConfiguration& model, const std::vector<std::u16string>& working);
std::vector<ListRow> QueueMemberCandidates(const CObjConfiguration& model, const std::vector<std::u16string>& working);
bool QueueMembersAddEnabled(const CObjConfiguration& model, const std::vector<std::u16string>& working);

// Status lists: rows and candidates in ascending status id, keyed by the id in decimal.
std::vector<ListRow> StatusRows(const CObjConfiguration& model, const std::vector<std::int32_t>& working);
std::vector<ListRow> StatusCandidates(const CObjConfiguration& model, const std::vector<std::int32_t>& working);
bool StatusAddEnabled(const CObjConfiguration& model, const std::vector<std::int32_t>& working);

// The agents handed to an algorithm's settings dialog: one row per identifier of the queue's
// data, the identifier and the display name; a row of an agent that no longer exists stays
// empty.
std::vector<ListRow> AlgorithmAgentRows(const CObjConfiguration& model, const std::vector<std::u16string>& agentIds);

// One record per algorithm of the catalogue: its default settings, the queue's settings for
// the queue's own algorithm. Settings edited for one algorithm stay while another is chosen.
class CAlgorithmChoices {
public:
    struct Record {
        std::u16string id, displayName, settings;
    };
    CAlgorithmChoices(const std::map<std::u16string, AlgorithmEntry, std::less<>>& catalogue,
                      std::u16string_view queueAlgorithmId, std::u16string_view queueSettings);

    // In the combo box's order: by display name.
    const std::vector<Record>& Records() const { return m_records; }
    // The record of the queue's algorithm, or -1 when the catalogue does not know it.
    int Initial() const { return m_initial; }
    Record& At(int index) { return m_records.at(static_cast<std::size_t>(index)); }

private:
    std::vector<Record> m_records;
    int m_initial = -1;
};

} // namespace KELvo::QueueConsole
