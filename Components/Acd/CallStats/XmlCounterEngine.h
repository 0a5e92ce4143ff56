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
    // Where the engine keeps the transitions of `state` (first and one past the last), kept
    // with it so that a step goes from the entry straight to them.
    std::uint32_t transitions = 0, transitionsEnd = 0;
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
// It always has room (its smallest size), so a look-up never checks for an empty table.
// Equal keys are those neither orders first under TrackedKeyLess; a key stays as it was
// first stored.
class CTrackingTable {
public:
    struct Slot {
        std::uint64_t packed = 0; // the compared numbers of the key in one word
        bool used = false;
        TrackedEntry entry;
        TrackedKey key;
    };
    // Where a key is: its slot, or null; `index` is that slot's, or the free one's it would take.
    struct Place {
        Slot* slot;
        std::size_t index;
    };

    explicit CTrackingTable(std::int32_t grouping);

    // Keys are equal when their packed words are: the object number without grouping flags,
    // the customer session and agent with some.
    std::uint64_t Pack(std::int32_t customerSession, std::int32_t agent, std::int32_t object) const
    {
        if (m_grouping == 0) return static_cast<std::uint32_t>(object);
        return std::uint64_t{static_cast<std::uint32_t>(customerSession)} << 32 | static_cast<std::uint32_t>(agent);
    }
    std::uint64_t Pack(const TrackedKey& key) const { return Pack(key.customerSession, key.agent, key.object); }

    // The slot of an equal key, or null; valid until the table is next changed.
    Slot* Find(const TrackedKey& key) { return m_size == 0 ? nullptr : Locate(Pack(key)).slot; }
    // The hash of a packed key before it is fitted to the table's size; it does not depend
    // on the table, so it can be had before the table is locked.
    static std::uint64_t Mix(std::uint64_t packed) { return packed * 0x9E3779B97F4A7C15ull; }
    // Find by the packed key (and its Mix), keeping the free slot of a miss for Claim.
    Place Locate(std::uint64_t packed) { return Locate(packed, Mix(packed)); }
    Place Locate(std::uint64_t packed, std::uint64_t mixed)
    {
        const std::size_t mask = m_capacity - 1;
        for (auto i = static_cast<std::size_t>(mixed >> m_shift);; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (!s.used) return {nullptr, i};
            if (s.packed == packed) return {&s, i};
        }
    }
    // Stores a key that no entry has yet; gives the stored entry.
    TrackedEntry& Insert(const TrackedKey& key, const TrackedEntry& entry);
    // Takes the free slot that Locate gave for `packed` (the table unchanged since) and
    // gives it with its packed word set; the caller writes its key and entry.
    Slot& Claim(const Place& place, std::uint64_t packed)
    {
        if ((m_size + 1) * 2 > m_capacity) return ClaimGrown(packed);
        Slot& slot = m_slots[place.index];
        slot.packed = packed;
        slot.used = true;
        ++m_size;
        return slot;
    }
    // The entry of an equal key is replaced (its key stays), or the key is stored.
    void InsertOrAssign(const TrackedKey& key, const TrackedEntry& entry);
    // Drops the slot at `hole` (a Place's index of a found key).
    void Erase(std::size_t hole)
    {
        const std::size_t mask = m_capacity - 1;
        // Later slots of the run move back into the hole unless that would put them before
        // their home slot, so a probe never meets a gap inside its run.
        for (std::size_t j = (hole + 1) & mask; m_slots[j].used; j = (j + 1) & mask) {
            const std::size_t home = Home(m_slots[j].packed);
            if (((j - home) & mask) >= ((j - hole) & mask)) {
                m_slots[hole] = m_slots[j];
                hole = j;
            }
        }
        m_slots[hole].used = false;
        --m_size;
        // A table that grew for a crowd gives the memory back once the crowd has gone.
        if (m_capacity > kSmallest && m_size * 8 < m_capacity) Shrink();
    }
    void Clear();
    std::size_t Size() const { return m_size; }
    // The stored slots in key order, as the saved state lists them.
    std::vector<const Slot*> Ordered() const;

private:
    static constexpr std::size_t kSmallest = 16;
    // Fibonacci hashing: the top bits of the product spread consecutive numbers apart.
    std::size_t Home(std::uint64_t packed) const { return static_cast<std::size_t>(Mix(packed) >> m_shift); }
    std::size_t Probe(std::uint64_t packed) const; // the slot of an equal key, or the free slot it would take
    // Claim in a table that must grow first.
    [[gnu::noinline]] Slot& ClaimGrown(std::uint64_t packed);
    void Rehash(std::size_t capacity);
    void Shrink();

