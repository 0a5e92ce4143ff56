// The statistics kept on disk for one storage folder and period: the folder's dictionaries
// as they were when the connection was made, and record sets over its agent-state and
// request series that name their agents, queues and events through them.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/CallStats/VSDictionaries.h"
#include "Components/Acd/CallStats/VSRecordsets.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::CallStats {

class CVSStatisticsConnection final
    : public Platform::ComObject<CVSStatisticsConnection, Platform::DispatchImpl<IACDVSStatisticsConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDVSStatisticsConnection>>,
                                 ICallStatsEventResolver> {
public:
    static constexpr bool aggregatable = false;

    // Loads the three dictionaries of the folder; a missing or unreadable one stays empty.
    CVSStatisticsConnection(std::u16string path, Platform::DATE start, Platform::DATE end);

    Platform::HRESULT get_Queues(Platform::Variant* queues) override;
    Platform::HRESULT get_Agents(Platform::Variant* agents) override;
    Platform::HRESULT GetEvents(std::int32_t kind, Platform::Variant* events) override;
    Platform::HRESULT GetEventIdByName(std::int32_t kind, const Platform::Bstr& name, std::int32_t* eventId) override;
    Platform::HRESULT GetRequestStatisticsByDate(const Platform::Bstr& queueId, ICallStatsRecordset** recordset) override;
    Platform::HRESULT GetRequestStatisticsByQueue(const Platform::Bstr& queueId, ICallStatsRecordset** recordset) override;
    Platform::HRESULT GetRequestStatisticsByCall(const Platform::Bstr& queueId, ICallStatsRecordset** recordset) override;
    Platform::HRESULT GetAgentStatisticsByDate(const Platform::Bstr& agentId, ICallStatsRecordset** recordset) override;
    Platform::HRESULT GetAgentStatisticsByAgent(const Platform::Bstr& agentId, ICallStatsRecordset** recordset) override;
    Platform::HRESULT GetAgentStatisticsByAgentSession(const Platform::Bstr& agentId, ICallStatsRecordset** recordset) override;
    Platform::HRESULT GetAgentQueueStatistics(const Platform::Bstr& queueIds, const Platform::Bstr& agentIds,
                                              ICallStatsRecordset** recordset) override;

private:
    template <class Recordset>
    Platform::HRESULT Open(const Platform::Bstr& names, bool sequence, ICallStatsRecordset** recordset);

    CModuleLock m_moduleLock;
    std::shared_ptr<CEventDictionary> m_events = std::make_shared<CEventDictionary>();
    std::shared_ptr<CVSDirectory> m_directory = std::make_shared<CVSDirectory>();
    CQueueDirectory m_queues;
    std::u16string m_path;
    Platform::DATE m_start, m_end;
};

// The storage names of every queue and agent pair, agents outer, queues inner, joined with
// ","; each list is split at "," without trimming, and an empty one is "*". A name is the
// agent, "_" and the queue, the name the agent-request projection files a request under.
std::u16string QueueAgentNames(std::u16string_view queueIds, std::u16string_view agentIds);

} // namespace KELvo::CallStats
