/*
 * Turns a page's working list into the rows it shows, the candidates it can add and the state of
 * its Add button, and pairs each algorithm with its settings. The list functions keep no state and
 * change neither the model nor the working list, so a page calls them again after each edit. Rows
 * for queues and agents follow the working list's order, while candidates and status rows follow
 * the model's.
 */
#include "Components/Mmc/QueueConsole/PageLists.h"

#include "Components/Mmc/QueueConsole/PageData.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>

namespace KELvo::QueueConsole {

namespace {

std::unordered_set<std::u16string> KeySet(const std::vector<std::u16string>& keys)
{
    return {keys.begin(), keys.end()};
}

} // namespace

// An id whose queue is gone or has psn set gets no row but stays in the caller's list: {a, b, c}
// with b gone and c hidden gives one row, for a.
std::vector<ListRow> AgentQueueRows(const CObjConfiguration& model, const std::vector<std::u16string>& working)
{
    std::vector<ListRow> rows;
    for (const std::u16string& id : working)
        if (const CObjQueue* queue = model.FindQueue(id); queue && !queue->psn)
            rows.push_back({id, queue->displayName});
    return rows;
}

std::vector<ListRow> AgentQueueCandidates(const CObjConfiguration& model, const std::vector<std::u16string>& working)
{
    const auto listed = KeySet(working);
    std::vector<ListRow> rows;
    for (const auto& queue : model.queues)
        if (!queue->psn && listed.count(queue->id) == 0)
            rows.push_back({queue->id, queue->displayName});
    return rows;
}

bool AgentQueuesAddEnabled(const CObjConfiguration& model, const std::vector<std::u16string>& working,
                           std::int32_t agentType)
{
    // A knowledge worker belongs to no general queue.
    return agentType == 0 && !AgentQueueCandidates(model, working).empty();
}

// Agent type is not checked here, so a listed agent shows whatever its type; only the candidates
// are limited to type 0.
std::vector<ListRow> QueueMemberRows(const CObjConfiguration& model, const std::vector<std::u16string>& working)
{
    std::vector<ListRow> rows;
    for (const std::u16string& id : working)
        if (const CObjAgent* agent = model.FindAgent(id))
            rows.push_back({id, agent->displayName});
    return rows;
}

std::vector<ListRow> QueueMemberCandidates(const CObjConfiguration& model, const std::vector<std::u16string>& working)
{
    const auto listed = KeySet(working);
    std::vector<ListRow> rows;
    for (const auto& agent : model.agents)
        if (agent->agentType == 0 && listed.count(agent->id) == 0)
            rows.push_back({agent->id, agent->displayName});
    return rows;
}

bool QueueMembersAddEnabled(const CObjConfiguration& model, const std::vector<std::u16string>& working)
{
    // any_of gives false for an empty range, so without this test a model with no agents would
    // disable Add.
    if (model.agents.empty())
        return true;
    const auto listed = KeySet(working);
    return std::any_of(model.agents.begin(), model.agents.end(),
                       [&listed](const auto& agent) { return listed.count(agent->id) == 0; });
}

std::vector<ListRow> StatusRows(const CObjConfiguration& model, const std::vector<std::int32_t>& working)
{
    // Walking the model's states rather than working gives one row per known id. With states 1, 2,
    // 3 and working {2, 9}, the row is 2, the candidates are 1 and 3, and 9 appears in neither.
    const std::set<std::int32_t> listed(working.begin(), working.end());
    std::vector<ListRow> rows;
    for (const auto& [id, name] : model.agentStates)
        if (listed.count(id) != 0)
            rows.push_back({DecimalText(id), name});
    return rows;
}

std::vector<ListRow> StatusCandidates(const CObjConfiguration& model, const std::vector<std::int32_t>& working)
{
    const std::set<std::int32_t> listed(working.begin(), working.end());
    std::vector<ListRow> rows;
    for (const auto& [id, name] : model.agentStates)
        if (listed.count(id) == 0)
            rows.push_back({DecimalText(id), name});
    return rows;
}

bool StatusAddEnabled(const CObjConfiguration& model, const std::vector<std::int32_t>& working)
{
    return !StatusCandidates(model, working).empty();
}

std::vector<ListRow> AlgorithmAgentRows(const CObjConfiguration& model, const std::vector<std::u16string>& agentIds)
{
    // Sized up front so that row i always belongs to agentIds[i]: {a, gone, c} gives three rows
    // with the middle one empty.
    std::vector<ListRow> rows(agentIds.size());
    for (std::size_t i = 0; i < agentIds.size(); ++i)
        if (const CObjAgent* agent = model.FindAgent(agentIds[i]))
            rows[i] = {agentIds[i], agent->displayName};
    return rows;
}

CAlgorithmChoices::CAlgorithmChoices(const std::map<std::u16string, AlgorithmEntry, std::less<>>& catalogue,
                                     std::u16string_view queueAlgorithmId, std::u16string_view queueSettings)
{
    for (const auto& [id, entry] : catalogue)
        m_records.push_back({id, entry.displayName, entry.defaultSettings});
    // Equal display names keep the catalogue's order by id.
    std::stable_sort(m_records.begin(), m_records.end(),
                     [](const Record& a, const Record& b) { return a.displayName < b.displayName; });
    // Runs after the sort because m_initial is a position in the sorted records: ids 1 "Ring" and
    // 2 "Linear" sort to Linear, Ring, so a queue using id 1 gets m_initial 1.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].id == queueAlgorithmId) {
            // The queue's settings replace the defaults even when they are empty.
            m_records[i].settings = queueSettings;
            m_initial = static_cast<int>(i);
        }
    }
}

} // namespace KELvo::QueueConsole