    std::int32_t m_grouping;
    std::vector<Slot> m_slots; // a power of two in size, at most half used
    std::size_t m_capacity = 0; // m_slots.size(), kept at hand
    std::size_t m_size = 0;
    unsigned m_shift = 64;
};

// Where an event's object is looked for in the tracking table: its packed key and the
// key's hash, which the counter works out before it takes its lock.
struct XmlStepKey {
    std::uint64_t packed = 0;
    std::uint64_t mixed = 0;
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

    // The key of an event's object. It reads only the grouping, which never changes, so it
    // needs no lock.
    XmlStepKey KeyOf(const XmlEventRecord& r) const
    {
        const std::uint64_t packed = m_table.Pack(r.customerSession, r.agent, r.object);
        return {packed, CTrackingTable::Mix(packed)};
    }
    // The counting step of a counter without subscribers: Count making no notification.
    // Inline, as the counter's CountEx runs it for every event.
    [[gnu::always_inline]] void CountQuietly(const XmlEventRecord& record, const XmlStepKey& key)
    {
        Step<false>(record, key, nullptr);
    }

private:
    // A transition of the state graph as the step reads it: an event matches when it has
    // one of the bits of `kindMask` or is `same` (the transition's event id; for a kind
    // transition its mask, which an event equal to it matches by its bits anyway). The
    // transitions of the target state follow.
    struct Transition {
        std::int32_t kindMask;
        std::int32_t same;
        std::int32_t action;
        std::int32_t target;
        std::uint32_t targetFirst, targetEnd;
    };

    template <bool Notify>
    [[gnu::always_inline]] void Step(const XmlEventRecord& record, const XmlStepKey& key,
                                     std::vector<CounterNotification>* out);
    // The transition of an event for a tracked entry (its state, its number and its span);
    // true when the span is counted and the object is done with.
    template <bool Notify>
    [[gnu::always_inline]] bool Apply(const XmlEventRecord& record, const Transition& transition, TrackedEntry& entry,
                                      std::vector<CounterNotification>* out);
    // The first transition of [first, end) that the event matches, or null.
    const Transition* Match(std::uint32_t first, std::uint32_t end, std::int32_t eventId) const
    {
        const Transition* t = m_transitions.data() + first;
        const Transition* const last = m_transitions.data() + end;
        for (; t != last; ++t)
            if ((t->kindMask & eventId) != 0 || t->same == eventId) return t;
        return nullptr;
    }
    // Sets the entry's state and where its transitions are.
    void Enter(TrackedEntry& e, std::int32_t state) const;
    static void CopyNonzero(const XmlEventRecord& r, TrackedEntry& e)
    {
        if (r.agent) e.agent = r.agent;
        if (r.agentSession) e.agentSession = r.agentSession;
        if (r.customerSession) e.customerSession = r.customerSession;
        if (r.queue) e.queue = r.queue;
    }
    CounterNotification Notification(DATE time, const TrackedEntry& entry);

    CCounterDefinition m_definition;
    bool m_continuous; // the aggregator's kind, asked once rather than at every event
    // The transitions of every list of the definition, the top level's first.
    std::vector<Transition> m_transitions;
    std::uint32_t m_topEnd = 0;
    // Where each state's transitions are, by state.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_stateTransitions;
    CTrackingTable m_table;
};

