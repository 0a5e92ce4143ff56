// The entry object of historical statistics: it holds nothing itself and makes a new table
// for every call, and looks event identifiers up by name in the distributor database.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::CallStats {

// ICallStatsConnection and IDispatch are answered through the same
// DispatchImpl<ICallStatsConnection2> base as ICallStatsConnection2 itself, so one set of
// overrides serves a caller whichever of the three it holds.
class CCallStatsConnection final
    : public Platform::ComObject<CCallStatsConnection, Platform::DispatchImpl<ICallStatsConnection2>,
                                 Platform::Via<ICallStatsConnection, Platform::DispatchImpl<ICallStatsConnection2>>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsConnection2>>> {
public:
    // Passes outer and riid straight on to CreateInstance and returns its result unchanged. Unlike
    // the tables, this class does not declare aggregatable as false.
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CCallStatsConnection::CreateInstance(outer, riid, ppv);
    }

    Platform::HRESULT GetAgentStatistics(const Platform::Bstr& agentId, ICallStats** stats) override;
    Platform::HRESULT GetQueuesStatistics(const Platform::Bstr& queueId, ICallStats** stats) override;
    Platform::HRESULT GetAgentSessionStatistics(const Platform::Bstr& agentId, ICallStats** stats) override;
    Platform::HRESULT GetAgentMixedStatistics(const Platform::Bstr& agentId, ICallStats** stats) override;
    Platform::HRESULT GetStatisticsByDate(std::int32_t eventsFilter, ICallStats** stats) override;
    Platform::HRESULT GetStatisticsByAgent(std::int32_t eventsFilter, ICallStats** stats) override;
    Platform::HRESULT GetStatisticsByQueue(std::int32_t eventsFilter, ICallStats** stats) override;
    // Needs the kind of the event besides its name. The id comes back through eventId, while the
    // HRESULT reports how the call went.
    Platform::HRESULT GetEventID(CallStatsKind kind, const Platform::Bstr& eventName, std::int32_t* eventId) override;
    Platform::HRESULT GetStatisticsByRequest(ICallStats** stats) override;
    // Hands out a further connection object rather than a table; the path and the time span are
    // arguments here, not properties set afterwards.
    Platform::HRESULT GetVSStatisticsConnection(const Platform::Bstr& path, Platform::DATE start, Platform::DATE end,
                                                IACDVSStatisticsConnection** connection) override;

private:
    // A value member, so it lives exactly as long as the object. The tables carry one of their own
    // and do not depend on this one.
    CModuleLock m_moduleLock;
};

} // namespace KELvo::CallStats
