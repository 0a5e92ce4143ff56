#include "Components/Acd/CallStats/XmlCounterEngine.h"

#include "Components/Common/Module/ComErrors.h"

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

} // namespace

CXmlCounterEngine::CXmlCounterEngine(CCounterDefinition definition)
    : m_definition(std::move(definition)), m_table(TrackedKeyLess{m_definition.grouping})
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
    auto it = m_table.find(key);
    const bool tracked = it != m_table.end();
    TrackedEntry fresh;
    fresh.start = r.time;
    TrackedEntry& entry = tracked ? it->second : fresh;

    const auto& list = entry.state < 0 ? m_definition.topLevel : m_definition.states[static_cast<std::size_t>(entry.state)];
    std::int32_t next = -1, action = ActionBreak;
    for (const EventTransition& t : list)
        if (t.Matches(r.eventId)) {
            next = t.target;
            action = t.action;
            break;
        }
    entry.state = next;

    if (action == ActionBreak) {
        if (entry.started && aggregator.IsContinuous()) {
            aggregator.CloseInterval(entry.start, r.time);
            entry.started = false;
            CopyNonzero(r, entry);
            if (notify) out.push_back(Notification(r.time, entry));
        }
        if (tracked) Forget(it);
        return;
    }
    CopyNonzero(r, entry);
    if (action & ActionBegin) {
        entry.start = r.time;
        if (aggregator.IsContinuous()) {
            aggregator.OpenInterval(r.time);
            entry.started = true;
            if (notify) out.push_back(Notification(r.time, entry));
        }
    }
    if (action & ActionEnd) entry.end = r.time;
    if (action != ActionCount) {
        if (!tracked) Track(key, entry);
        return;
    }
    if (entry.started) {
        aggregator.CloseInterval(entry.start, r.time);
        entry.started = false;
    }
    const DATE to = entry.end == 0 || entry.end < entry.start ? r.time : entry.end;
    aggregator.Count(entry.start, to, r.record);
    if (notify) out.push_back(Notification(r.time, entry));
    if (tracked) Forget(it);
}

void CXmlCounterEngine::Forget(Table::iterator it)
{
    // The node is kept for the next object, so following objects in and out of their spans
    // allocates nothing once the table has grown.
    m_spare = m_table.extract(it);
}

void CXmlCounterEngine::Track(const TrackedKey& key, const TrackedEntry& entry)
{
    if (m_spare.empty()) {
        m_table.emplace(key, entry);
        return;
    }
    m_spare.key() = key;
    m_spare.mapped() = entry;
    m_table.insert(std::move(m_spare));
    m_spare = Table::node_type();
}

CounterNotification CXmlCounterEngine::Reset(bool forgetObjects)
{
    m_definition.aggregator->Reset();
    if (forgetObjects) m_table.clear();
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
    for (const auto& [key, entry] : m_table) {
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
        m_table.insert_or_assign(key, e);
    }
}

} // namespace KELvo::CallStats
