// The field counter's engine: one property of the latest statistics record that carries one
// of the chosen events (a customer session's start time, identifiers, type, address or
// named properties, or the agent's names).
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"

#include <mutex>
#include <set>

namespace KELvo::CallStats {

enum class CounterField {
    StartTime, SessionID, CustomerID, RequestType, Address, DisplayName, PhoneNumber, AgentName, AgentLoginName
};

class CFieldEngine final : public IFieldEngine {
public:
    CFieldEngine(CounterField field, std::set<std::int32_t> events, bool allEvents);

    void Reset() override;
    Platform::Variant Value() override;
    KELvo::Acd::ACDCounterValueType ValueType() override;
    Platform::HRESULT CountEx(ICallStatsRecord* record) override;
    // The same field and events with an empty value.
    std::unique_ptr<IFieldEngine> Clone() const override;

private:
    void Extract(ICallStatsRecord* record);
    Platform::Variant Empty() const;

    const CounterField m_field;
    const std::set<std::int32_t> m_events;
    const bool m_allEvents;
    mutable std::mutex m_lock;
    Platform::Variant m_value;
};

// Reads a field counter's definition: a "data" element naming the field, with "event"
// children naming the events ("*" for all).
std::unique_ptr<IFieldEngine> BuildFieldEngine(const Platform::Bstr& definition, IEventIdSource& names);

} // namespace KELvo::CallStats
