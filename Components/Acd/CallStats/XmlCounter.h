// The XML counter object: its definition's tracking and aggregator behind the counter
// interfaces, its saved state, and its one connection point for counter notifications.
#pragma once
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/StepLock.h"
#include "Components/Acd/CallStats/XmlCounterEngine.h"

#include <mutex>

namespace KELvo::CallStats {

class CXMLCounter final
    : public CounterBase<CXMLCounter, Platform::DispatchImpl<ICallStatsCounterState>, Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;
    explicit CXMLCounter(CXmlCounterEngine engine);

    Platform::HRESULT Reset() override;
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override;
    Platform::HRESULT Count(const CallStatsRecord* record) override;
    Platform::HRESULT get_Value(Platform::Variant* value) override;
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* type) override;
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override;
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override;
    Platform::HRESULT CountEx(ICallStatsRecord* record) override;
    Platform::HRESULT Clone(ICallStatsCounter** clone) override;
    Platform::HRESULT LoadState(const Platform::Bstr& state) override;
    Platform::HRESULT SaveState(Platform::Bstr* state) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;

    CCounterConnectionPoint& Point() { return m_point; }

private:
    Platform::HRESULT Step(const XmlEventRecord& record);
    // With subscribers; takes over the lock that Step took.
    Platform::HRESULT StepNotifying(const XmlEventRecord& record);
    Platform::HRESULT DoReset(bool forgetObjects);

    CModuleLock m_moduleLock;
    CStepLock m_lock;
    CXmlCounterEngine m_engine;
    // Room for one step's notifications, lent to the step that counts (under m_lock), so a
    // counter with subscribers does not allocate for every change.
    std::vector<CounterNotification> m_spareNotes;
    CCounterConnectionPoint m_point{this};
};

// ISupportErrorInfo of the counters that also keep a state: the clone and state
// interfaces besides those of every counter.
Platform::HRESULT StateCounterSupportsErrorInfo(Platform::REFIID riid);

// A counter definition that failed to load, in the event log under "CallStats" as event
// 0xc0040272 with the system's text of the code.
void LogCounterInitialisationFailure(Platform::HRESULT hr);

// CreateXMLCounter's work once the event-name source is chosen: parses the definition
// (a fault is also written to the event log as the counter's failure to initialise) and
// gives the new counter.
Platform::ComPtr<ICallStatsCounter> BuildXmlCounter(const Platform::Bstr& definition, IEventIdSource& names);

} // namespace KELvo::CallStats
