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
#include <set>
#include <tuple>
#include <vector>

namespace KELvo::CallStats {

// One projection: reads its settings from the definition's "data" element, writes each
// event it is handed, and keeps the folder's dictionaries. Failures are raised as ComErrors.
class CProjectionRecorder {
public:
    virtual ~CProjectionRecorder() = default;
    // The reader stands after the "data" start tag, before its children.
    virtual void Init(CXmlReader& reader, const CXmlAttributes& data) = 0;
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
    void Init(CXmlReader& reader, const CXmlAttributes& data) override;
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

// The requests' histories: a request is followed from an initial to a final event the
// definition names, and one record then holds all its events with the session's values.
// Filed by the GUID of the last queue its events name, or (agent and request) by the
// agent's login name, "_" and that GUID, so one agent's requests in one queue read alone.
class CRequestStore final : public CProjectionRecorder {
public:
    explicit CRequestStore(bool byAgent) : m_byAgent(byAgent) {}
    ~CRequestStore() override;

    void Init(CXmlReader& reader, const CXmlAttributes& data) override;
    void Record(ICallStatsRecord* record) override;
    void Reset() override;
    std::int32_t Count() const override { return m_count; }
    void Flush() override;

    // How many requests are being followed, for the owner's tests.
    std::size_t OpenRequests() const { return m_requests.size(); }

private:
    struct Event {
        std::int32_t id, customerSession, queue, agent, agentSession;
        double time;
    };
    // Queue, agent and customer session; the request projection uses the session alone.
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    enum class Property { Address, SessionId, SessionType, StartTime, CustomerId, Named };
    struct Reader {
        Property property;
        Platform::Bstr name;
    };

    Key KeyOf(const Event& e) const;
    bool RecordKey(const std::vector<Event>& events, std::u16string& key) const;
    void Write(const std::vector<Event>& events, ICallStatsRecord* record);
    void Purge(double cutOff);
    void SaveDictionaries();

    bool m_byAgent;
    std::u16string m_path;
    std::int32_t m_count = 0;
    double m_maxDuration = 0, m_lastSave = 0;
    std::set<std::int32_t> m_initial, m_final;
    // Names that did not resolve when the definition was read, folded, and their set.
    std::map<std::u16string, bool> m_pending;
    std::vector<Reader> m_readers;
    std::map<Key, std::vector<Event>> m_requests;
    CRequestStoreFormat m_format{u""};
    CStorageWriter m_writer;
    CVSEventDictionary m_events;
    CVSQueueDirectory m_queues;
    CVSAgentDirectory m_agents;
};

// A VARIANT in its serialised form, the inverse of ReadSerializedVariant; objects and
// arrays, which a stored session value cannot hold, are written as an empty value.
void WriteSerializedVariant(const Platform::Variant& value, std::vector<std::uint8_t>& out);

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
