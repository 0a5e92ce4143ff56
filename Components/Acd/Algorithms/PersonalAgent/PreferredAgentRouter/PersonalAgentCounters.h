// The personal-agent counters: a counter factory of the distributor's run-time statistics
// whose counters pair each request's "Connected with Agent" with the following "Disconnected
// from Agent" of the same agent session, add the talk time to the module's conversation
// table, and end the request there at its "Ended". A counter's value is the connected time
// it has closed, a duration.
#pragma once
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/ConversationTable.h"
#include "Components/Acd/CallStats/Counters.h"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace KELvo::Acd {

// The write_to_database option of a counter's definition text: true only for "yes" or "true";
// any text the reader rejects, another element or no text is false.
bool ReadCounterData(std::u16string_view text);

struct PersonalAgentEventIds {
    std::int32_t connected = 0, disconnected = 0, ended = 0;
};

class CPersonalAgentCounter final : public CallStats::CounterBase<CPersonalAgentCounter> {
public:
    static constexpr bool aggregatable = false;

    CPersonalAgentCounter(PersonalAgentEventIds ids, bool writeToDatabase, std::shared_ptr<LiveConversationTable> table);

    Platform::HRESULT Reset() override;
    Platform::HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    Platform::HRESULT ResetRowCounter() override;
    Platform::HRESULT Count(const CallStats::CallStatsRecord*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Value(Platform::Variant* value) override;
    Platform::HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_ValueType(ACDCounterValueType* type) override;
    Platform::HRESULT GetRate(Platform::Variant* rate, Platform::Variant* time) override;
    Platform::HRESULT GetRate2(double* rate, Platform::DATE* time) override;
    Platform::HRESULT CountEx(CallStats::ICallStatsRecord* record) override;
    Platform::HRESULT Clone(CallStats::ICallStatsCounter** clone) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    std::size_t OpenConnections() const;

private:
    CModuleLock m_moduleLock;
    const PersonalAgentEventIds m_ids;
    const bool m_writeToDatabase;
    std::shared_ptr<LiveConversationTable> m_table;
    mutable std::mutex m_lock;
    double m_total = 0.0; // days
    std::map<std::pair<std::int32_t, std::int32_t>, Platform::DATE> m_open; // (agent session, request)
};

class CPersonalAgentCounters final
    : public Platform::ComObject<CPersonalAgentCounters, Platform::DispatchImpl<CallStats::IACDCountersFactory>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::IACDCountersFactory>>> {
public:
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CPersonalAgentCounters::CreateInstance(outer, riid, ppv);
    }

    Platform::HRESULT CreateCounter(Platform::IUnknown* connection, const Platform::Bstr& definition,
                                    CallStats::ICallStatsCounter** counter) override;

private:
    CModuleLock m_moduleLock;
};

} // namespace KELvo::Acd
