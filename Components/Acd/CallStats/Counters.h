// The counter classes whose shells this module owns: the trigger, service-level and field
// counters over their engines (CounterEngine.h), and the duration summator, which integrates
// an inner trigger counter's rate over time into object-time in days.
#pragma once
#include "Components/Acd/CallStats/CounterConnectionPoint.h"
#include "Components/Acd/CallStats/CounterEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>

namespace KELvo::CallStats {

// The interfaces every counter answers.
template <class Impl, class... More>
using CounterBase = Platform::ComObject<Impl, Platform::DispatchImpl<ICallStatsCounter2>,
                                        Platform::Via<ICallStatsCounter, Platform::DispatchImpl<ICallStatsCounter2>>,
                                        Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCounter2>>,
                                        ICallStatsCounterClone, Platform::ISupportErrorInfo, More...>;

// The event view of a plain record: every object number is the record's number.
TriggerEventView PlainEventView(const CallStatsRecord& record, std::int32_t kindMask);
// The event view of a record object; a failing getter raises its HRESULT.
TriggerEventView RecordEventView(ICallStatsRecord* record, std::int32_t kindMask);
// Whether the trigger counter's filter lets the view through to its engine.
bool TriggerFilterPasses(const TriggerEventView& view);

// Answers ISupportErrorInfo for the counter interface and IDispatch.
Platform::HRESULT CounterSupportsErrorInfo(Platform::REFIID riid);

class CTriggerCounter final : public CounterBase<CTriggerCounter, Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;
    explicit CTriggerCounter(std::unique_ptr<ITriggerEngine> engine);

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
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override { return CounterSupportsErrorInfo(riid); }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;

    CCounterConnectionPoint& Point() { return m_point; }
    std::int32_t RowCount() const { return m_rows; }

private:
    Platform::HRESULT Process(const TriggerEventView& view);

    CModuleLock m_moduleLock;
    std::mutex m_lock;
    std::unique_ptr<ITriggerEngine> m_engine;
    std::int32_t m_rows = 0;
    CCounterConnectionPoint m_point{this};
};

class CServiceLevelCounter final : public CounterBase<CServiceLevelCounter, Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;
    explicit CServiceLevelCounter(std::unique_ptr<IServiceLevelEngine> engine);

    Platform::HRESULT Reset() override;
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override { return Platform::S_OK; }
    Platform::HRESULT Count(const CallStatsRecord* record) override;
    Platform::HRESULT get_Value(Platform::Variant* value) override;
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* type) override;
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override;
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override;
    Platform::HRESULT CountEx(ICallStatsRecord* record) override;
    Platform::HRESULT Clone(ICallStatsCounter** clone) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override { return CounterSupportsErrorInfo(riid); }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;

    CCounterConnectionPoint& Point() { return m_point; }

private:
    void Record(std::int32_t eventId, std::int32_t customerSession, Platform::DATE time, ICallStatsRecord* record);

    CModuleLock m_moduleLock;
    std::mutex m_lock;
    std::unique_ptr<IServiceLevelEngine> m_engine;
    CCounterConnectionPoint m_point{this};
};

class CFieldCounter final : public CounterBase<CFieldCounter> {
public:
    static constexpr bool aggregatable = false;
    explicit CFieldCounter(std::unique_ptr<IFieldEngine> engine);

    Platform::HRESULT Reset() override;
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override { return Platform::S_OK; }
    Platform::HRESULT Count(const CallStatsRecord*) override { return Platform::S_FALSE; }
    Platform::HRESULT get_Value(Platform::Variant* value) override;
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* type) override;
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override;
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override;
    Platform::HRESULT CountEx(ICallStatsRecord* record) override;
    Platform::HRESULT Clone(ICallStatsCounter** clone) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override { return CounterSupportsErrorInfo(riid); }

private:
    CModuleLock m_moduleLock;
    std::unique_ptr<IFieldEngine> m_engine;
};

class CDurationSummatorCounter final : public CounterBase<CDurationSummatorCounter> {
public:
    static constexpr bool aggregatable = false;
    explicit CDurationSummatorCounter(Platform::ComPtr<ICallStatsCounter2> inner);

    Platform::HRESULT Reset() override;
    Platform::HRESULT FinishRow(Platform::DATE rowDate) override;
    Platform::HRESULT ResetRowCounter() override;
    Platform::HRESULT Count(const CallStatsRecord* record) override;
    Platform::HRESULT get_Value(Platform::Variant* value) override;
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* type) override;
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override;
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override;
    Platform::HRESULT CountEx(ICallStatsRecord* record) override;
    Platform::HRESULT Clone(ICallStatsCounter** clone) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override { return CounterSupportsErrorInfo(riid); }

private:
    void Integrate(Platform::DATE time);

    CModuleLock m_moduleLock;
    std::mutex m_lock;
    Platform::ComPtr<ICallStatsCounter2> m_inner;
    double m_sum = 0;
    double m_rate = 0;
    Platform::DATE m_rateTime = 0;
};

} // namespace KELvo::CallStats
