/*
 * Serves the statistics of one storage folder and period. The constructor loads the dictionaries
 * once, and the methods then answer from that snapshot. The list getters wrap their results as
 * arrays of Variants, while the statistics calls go through the Open template, which hands a
 * record set the path, the period, a list of names and the shared dictionaries. Those calls differ
 * in the record set type, the names and the sequence flag.
 */
#include "Components/Acd/CallStats/VSStatisticsConnection.h"

#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// The views point into the caller's text, so that text must outlive the result. Empty parts are
// kept: "a,,b" gives "a", "" and "b", and a trailing comma gives a last empty part.
std::vector<std::u16string_view> SplitIds(std::u16string_view list)
{
    std::vector<std::u16string_view> ids;
    if (list.empty())
        return {u"*"};
    for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(u',', from);
        ids.push_back(list.substr(from, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - from));
        if (comma == std::u16string_view::npos)
            return ids;
        from = comma + 1;
    }
}

// Builds a one-dimensional array indexed from 0, in the order of the items; no items give an array
// of length 0. The callers run it inside ComBoundary, since CheckComResult looks at each Put.
Variant ArrayOf(std::vector<Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        CheckComResult(array.Put({static_cast<Platform::LONG>(i)}, items[i]));
    return Variant::FromArray(std::move(array));
}

// A null string counts as empty here, so in QueueAgentNames it ends up as "*". The view borrows
// from the Bstr and must not outlive it.
std::u16string_view TextOf(const Bstr& text) { return text.IsNull() ? std::u16string_view() : std::u16string_view(text.Str()); }

} // namespace

// Queues "q1,q2" and agents "a1,a2" give "a1_q1,a1_q2,a2_q1,a2_q2"; with no queues given, agent
// "a1" gives "a1_*".
std::u16string QueueAgentNames(std::u16string_view queueIds, std::u16string_view agentIds)
{
    std::u16string names;
    for (std::u16string_view agent : SplitIds(agentIds))
        for (std::u16string_view queue : SplitIds(queueIds)) {
            // Testing for empty is enough to find the first pair, because a pair adds at least its
            // "_" even when both parts are empty.
            if (!names.empty())
                names += u',';
            names.append(agent).append(u"_").append(queue);
        }
    return names;
}

CVSStatisticsConnection::CVSStatisticsConnection(std::u16string path, Platform::DATE start, Platform::DATE end)
    : m_path(std::move(path)), m_start(start), m_end(end)
{
    m_events->Load(m_path);
    // The agent loader is needed just for its entries, whereas m_queues stays a member because
    // get_Queues asks it again later.
    CAgentDirectory agents;
    agents.Load(m_path);
    m_directory->agents = agents.Entries();
    m_queues.Load(m_path);
    m_directory->queues = m_queues.Entries();
}

HRESULT CVSStatisticsConnection::get_Queues(Variant* queues)
{
    if (!queues)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *queues = ArrayOf(m_queues.GetQueues());
    });
}

HRESULT CVSStatisticsConnection::get_Agents(Variant* agents)
{
    if (!agents)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::vector<Variant> items;
        for (const auto& [number, entry] : m_directory->agents) {
            auto info = CStatsAgentInfo::Make();
            // The number is the key of the directory's entry; the other fields come from its
            // value.
            info->number = number;
            info->loginName = entry.loginName;
            info->displayName = entry.displayName;
            info->agentType = entry.kind;
            // The cast goes by way of ICallStatsAgentInfo to settle which IDispatch base the
            // Variant receives.
            items.emplace_back(static_cast<Platform::IDispatch*>(static_cast<ICallStatsAgentInfo*>(info.Get())));
        }
        *agents = ArrayOf(std::move(items));
    });
}

// A kind the dictionary has no events of leaves the caller's value as it was.
HRESULT CVSStatisticsConnection::GetEvents(std::int32_t kind, Variant* events)
{
    if (!events)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::vector<Variant> items = m_events->GetEvents(kind);
        if (!items.empty())
            *events = ArrayOf(std::move(items));
    });
}

HRESULT CVSStatisticsConnection::GetEventIdByName(std::int32_t kind, const Bstr& name, std::int32_t* eventId)
{
    if (!eventId)
        return Platform::E_INVALIDARG;
    *eventId = m_events->FindId(kind, name);
    return Platform::S_OK;
}

// The out pointer is nulled first, so a caller sees null unless the set was opened. Until Detach
// passes the reference on, the local pointer owns the set and releases it if opening throws.
template <class Recordset>
HRESULT CVSStatisticsConnection::Open(const Bstr& names, bool sequence, ICallStatsRecordset** recordset)
{
    if (!recordset)
        return Platform::E_INVALIDARG;
    *recordset = nullptr;
    return Platform::ComBoundary([&] {
        auto set = Recordset::Make();
        // The names are copied into a string of their own, so the caller's Bstr need not live as
        // long as the set. The dictionaries go in as shared pointers, not as fresh loads.
        set->Open({m_path, m_start, m_end, std::u16string(TextOf(names)), sequence, m_directory, m_events});
        *recordset = set.Detach();
    });
}

HRESULT CVSStatisticsConnection::GetRequestStatisticsByDate(const Bstr& queueId, ICallStatsRecordset** recordset)
{
    return Open<CRequestRecordset>(queueId, false, recordset);
}
HRESULT CVSStatisticsConnection::GetRequestStatisticsByQueue(const Bstr& queueId, ICallStatsRecordset** recordset)
{
    return Open<CRequestRecordset>(queueId, true, recordset);
}
// Opens the set with the same arguments as GetRequestStatisticsByDate; GetRequestStatisticsByQueue
// is the one that turns the sequence flag on.
HRESULT CVSStatisticsConnection::GetRequestStatisticsByCall(const Bstr& queueId, ICallStatsRecordset** recordset)
{
    return Open<CRequestRecordset>(queueId, false, recordset);
}
HRESULT CVSStatisticsConnection::GetAgentStatisticsByDate(const Bstr& agentId, ICallStatsRecordset** recordset)
{
    return Open<CAgentStateRecordset>(agentId, false, recordset);
}
HRESULT CVSStatisticsConnection::GetAgentStatisticsByAgent(const Bstr& agentId, ICallStatsRecordset** recordset)
{
    return Open<CAgentStateRecordset>(agentId, true, recordset);
}
HRESULT CVSStatisticsConnection::GetAgentStatisticsByAgentSession(const Bstr& agentId, ICallStatsRecordset** recordset)
{
    return Open<CAgentStateRecordset>(agentId, false, recordset);
}
HRESULT CVSStatisticsConnection::GetAgentQueueStatistics(const Bstr& queueIds, const Bstr& agentIds,
                                                         ICallStatsRecordset** recordset)
{
    // The pairs become ordinary request series names, so no separate record set type is needed.
    // The temporary Bstr lasts until Open returns.
    return Open<CRequestRecordset>(Bstr(QueueAgentNames(TextOf(queueIds), TextOf(agentIds))), true, recordset);
}

} // namespace KELvo::CallStats
