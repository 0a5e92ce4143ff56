// The statistics calculator: computes a report one group of records at a time. Each
// calculation feeds the records of the group that starts at the record set's current record
// to every counter and answers the group's key followed by every counter's value, leaving
// the record set on the first record of the next group.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <vector>

namespace KELvo::CallStats {

class CGroupCondition;

class CStatisticsCalculator final
    : public Platform::ComObject<CStatisticsCalculator, Platform::DispatchImpl<ICallStatsCalculator>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCalculator>>> {
public:
    CStatisticsCalculator() { m_counters.reserve(32); }
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CStatisticsCalculator::CreateInstance(outer, riid, ppv);
    }

    Platform::HRESULT AddCounter(ICallStatsCounter2* counter) override;
    Platform::HRESULT CalculateToDate(Platform::DATE date, ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT CalculateToNextRequest(ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT CalculateToNextQueue(ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT CalculateToNextAgent(ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT CalculateToNextAgentSession(ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT CalculateToNextEvent(std::int32_t eventId, ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT CalculateToNextQueueOrAgent(ICallStatsRecordset* records, Platform::Variant* values) override;
    Platform::HRESULT ResetCounters() override;
    Platform::HRESULT CalculateToNextRequestOrAgent(ICallStatsRecordset* records, Platform::Variant* values) override;

private:
    template <class Make>
    Platform::HRESULT Calculate(ICallStatsRecordset* records, Platform::Variant* values, Make make);

    CModuleLock m_moduleLock;
    std::vector<Platform::ComPtr<ICallStatsCounter2>> m_counters;
};

} // namespace KELvo::CallStats
