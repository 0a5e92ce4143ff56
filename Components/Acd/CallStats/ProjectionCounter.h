// The counter that records the distributor's live events into the statistics kept on disk,
// projected by agent (its state history), by request or by agent and request, so that
// reports read them back through the vertical-storage connection. It computes no figure:
// its value is the number of records written since the last reset.
#pragma once
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/VSDictionaries.h"
#include "Components/Acd/CallStats/VSRecordsets.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageWriter.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <map>
#include <memory>
#include <mutex>

namespace KELvo::CallStats {

// One projection: reads its settings from the definition's "data" element, writes each
// event it is handed, and keeps the folder's dictionaries. Failures are raised as ComErrors.
class CProjectionRecorder {
public:
    virtual ~CProjectionRecorder() = default;
    virtual void Init(const CXmlAttributes& data) = 0;
    virtual void Record(ICallStatsRecord* record) = 0;
    // Saves the dictionaries, writes out the buffered records and starts the count again.
    virtual void Reset() = 0;
    virtual std::int32_t Count() const = 0;
    // Saves the dictionaries and writes out the buffered records.
    virtual void Flush() = 0;
};

// The agents' state history: one series per agent and day, named by the login name, with
// the last state repeated at every boundary of the repeat period that passes before the
// agent's next event, so that a day's file tells each agent's state without the days before.
class CAgentStateStore final : public CProjectionRecorder {
public:
    void Init(const CXmlAttributes& data) override;
    void Record(ICallStatsRecord* record) override;
    void Reset() override;
    std::int32_t Count() const override { return m_count; }
    void Flush() override;

    // The first boundary of the period after t, counted from t's midnight.
    static double NextBoundary(double t, std::int32_t seconds);

private:
    struct State {
        std::int32_t event = 0;
        std::u16string key;
        double time = 0;
    };

    void Append(const std::u16string& key, std::int32_t session, std::int32_t event, double time);
    void SaveDictionaries();

    std::u16string m_path;
    std::int32_t m_repeatSeconds = 300;
    std::int32_t m_logoff = 0;
    std::int32_t m_count = 0;
    // Its agents map is the record map: the agent each series header names.
    CAgentStateFormat m_format{u""};
    CStorageWriter m_writer;
    CVSEventDictionary m_events;
    CVSQueueDirectory m_queues;
    CVSAgentDirectory m_agents;
    std::map<std::int32_t, State> m_states;
};

class CProjectionCounter final : public CounterBase<CProjectionCounter> {
public:
    static constexpr bool aggregatable = false;
    // Selects the projection the definition's "data" element names and lets it read its
    // settings; E_FAIL "Assertion failed - m_projection" without a known one.
    explicit CProjectionCounter(const Platform::Bstr& definition);

    Platform::HRESULT Reset() override;
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override;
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
    std::mutex m_lock;
    std::unique_ptr<CProjectionRecorder> m_projection;
};

} // namespace KELvo::CallStats
