// The simple counter: a value its owner sets, increments and decrements, told to the
// subscribers either at every change or once a second with the net change.
#pragma once
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/QueueEngine/TimerManager.h"

#include <atomic>

namespace KELvo::CallStats {

class CSimpleCounter final
    : public CounterBase<CSimpleCounter, Platform::DispatchImpl<ICallStatsCounterState>, Platform::IConnectionPointContainer,
                         ICallStatsSimpleCounter> {
public:
    static constexpr bool aggregatable = false;
    // The batch notification is armed on `timers` (the process's timer manager by default).
    CSimpleCounter(bool allowReset, bool batched, std::int32_t value = 0, KELvo::Acd::CTimerManager* timers = nullptr);
    ~CSimpleCounter() override;

    Platform::HRESULT Reset() override { return Platform::S_OK; }
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override;
    Platform::HRESULT Count(const CallStatsRecord*) override { return Platform::S_OK; }
    Platform::HRESULT get_Value(Platform::Variant* value) override;
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* type) override;
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override;
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override;
    Platform::HRESULT CountEx(ICallStatsRecord*) override { return Platform::S_OK; }
    Platform::HRESULT Clone(ICallStatsCounter** clone) override;
    Platform::HRESULT LoadState(const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT SaveState(Platform::Bstr* state) override;
    Platform::HRESULT SetValue(std::int32_t value) override;
    Platform::HRESULT Increment() override;
    Platform::HRESULT Decrement() override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;

    // Run by the timer: tells the net change since the last batch, if any.
    void FlushBatch();

private:
    Platform::HRESULT Changed(std::int32_t value);

    CModuleLock m_moduleLock;
    std::atomic<std::int32_t> m_value;
    std::int32_t m_lastNotified;
    const bool m_allowReset;
    const bool m_batched;
    KELvo::Acd::CTimerManager* m_timers;
    std::mutex m_lock;
    std::uint32_t m_pending = 0;
    CCounterConnectionPoint m_point{this};
};

} // namespace KELvo::CallStats