template <bool Notify>
inline void CXmlCounterEngine::Step(const XmlEventRecord& r, const XmlStepKey& key, std::vector<CounterNotification>* out)
{
    // One probe serves both the look-up and, on a miss, the insertion.
    const CTrackingTable::Place place = m_table.Locate(key.packed, key.mixed);
    if (CTrackingTable::Slot* slot = place.slot) {
        TrackedEntry& entry = slot->entry;
        const Transition* match = Match(entry.transitions, entry.transitionsEnd, r.eventId);
        if (match && match->action != ActionBreak) {
            if (Apply<Notify>(r, *match, entry, out)) m_table.Erase(place.index);
            return;
        }
        // No way on: the object is dropped, ending a continuous span it is inside.
        if (entry.started && m_continuous) {
            m_definition.aggregator->CloseInterval(entry.start, r.time);
            entry.started = false;
            if constexpr (Notify) {
                CopyNonzero(r, entry);
                out->push_back(Notification(r.time, entry));
            }
        }
        m_table.Erase(place.index);
        return;
    }
    const Transition* match = Match(0, m_topEnd, r.eventId);
    // An object not tracked has nothing to end, so most events about others stop here.
    if (!match) return;
    const std::int32_t action = match->action;
    if (action == ActionBreak) return;
    if (action == ActionCount) {
        // Counted at its first event: the object is never tracked.
        TrackedEntry fresh;
        fresh.start = r.time;
        Apply<Notify>(r, *match, fresh, out);
        return;
    }
    // A new entry, written once: what a fresh entry (its span starting now, its numbers
    // zero) becomes by the transition.
    CTrackingTable::Slot& slot = m_table.Claim(place, key.packed);
    slot.key = {r.customerSession, r.agentSession, r.agent, r.object, m_definition.grouping};
    TrackedEntry& e = slot.entry;
    e.start = r.time;
    e.end = action & ActionEnd ? r.time : 0;
    e.state = match->target;
    e.transitions = match->targetFirst;
    e.transitionsEnd = match->targetEnd;
    e.customerSession = r.customerSession;
    e.agentSession = r.agentSession;
    e.agent = r.agent;
    e.queue = r.queue;
    const bool opens = m_continuous && (action & ActionBegin);
    e.started = opens;
    if (opens) {
        m_definition.aggregator->OpenInterval(r.time);
        if constexpr (Notify) out->push_back(Notification(r.time, e));
    }
}

template <bool Notify>
inline bool CXmlCounterEngine::Apply(const XmlEventRecord& r, const Transition& t, TrackedEntry& entry,
                                     std::vector<CounterNotification>* out)
{
    CCounterAggregator& aggregator = *m_definition.aggregator;
    const std::int32_t action = t.action;
    if (action == ActionCount) {
        // The entry is done with after this step: its numbers matter only to the notification.
        if constexpr (Notify) CopyNonzero(r, entry);
        if (entry.started) {
            aggregator.CloseInterval(entry.start, r.time);
            entry.started = false;
        }
        // The span ends at its end event, or now when it had none (or one before its start).
        DATE to = r.time;
        if (entry.end != 0 && !(entry.end < entry.start)) to = entry.end;
        aggregator.Count(entry.start, to, r.record);
        if constexpr (Notify) out->push_back(Notification(r.time, entry));
        return true;
    }
    entry.state = t.target;
    entry.transitions = t.targetFirst;
    entry.transitionsEnd = t.targetEnd;
    CopyNonzero(r, entry);
    if (action & ActionBegin) {
        entry.start = r.time;
        if (m_continuous) {
            aggregator.OpenInterval(r.time);
            entry.started = true;
            if constexpr (Notify) out->push_back(Notification(r.time, entry));
        }
    }
    if (action & ActionEnd) entry.end = r.time;
    return false;
}

} // namespace KELvo::CallStats
