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

// An object kind of the storage: reads its settings from the definition's "data" element,
// writes each event it is handed through the storage writer, and keeps the folder's
// dictionaries. What the writer asks of a kind (record order, parts, header) is its storage
// format. Failures are raised as ComErrors; the owning counter serialises every call.
class CVerticalStorageKind {
public:
    virtual ~CVerticalStorageKind() = default;
    // The reader stands after the "data" start tag, before its children.
    virtual void LoadDefinition(CXmlReader& reader, const CXmlAttributes& data) = 0;
    virtual void ProcessEvent(ICallStatsRecord* record) = 0;
    // Starts the count again, saving the dictionaries and writing out the buffered records.
    virtual void Reset() = 0;
    std::int32_t Count() const { return m_count; }
    // Saves the changed dictionaries and writes out the buffered records.
    void Save();

    const CEventDictionary& Events() const { return m_events; }
    const CQueueDirectory& Queues() const { return m_queues; }
    const CAgentDirectory& Agents() const { return m_agents; }

protected:
    // "storage_path", trailing backslashes removed; the dictionaries are loaded from it.
    void LoadSettings(const CXmlAttributes& data);
    void SaveDictionaries();
    // Appends a record to the key's series and counts it; `what` names it in the error.
    void Write(const CStorageFormat& format, const IRecordSource& record, const std::u16string& key, double time,
               const char* what);

    std::u16string m_path;
    std::int32_t m_count = 0;
    CStorageWriter m_writer;
    CEventDictionary m_events;
    CQueueDirectory m_queues;
    CAgentDirectory m_agents;
};

// The agents' state history: one series per agent and day, named by the login name, with
// the last state repeated at every boundary of the repeat period that passes before the
// agent's next event, so that a day's file tells each agent's state without the days before.
class CAgentStorageKind final : public CVerticalStorageKind {
public:
    void LoadDefinition(CXmlReader& reader, const CXmlAttributes& data) override;
    void ProcessEvent(ICallStatsRecord* record) override;
    void Reset() override;

    // The first boundary of the period after t, counted from t's midnight.
    static double NextBoundary(double t, std::int32_t seconds);
    // How many agents the record map holds, for the owner's tests.
    std::size_t RecordMapSize() const { return m_format.agents.size(); }

private:
    struct State {
        std::int32_t event = 0;
        std::u16string key;
        double time = 0;
    };

    std::int32_t m_repeatSeconds = 300;
    std::int32_t m_logoff = 0;
    // Its agents map is the record map: the agent each series header names, by folded key.
    CAgentStateFormat m_format{u""};
    std::map<std::int32_t, State> m_states;
};

// The requests' histories: a request is followed from an initial to a final event the
// definition names, and one record then holds all its events with the session's values.
// The derived kinds choose how open requests are keyed and the series a finished one is
// filed under.
class CTrackedRequestKind : public CVerticalStorageKind {
public:
    ~CTrackedRequestKind() override;

    void LoadDefinition(CXmlReader& reader, const CXmlAttributes& data) override;
    void ProcessEvent(ICallStatsRecord* record) override;
    void Reset() override;

    // How many requests are being followed, for the owner's tests.
    std::size_t OpenRequests() const { return m_requests.size(); }

protected:
    struct Event {
        std::int32_t id, customerSession, queue, agent, agentSession;
        double time;
    };
    // Queue, agent and customer session; a kind that keys by fewer leaves the others 0, so
    // the map's order is that of the fields it uses.
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

    virtual Key RequestKey(const Event& e) const = 0;
    // The series of a finished request; false when it has none (the record is dropped).
    virtual bool GetRecordKey(const std::vector<Event>& events, std::u16string& key) const = 0;

private:
    enum class Property { Address, SessionId, SessionType, StartTime, CustomerId, Named };
    struct Reader {
        Property property;
        Platform::Bstr name;
    };

    void WriteRecord(const std::vector<Event>& events, ICallStatsRecord* record);
    void PurgeRequests(double cutOff);

    double m_maxDuration = 0, m_lastSave = 0;
    std::set<std::int32_t> m_initial, m_final;
    // Names that did not resolve when the definition was read, folded, and their set.
    std::map<std::u16string, bool> m_pending;
    std::vector<Reader> m_readers;
    std::map<Key, std::vector<Event>> m_requests;
    CRequestStoreFormat m_format{u""};
};

// Requests by customer session, filed by the GUID of the last queue their events name.
class CRequestStorageKind final : public CTrackedRequestKind {
private:
    Key RequestKey(const Event& e) const override { return {0, 0, e.customerSession}; }
    bool GetRecordKey(const std::vector<Event>& events, std::u16string& key) const override;
};

// Requests by queue, agent and customer session, filed by the agent's login name, "_" and
// the queue's GUID, so one agent's requests in one queue read alone.
class CAgentRequestStorageKind final : public CTrackedRequestKind {
private:
    Key RequestKey(const Event& e) const override { return {e.queue, e.agent, e.customerSession}; }
    bool GetRecordKey(const std::vector<Event>& events, std::u16string& key) const override;
};

// A VARIANT in its serialised form, the inverse of ReadSerializedVariant; objects and
// arrays, which a stored session value cannot hold, are written as an empty value.
void WriteSerializedVariant(const Platform::Variant& value, std::vector<std::uint8_t>& out);

class CProjectionCounter final : public CounterBase<CProjectionCounter> {
public:
    static constexpr bool aggregatable = false;
    // Selects the kind the definition's "data" element names as its projection and lets it
    // read its settings; E_FAIL "Assertion failed - m_projection" without a known one.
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

    // The kind, for the owner's tests.
    CVerticalStorageKind& Kind() { return *m_kind; }

private:
    CModuleLock m_moduleLock;
    std::mutex m_lock;
    std::unique_ptr<CVerticalStorageKind> m_kind;
};

} // namespace KELvo::CallStats
