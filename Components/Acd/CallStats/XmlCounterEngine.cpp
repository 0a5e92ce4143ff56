#include "Components/Acd/CallStats/XmlCounterEngine.h"

#include "Components/Common/Module/ComErrors.h"

#include <algorithm>
#include <bit>

namespace KELvo::CallStats {

namespace {

void CopyNonzero(const XmlEventRecord& r, TrackedEntry& e)
{
    if (r.agent) e.agent = r.agent;
    if (r.agentSession) e.agentSession = r.agentSession;
    if (r.customerSession) e.customerSession = r.customerSession;
    if (r.queue) e.queue = r.queue;
}

void WriteDate(CXmlWriter& w, std::u16string_view name, DATE value) { WriteDoubleAttribute(w, name, value); }

constexpr std::size_t kSmallestTable = 16;

} // namespace

std::size_t CTrackingTable::Home(const TrackedKey& key) const
{
    const std::uint64_t x = m_grouping == 0 ? static_cast<std::uint32_t>(key.object)
                                            : std::uint64_t{static_cast<std::uint32_t>(key.customerSession)} << 32 |
                                                  static_cast<std::uint32_t>(key.agent);
    // Fibonacci hashing: the top bits of the product spread consecutive numbers apart.
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> m_shift);
}

bool CTrackingTable::Equal(const TrackedKey& a, const TrackedKey& b) const
{
    if (m_grouping == 0) return a.object == b.object;
    return a.customerSession == b.customerSession && a.agent == b.agent;
}

std::size_t CTrackingTable::Probe(const TrackedKey& key) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = Home(key);
    while (m_slots[i].used && !Equal(m_slots[i].key, key)) i = (i + 1) & mask;
    return i;
}

CTrackingTable::Slot* CTrackingTable::Find(const TrackedKey& key)
{
    if (m_size == 0) return nullptr;
    Slot& slot = m_slots[Probe(key)];
    return slot.used ? &slot : nullptr;
}

void CTrackingTable::Insert(const TrackedKey& key, const TrackedEntry& entry)
{
    if ((m_size + 1) * 2 > m_slots.size()) Rehash(std::max(kSmallestTable, m_slots.size() * 2));
    Slot& slot = m_slots[Probe(key)];
    slot.key = key;
    slot.entry = entry;
    slot.used = true;
    ++m_size;
}

void CTrackingTable::InsertOrAssign(const TrackedKey& key, const TrackedEntry& entry)
{
    if (Slot* slot = Find(key)) slot->entry = entry;
    else Insert(key, entry);
}

void CTrackingTable::Erase(Slot* slot)
{
    const std::size_t mask = m_slots.size() - 1;
    auto hole = static_cast<std::size_t>(slot - m_slots.data());
    // Later slots of the run move back into the hole unless that would put them before
    // their home slot, so a probe never meets a gap inside its run.
    for (std::size_t j = (hole + 1) & mask; m_slots[j].used; j = (j + 1) & mask) {
        const std::size_t home = Home(m_slots[j].key);
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole].used = false;
    --m_size;
    // A table that grew for a crowd gives the memory back once the crowd has gone.
    if (m_slots.size() > kSmallestTable && m_size * 8 < m_slots.size()) Rehash(m_slots.size() / 2);
}

void CTrackingTable::Clear()
{
    m_slots = {};
    m_size = 0;
    m_shift = 64;
}

void CTrackingTable::Rehash(std::size_t capacity)
{
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    m_shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const Slot& s : old)
        if (s.used) m_slots[Probe(s.key)] = s;
}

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
}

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
    CCounterAggregator& aggregator = *m_definition.aggregator;
    const TrackedKey key{r.customerSession, r.agentSession, r.agent, r.object, m_definition.grouping};
    CTrackingTable::Slot* slot = m_table.Find(key);
    const std::int32_t state = slot ? slot->entry.state : -1;

    const auto& list = state < 0 ? m_definition.topLevel : m_definition.states[static_cast<std::size_t>(state)];
    std::int32_t next = -1, action = ActionBreak;
    for (const EventTransition& t : list)
        if (t.Matches(r.eventId)) {
            next = t.target;
            action = t.action;
            break;
        }

    if (action == ActionBreak) {
        // An object not tracked has nothing to end, so most events about others stop here.
        if (!slot) return;
        TrackedEntry& entry = slot->entry;
        if (entry.started && m_continuous) {
            aggregator.CloseInterval(entry.start, r.time);
            entry.started = false;
            CopyNonzero(r, entry);
            if (notify) out.push_back(Notification(r.time, entry));
        }
        m_table.Erase(slot);
        return;
    }
    TrackedEntry fresh;
    fresh.start = r.time;
    TrackedEntry& entry = slot ? slot->entry : fresh;
    entry.state = next;
    CopyNonzero(r, entry);
    if (action & ActionBegin) {
        entry.start = r.time;
        if (m_continuous) {
            aggregator.OpenInterval(r.time);
            entry.started = true;
            if (notify) out.push_back(Notification(r.time, entry));
        }
    }
    if (action & ActionEnd) entry.end = r.time;
    if (action != ActionCount) {
        if (!slot) m_table.Insert(key, entry);
        return;
    }
    if (entry.started) {
        aggregator.CloseInterval(entry.start, r.time);
        entry.started = false;
    }
    const DATE to = entry.end == 0 || entry.end < entry.start ? r.time : entry.end;
    aggregator.Count(entry.start, to, r.record);
    if (notify) out.push_back(Notification(r.time, entry));
    if (slot) m_table.Erase(slot);
}

CounterNotification CXmlCounterEngine::Reset(bool forgetObjects)
{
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
    m_definition.aggregator->SaveState(w);
    w.EndStartTag();
    for (const CTrackingTable::Slot* slot : m_table.Ordered()) {
        const TrackedKey& key = slot->key;
        const TrackedEntry& entry = slot->entry;
        w.OpenTag(u"key");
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
        e.state = v.GetLong(u"next");
        // A state the definition does not have would index past its table.
        if (e.state < -1 || e.state >= static_cast<std::int32_t>(m_definition.states.size()))
            ThrowComErrorDescription(Platform::E_FAIL, "XML: state index out of range: 'next'");
        e.customerSession = v.GetLong(u"request");
        e.agentSession = v.GetLong(u"agent_session");
        e.agent = v.GetLong(u"agent");
        e.queue = v.GetLong(u"ACDQueue");
        e.started = v.GetLong(u"started") != 0;
        m_table.InsertOrAssign(key, e);
    }
}

} // namespace KELvo::CallStats
