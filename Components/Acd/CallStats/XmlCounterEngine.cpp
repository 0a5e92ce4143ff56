/*
 * Holds the parts of the XML counter that do not run inline for each event. The constructor
 * flattens the definition's transition lists into one array, the table code grows, shrinks and
 * sorts the tracked objects, and the save and load code turns aggregator and table into XML and
 * back. Entries carry index ranges into the flattened array, so that array must stay as built. The
 * ranges are not saved; loading works them out again from the state number.
 */
#include "Components/Acd/CallStats/XmlCounterEngine.h"

#include "Components/Common/Module/ComErrors.h"

#include <algorithm>
#include <bit>
#include <tuple>

namespace KELvo::CallStats {

namespace {

void WriteDate(CXmlWriter& w, std::u16string_view name, DATE value) { WriteDoubleAttribute(w, name, value); }

} // namespace

CTrackingTable::CTrackingTable(std::int32_t grouping) : m_grouping(grouping) { Rehash(kSmallest); }

// Ends because the table is at most half full, so a run of used slots meets a free one. The mask
// needs a power of two: with 16 slots, index 15 is followed by 0.
std::size_t CTrackingTable::Probe(std::uint64_t packed) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = Home(packed);
    while (m_slots[i].used && m_slots[i].packed != packed) i = (i + 1) & mask;
    return i;
}

TrackedEntry& CTrackingTable::Insert(const TrackedKey& key, const TrackedEntry& entry)
{
    // Grows before the probe, since a slot found earlier would be lost in the rehash. With 16
    // slots the eighth entry still fits (8 * 2 = 16), and the ninth (18 > 16) moves the table to
    // 32.
    if ((m_size + 1) * 2 > m_capacity) Rehash(m_capacity * 2);
    Slot& slot = m_slots[Probe(Pack(key))];
    slot.packed = Pack(key);
    slot.used = true;
    slot.entry = entry;
    slot.key = key;
    ++m_size;
    return slot.entry;
}

CTrackingTable::Slot& CTrackingTable::ClaimGrown(std::uint64_t packed)
{
    Rehash(m_capacity * 2);
    Slot& slot = m_slots[Probe(packed)];
    slot.packed = packed;
    slot.used = true;
    ++m_size;
    return slot;
}

void CTrackingTable::InsertOrAssign(const TrackedKey& key, const TrackedEntry& entry)
{
    if (Slot* slot = Find(key)) slot->entry = entry;
    else Insert(key, entry);
}

// Erase comes here below one eighth full while growth waits until over half, so the size does not
// swing back and forth: 32 slots halve at 3 entries, and the resulting 16 grow again at the ninth.
void CTrackingTable::Shrink() { Rehash(m_slots.size() / 2); }

void CTrackingTable::Clear()
{
    // Back to the smallest size without allocating (a reset cannot fail half-way).
    m_slots.resize(kSmallest);
    m_slots.shrink_to_fit();
    // Only the flag is cleared; a slot's old key and entry stay until they are written over, which
    // is why Step sets every field of a newly claimed entry.
    for (Slot& s : m_slots) s.used = false;
    m_capacity = kSmallest;
    m_size = 0;
    m_shift = 64 - static_cast<unsigned>(std::countr_zero(kSmallest));
}

void CTrackingTable::Rehash(std::size_t capacity)
{
    // The new array is allocated before anything changes, so a failed allocation leaves the table
    // as it was. The shift must be set before the loop, as Probe places entries by it: 16 slots
    // give 60, leaving the top four bits as an index from 0 to 15.
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    m_capacity = capacity;
    m_shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const Slot& s : old)
        if (s.used) m_slots[Probe(s.packed)] = s;
}

// Sorting removes the hash order, so the saved text does not depend on the table's size or
// history.
std::vector<const CTrackingTable::Slot*> CTrackingTable::Ordered() const
{
    std::vector<const Slot*> out;
    out.reserve(m_size);
    for (const Slot& s : m_slots)
        if (s.used) out.push_back(&s);
    const TrackedKeyLess less{m_grouping};
    std::sort(out.begin(), out.end(), [&](const Slot* a, const Slot* b) { return less(a->key, b->key); });
    return out;
}

CXmlCounterEngine::CXmlCounterEngine(CCounterDefinition definition)
    : m_definition(std::move(definition)), m_continuous(m_definition.aggregator->IsContinuous()),
      m_table(m_definition.grouping)
{
    // The lists one after another, the top level's first; then each transition learns
    // where its target's list is.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lists;
    // With two top-level transitions and states of three and one, the ranges are 0-2, 2-5 and 5-6,
    // so m_topEnd is 2 and a transition to state 1 gets 5-6.
    const auto add = [&](const std::vector<EventTransition>& list) {
        const auto first = static_cast<std::uint32_t>(m_transitions.size());
        for (const EventTransition& t : list)
            m_transitions.push_back({t.kindMask, t.kindMask != 0 ? t.kindMask : t.eventId, t.action, t.target, 0, 0});
        lists.emplace_back(first, static_cast<std::uint32_t>(m_transitions.size()));
    };
    add(m_definition.topLevel);
    for (const auto& state : m_definition.states) add(state);
    m_topEnd = lists.front().second;
    m_stateTransitions.assign(lists.begin() + 1, lists.end());
    for (Transition& t : m_transitions) {
        // A target outside the states keeps the empty range 0-0, so an object sent there matches
        // nothing and is dropped at its next event.
        if (t.target < 0 || static_cast<std::size_t>(t.target) >= m_stateTransitions.size()) continue;
        std::tie(t.targetFirst, t.targetEnd) = m_stateTransitions[static_cast<std::size_t>(t.target)];
    }
}

