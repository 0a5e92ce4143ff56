// The tracking and counting of an XML counter: each event moves the tracked object it is
// about through the definition's state graph, and a completed span goes to the aggregator.
// The whole state (aggregator and tracked objects) is written to and read from one line of
// XML. No lock of its own: the counter object serialises every call.
#pragma once
#include "Components/Acd/CallStats/CounterDefinition.h"

#include <vector>

namespace KELvo::CallStats {

struct TrackedKey {
    std::int32_t customerSession = 0;
    std::int32_t agentSession = 0;
    std::int32_t agent = 0;
    std::int32_t object = 0;
    std::int32_t mask = 0; // saved and read back; the order uses the definition's flags
};

struct TrackedEntry {
    DATE start = 0;
    DATE end = 0;
    std::int32_t state = -1;
    std::int32_t customerSession = 0, agentSession = 0, agent = 0, queue = 0;
    bool started = false;
};

struct XmlEventRecord {
    std::int32_t object = 0;
    std::int32_t eventId = 0;
    DATE time = 0;
    std::int32_t queue = 0, customerSession = 0, agentSession = 0, agent = 0;
    ICallStatsRecord* record = nullptr; // for aggregators that read more of the event
};

// Orders the keys of one table by the grouping flags of its definition: with none, by the
// object number; with some, by customer session then agent.
struct TrackedKeyLess {
    std::int32_t grouping = 0;
    bool operator()(const TrackedKey& a, const TrackedKey& b) const
    {
        if (grouping == 0) return a.object < b.object;
        if (a.customerSession != b.customerSession) return a.customerSession < b.customerSession;
        return a.agent < b.agent;
    }
};

// The tracked objects of one counter, by the grouping of its definition: an open-addressed
// table (linear probing, deletion by shifting back) rather than a tree, since every event
// looks an object up and most also add or drop one, and this allocates nothing once grown.
// Equal keys are those neither orders first under TrackedKeyLess; a key stays as it was
// first stored.
class CTrackingTable {
public:
    struct Slot {
        TrackedKey key;
        TrackedEntry entry;
        bool used = false;
    };

    explicit CTrackingTable(std::int32_t grouping) : m_grouping(grouping) {}

    // The slot of an equal key, or null; valid until the table is next changed.
    Slot* Find(const TrackedKey& key);
    // Stores a key that no entry has yet.
    void Insert(const TrackedKey& key, const TrackedEntry& entry);
    // The entry of an equal key is replaced (its key stays), or the key is stored.
    void InsertOrAssign(const TrackedKey& key, const TrackedEntry& entry);
    // Drops the slot Find gave.
    void Erase(Slot* slot);
    void Clear();
    std::size_t Size() const { return m_size; }
    // The stored slots in key order, as the saved state lists them.
    std::vector<const Slot*> Ordered() const;

private:
    std::size_t Home(const TrackedKey& key) const;
    bool Equal(const TrackedKey& a, const TrackedKey& b) const;
    std::size_t Probe(const TrackedKey& key) const; // the slot of an equal key, or the free slot it would take
    void Rehash(std::size_t capacity);

    std::int32_t m_grouping;
    std::vector<Slot> m_slots; // a power of two in size, at most half used
    std::size_t m_size = 0;
    unsigned m_shift = 64;
};

class CXmlCounterEngine {
public:
    explicit CXmlCounterEngine(CCounterDefinition definition);

    // One counting step; the notifications it makes are appended to `out` (none are made
    // without `notify`).
    void Count(const XmlEventRecord& record, std::vector<CounterNotification>& out, bool notify = true);
    // Clears the aggregator (and with `forgetObjects` the tracking table) and gives the
    // notification of a reset.
    CounterNotification Reset(bool forgetObjects);
    Platform::Variant Value() { return m_definition.aggregator->GetValue(); }
    KELvo::Acd::ACDCounterValueType ValueType() const { return m_definition.aggregator->GetValueType(); }
    void Rate(double* rate, DATE* time);
    // The definition with a clone of the aggregator and nothing tracked.
    CXmlCounterEngine CloneDefinition() const { return CXmlCounterEngine(m_definition.Clone()); }

    std::u16string SaveState() const;
    void LoadState(std::u16string_view text);

    std::size_t TrackedCount() const { return m_table.Size(); }
    const CCounterDefinition& Definition() const { return m_definition; }

private:
    CounterNotification Notification(DATE time, const TrackedEntry& entry);

    CCounterDefinition m_definition;
    bool m_continuous; // the aggregator's kind, asked once rather than at every event
    CTrackingTable m_table;
};

} // namespace KELvo::CallStats
