// A stand-in counter factory for tests and benchmarks of the distributor's statistics: its
// counters are settable numbers named by their definition text. Each answers
// ICallStatsCounterValue (set, increment, decrement, each stored atomically and told to the
// counter's subscribers when the value changed), counts every event it is fed, and clones
// into a counter of the same name starting at 0 (a counter named "Unclonable" refuses with
// E_OUTOFMEMORY). The test finds the live counters by name.
#pragma once
#include "Components/Acd/CallStats/CounterConnectionPoint.h"
#include "Components/Acd/CallStats/Counters.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class CStandInCounter;

// The live counters of the stand-in factory, by name.
class StandInCounterDirectory {
public:
    std::vector<CStandInCounter*> Named(const std::u16string& name)
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_counters.find(name);
        return it == m_counters.end() ? std::vector<CStandInCounter*>{} : it->second;
    }
    void Add(const std::u16string& name, CStandInCounter* c)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_counters[name].push_back(c);
    }
    // Looked for from the newest: a counter that goes soon after it came (a request's) is
    // near the end, where a whole scan of every agent's counter of that name would cost a
    // benchmark more than the engine's own work.
    void Remove(const std::u16string& name, CStandInCounter* c)
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto found = m_counters.find(name);
        if (found == m_counters.end())
            return;
        auto& list = found->second;
        const auto it = std::find(list.rbegin(), list.rend(), c);
        if (it != list.rend())
            list.erase(std::next(it).base());
    }

private:
    std::mutex m_lock;
    std::map<std::u16string, std::vector<CStandInCounter*>> m_counters;
};

class CStandInCounter final
    : public KELvo::CallStats::CounterBase<CStandInCounter, KELvo::CallStats::ICallStatsCounterValue,
                                           Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;
    CStandInCounter(std::shared_ptr<StandInCounterDirectory> directory, std::u16string name)
        : m_directory(std::move(directory)), m_name(std::move(name))
    {
        m_directory->Add(m_name, this);
    }
    ~CStandInCounter() override { m_directory->Remove(m_name, this); }

    std::int32_t Number() const { return m_value.load(); }
    std::int64_t EventsCounted() const { return m_events.load(); }

    Platform::HRESULT Reset() override { return SetValue(0); }
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override { return SetValue(0); }
    Platform::HRESULT Count(const KELvo::CallStats::CallStatsRecord*) override
    {
        ++m_events;
        return Platform::S_OK;
    }
    Platform::HRESULT CountEx(KELvo::CallStats::ICallStatsRecord* record) override
    {
        {
            std::lock_guard<std::mutex> g(m_recordLock);
            m_lastRecord = Platform::ComPtr<KELvo::CallStats::ICallStatsRecord>(record);
        }
        ++m_events;
        return Platform::S_OK;
    }
    // The record of the last event counted through CountEx, kept until the next.
    Platform::ComPtr<KELvo::CallStats::ICallStatsRecord> LastRecord()
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        return m_lastRecord;
    }
    Platform::HRESULT get_Value(Platform::Variant* v) override
    {
        if (!v)
            return Platform::E_INVALIDARG;
        *v = Platform::Variant(m_value.load());
        return Platform::S_OK;
    }
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* t) override
    {
        *t = KELvo::Acd::ACDCounterValueType_Number;
        return Platform::S_OK;
    }
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override
    {
        *rate = Platform::Variant(0.0);
        *time = Platform::Variant::Date(0);
        return Platform::S_OK;
    }
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override
    {
        *rate = 0;
        *time = 0;
        return Platform::S_OK;
    }
    Platform::HRESULT Clone(KELvo::CallStats::ICallStatsCounter** clone) override
    {
        if (!clone)
            return Platform::E_INVALIDARG;
        if (m_name == u"Unclonable")
            return Platform::E_OUTOFMEMORY;
        auto copy = CStandInCounter::Make(m_directory, m_name);
        return copy->QueryInterface(Platform::IidOf<KELvo::CallStats::ICallStatsCounter>(),
                                    reinterpret_cast<void**>(clone));
    }
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return KELvo::CallStats::CounterSupportsErrorInfo(riid);
    }
    Platform::HRESULT SetValue(std::int32_t value) override
    {
        if (m_value.exchange(value) != value)
            Notify(value);
        return Platform::S_OK;
    }
    Platform::HRESULT Increment() override
    {
        Notify(++m_value);
        return Platform::S_OK;
    }
    Platform::HRESULT Decrement() override
    {
        Notify(--m_value);
        return Platform::S_OK;
    }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override
    {
        return m_point.Find(riid, point);
    }
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** e) override { return m_point.Enum(e); }

private:
    void Notify(std::int32_t value)
    {
        KELvo::CallStats::CounterNotification n;
        n.newValue = Platform::Variant(value);
        m_point.Fire(n);
    }

    std::shared_ptr<StandInCounterDirectory> m_directory;
    std::u16string m_name;
    std::atomic<std::int32_t> m_value{0};
    std::atomic<std::int64_t> m_events{0};
    std::mutex m_recordLock;
    Platform::ComPtr<KELvo::CallStats::ICallStatsRecord> m_lastRecord;
    KELvo::CallStats::CCounterConnectionPoint m_point{this};
};

class CStandInCounterFactory final
    : public Platform::ComObject<CStandInCounterFactory, Platform::DispatchImpl<KELvo::CallStats::IACDCountersFactory>,
                                 Platform::Via<Platform::IDispatch,
                                               Platform::DispatchImpl<KELvo::CallStats::IACDCountersFactory>>> {
public:
    explicit CStandInCounterFactory(std::shared_ptr<StandInCounterDirectory> directory)
        : m_directory(std::move(directory))
    {
    }
    Platform::HRESULT CreateCounter(Platform::IUnknown*, const Platform::Bstr& definition,
                                    KELvo::CallStats::ICallStatsCounter** counter) override
    {
        if (!counter)
            return Platform::E_POINTER;
        auto made = CStandInCounter::Make(m_directory, std::u16string(definition.View()));
        return made->QueryInterface(Platform::IidOf<KELvo::CallStats::ICallStatsCounter>(),
                                    reinterpret_cast<void**>(counter));
    }

private:
    std::shared_ptr<StandInCounterDirectory> m_directory;
};

} // namespace Testing