void CXmlCounterEngine::Enter(TrackedEntry& e, std::int32_t state) const
{
    e.state = state;
    if (state < 0) {
        e.transitions = 0;
        e.transitionsEnd = m_topEnd;
    } else {
        std::tie(e.transitions, e.transitionsEnd) = m_stateTransitions[static_cast<std::size_t>(state)];
    }
}

// Value and rate are read from the aggregator at the time of the call, so this must come after the
// change being reported.
CounterNotification CXmlCounterEngine::Notification(DATE time, const TrackedEntry& entry)
{
    CounterNotification n;
    n.time = time;
    n.agent = entry.agent;
    n.agentSession = entry.agentSession;
    n.customerSession = entry.customerSession;
    n.queue = entry.queue;
    n.argument = m_definition.aggregator->GetArgument();
    n.newValue = m_definition.aggregator->GetValue();
    n.newRate = m_definition.aggregator->GetRate();
    return n;
}

void CXmlCounterEngine::Count(const XmlEventRecord& r, std::vector<CounterNotification>& out, bool notify)
{
    if (notify) Step<true>(r, KeyOf(r), &out);
    else Step<false>(r, KeyOf(r), nullptr);
}

CounterNotification CXmlCounterEngine::Reset(bool forgetObjects)
{
    // The aggregator is cleared first, so the notification carries the values after the reset; the
    // blank entry makes its agent, session and queue numbers zero.
    m_definition.aggregator->Reset();
    if (forgetObjects) m_table.Clear();
    double rate = 0;
    DATE time = 0;
    Rate(&rate, &time);
    return Notification(time, TrackedEntry{});
}

void CXmlCounterEngine::Rate(double* rate, DATE* time)
{
    *rate = m_definition.aggregator->GetRate();
    *time = m_definition.aggregator->GetRateTime();
}

std::u16string CXmlCounterEngine::SaveState() const
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"counter");
    w.WriteAttribute(u"version", 1);
    w.WriteAttribute(u"id", m_definition.name);
    // The aggregator adds its own attributes to the open counter tag, so this must come before
    // EndStartTag.
    m_definition.aggregator->SaveState(w);
    w.EndStartTag();
    for (const CTrackingTable::Slot* slot : m_table.Ordered()) {
        const TrackedKey& key = slot->key;
        const TrackedEntry& entry = slot->entry;
        w.OpenTag(u"key");
        // The key keeps the numbers of the event that first stored it, while the value's may have
        // been replaced by later events, so both sets are written.
        w.WriteAttribute(u"request", key.customerSession);
        w.WriteAttribute(u"agent_session", key.agentSession);
        w.WriteAttribute(u"agent", key.agent);
        w.WriteAttribute(u"session", key.object);
        w.WriteAttribute(u"mask", key.mask);
        w.EndEmptyTag();
        w.OpenTag(u"value");
        WriteDate(w, u"start", entry.start);
        WriteDate(w, u"end", entry.end);
        w.WriteAttribute(u"next", entry.state);
        w.WriteAttribute(u"request", entry.customerSession);
        w.WriteAttribute(u"agent_session", entry.agentSession);
        w.WriteAttribute(u"agent", entry.agent);
        w.WriteAttribute(u"ACDQueue", entry.queue);
        w.WriteAttribute(u"started", entry.started ? 1 : 0);
        w.EndEmptyTag();
    }
    w.CloseTag(u"counter");
    return out;
}

void CXmlCounterEngine::LoadState(std::u16string_view text)
{
    CXmlReader reader(text);
    CXmlAttributes counter;
    reader.ReadStartTag(counter, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"counter");
    // Version and name are compared before the aggregator is touched, so a state of another format
    // or counter is refused with nothing changed.
    if (counter.GetLong(u"version") != 1)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - lVersion==XML_COUNTER_DATA_VERSION");
    std::u16string id;
    counter.GetString(u"id", id);
    if (id != m_definition.name)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - id==m_Checker.get_CounterName()");
    m_definition.aggregator->LoadState(counter);
    if (!counter.HasContent()) return;
    for (;;) {
        CXmlAttributes k;
        if (!reader.ReadStartTag(k, CXmlReader::TAG_EXPECT_NAME, u"key")) break;
        CXmlAttributes v;
        reader.ReadStartTag(v, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"value");
        TrackedKey key{k.GetLong(u"request"), k.GetLong(u"agent_session"), k.GetLong(u"agent"), k.GetLong(u"session"),
                       k.GetLong(u"mask")};
        TrackedEntry e;
        e.start = ReadDoubleAttribute(v, u"start");
        e.end = ReadDoubleAttribute(v, u"end");
        const std::int32_t state = v.GetLong(u"next");
        // A state the definition does not have would index past its table.
        if (state < -1 || state >= static_cast<std::int32_t>(m_definition.states.size()))
            ThrowComErrorDescription(Platform::E_FAIL, "XML: state index out of range: 'next'");
        Enter(e, state);
        e.customerSession = v.GetLong(u"request");
        e.agentSession = v.GetLong(u"agent_session");
        e.agent = v.GetLong(u"agent");
        e.queue = v.GetLong(u"ACDQueue");
        e.started = v.GetLong(u"started") != 0;
        m_table.InsertOrAssign(key, e);
    }
}

} // namespace KELvo::CallStats
