/*
 * Keeps a sliding-window service level: the whole-number percentage of customer sessions served
 * within a threshold. BuildServiceLevelEngine configures a calculator from XML before handing it
 * out. RecordEvent then turns a state event into a change of one session's record, taking that
 * record's share out of the running sums before the change and putting it back after, so Value
 * only divides sums and never walks the sessions. The session map, the disconnection index and the
 * sums must change together, which is why single records are updated through Add.
 */
#include "Components/Acd/CallStats/ServiceLevelEngine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/Xml.h"

namespace KELvo::CallStats {

using Platform::DATE;
using Platform::HRESULT;

namespace {

constexpr HRESULT kInvalidConfiguration = static_cast<HRESULT>(0xc0040274);
constexpr HRESULT kInvalidAbandoned = static_cast<HRESULT>(0xc0040275);
// A DATE counts days, so configured seconds are scaled by this before being compared with time
// differences: 3600 seconds become 1/24.
constexpr double kSecond = 1.0 / 86400;

bool IsYes(const std::u16string& text) { return text == u"yes" || text == u"true"; }

std::int32_t Resolve(IEventIdSource& names, std::u16string_view name)
{
    return names.EventId(name, KELvo::Acd::ACDObjectsType_CustomerSession);
}

} // namespace

void CServiceLevelCalculator::Configure(std::u16string_view xml, IEventIdSource& names)
{
    CXmlReader reader(xml);
    CXmlAttributes data;
    if (!reader.ReadStartTag(data)) ThrowComErrorMessage(kInvalidConfiguration);
    if (data.Name().View() != u"data") {
        // Reads the same tag again from the start, this time demanding the name, so that the error
        // raised is the reader's own.
        reader.SetPosition(xml.data());
        reader.ReadStartTag(data, CXmlReader::TAG_EXPECT_NAME, u"data");
    }
    const std::int32_t depth = data.GetLong(u"depth");
    if (depth <= 0) ThrowComErrorMessage(kInvalidConfiguration);
    m_depth = depth * kSecond;

    // The first child element holds the thresholds, whatever its name.
    CXmlAttributes thresholds;
    if (!data.HasContent() || !reader.ReadStartTag(thresholds)) ThrowComErrorMessage(kInvalidConfiguration);
    m_connectedThreshold = thresholds.GetLong(u"connected") * kSecond;
    std::u16string consider;
    thresholds.GetString(u"consider_abandoned", consider);
    m_considerAbandoned = IsYes(consider);
    m_abandonedNumerator = thresholds.GetLong(u"abandoned_numerator") * kSecond;
    m_abandonedDenominator = thresholds.GetLong(u"abandoned_denominator") * kSecond;
    // With abandoned calls weighed, a denominator limit of 20 seconds with a numerator limit of 10
    // is refused, while 10 and 10 passes. Otherwise the two limits are not compared.
    if (m_considerAbandoned && m_abandonedDenominator > m_abandonedNumerator) ThrowComErrorMessage(kInvalidAbandoned);

    std::u16string global;
    data.GetString(u"global", global);
    if (IsYes(global)) m_leftQueueId = Resolve(names, u"Left Queue");
    m_connectedId = Resolve(names, u"Connected with Agent");
    m_disconnectedId = Resolve(names, u"Disconnected");
    m_waitingId = Resolve(names, u"Waiting");
}

CServiceLevelCalculator::Counts CServiceLevelCalculator::Contribution(const ServiceLevelRecord& r) const
{
    Counts c;
    // A record adds nothing until it has both a waiting time and an end to the wait.
    if (!(r.waiting > 0 && (r.connected > 0 || r.disconnected > 0))) return c;
    // A connection outranks a disconnection as the end of the wait: waiting at 10:00:00, connected
    // at 10:00:15 and disconnected at 10:05:00 is a wait of 15 seconds, and the session is served,
    // not abandoned.
    const double wait = (r.connected != 0 ? r.connected : r.disconnected) - r.waiting;
    if (r.connected != 0) {
        c.served = 1;
        c.servedInTime = m_connectedThreshold != 0 && wait <= m_connectedThreshold;
    } else {
        c.abandoned = 1;
        c.abandonedNumerator = m_abandonedNumerator != 0 && wait <= m_abandonedNumerator;
        c.abandonedDenominator = m_abandonedDenominator != 0 && wait <= m_abandonedDenominator;
    }
    return c;
}

// Puts in (+1) or takes back (-1) a record's share. The subtraction must see the same field values
// as the earlier addition, or the sums drift and the index keeps a stale entry.
void CServiceLevelCalculator::Add(std::int32_t session, const ServiceLevelRecord& r, int sign)
{
    const Counts c = Contribution(r);
    m_counts.served += sign * c.served;
    m_counts.servedInTime += sign * c.servedInTime;
    m_counts.abandoned += sign * c.abandoned;
    m_counts.abandonedNumerator += sign * c.abandonedNumerator;
    m_counts.abandonedDenominator += sign * c.abandonedDenominator;
    if (r.disconnected != 0) {
        if (sign > 0) m_disconnections.emplace(r.disconnected, session);
        else m_disconnections.erase({r.disconnected, session});
    }
}

template <class Change>
void CServiceLevelCalculator::Modify(std::int32_t session, Change change)
{
    auto [it, added] = m_sessions.try_emplace(session);
    // A record just created has added nothing yet, so there is nothing to take back.
    if (!added) Add(session, it->second, -1);
    change(it->second);
    Add(session, it->second, +1);
}

void CServiceLevelCalculator::Remove(std::map<std::int32_t, ServiceLevelRecord>::iterator it)
{
    // Add reads the record through the iterator, so it has to run before the erase.
    Add(it->first, it->second, -1);
    m_sessions.erase(it);
}

bool CServiceLevelCalculator::RecordEvent(std::int32_t eventId, std::int32_t customerSession, DATE time)
{
    bool changed = false;
    // Compared in this order, so an id configured for two states acts as the first.
    if (eventId == m_connectedId) {
        Modify(customerSession, [&](ServiceLevelRecord& r) {
            // The first connection stands; a repeat leaves the time alone but is still reported as
            // a change.
            if (r.connected == 0) r.connected = time;
        });
        changed = true;
    } else if (eventId == m_disconnectedId) {
        Modify(customerSession, [&](ServiceLevelRecord& r) { r.disconnected = time; });
        if (m_oldest == 0) m_oldest = time;
        changed = true;
    } else if (eventId == m_waitingId) {
        Modify(customerSession, [&](ServiceLevelRecord& r) {
            if (r.waiting == 0) r.waiting = time;
        });
        changed = true;
    } else if (eventId == m_leftQueueId) {
        if (auto it = m_sessions.find(customerSession); it != m_sessions.end()) Remove(it);
        changed = true;
    }
    // An event of an untracked state moves the window on too. With a depth of 3600 seconds, a
    // disconnection at 10:00:00 is kept at 10:59:59 and dropped by an event at 11:00:01. Sessions
    // with no disconnection are not in the index and do not age out.
    if (m_oldest != 0 && time - m_oldest > m_depth) {
        // Every record disconnected more than depth ago goes; the oldest kept disconnection
        // is the earliest left.
        while (!m_disconnections.empty() && time - m_disconnections.begin()->first > m_depth) {
            // Remove also takes the entry out of the index, which is what lets the loop advance.
            // The lookup relies on each index entry having its session in the map.
            Remove(m_sessions.find(m_disconnections.begin()->second));
            changed = true;
        }
        m_oldest = m_disconnections.empty() ? 0 : m_disconnections.begin()->first;
    }
    return changed;
}

std::int32_t CServiceLevelCalculator::Value()
{
    const Counts& c = m_counts;
    // The abandoned calls answered in time count whether or not the abandoned are weighed.
    const std::int32_t denominator = c.served + (m_considerAbandoned ? c.abandoned + c.abandonedDenominator : 0);
    // With nothing to judge the level is 100, not 0. The division below truncates, so 2 in time
    // out of 3 served gives 66.
    if (denominator == 0) return 100;
    return (c.servedInTime + c.abandonedNumerator) * 100 / denominator;
}

void CServiceLevelCalculator::Clear()
{
    m_sessions.clear();
    m_disconnections.clear();
    m_counts = Counts{};
    m_oldest = 0;
}

std::unique_ptr<IServiceLevelEngine> CServiceLevelCalculator::Clone() const
{
    return std::make_unique<CServiceLevelCalculator>(*this);
}

std::unique_ptr<IServiceLevelEngine> BuildServiceLevelEngine(const Platform::Bstr& definition, IEventIdSource& names)
{
    auto calculator = std::make_unique<CServiceLevelCalculator>();
    // If this throws, the unique_ptr frees the calculator and no half-configured engine gets out.
    calculator->Configure(definition.View(), names);
    return calculator;
}

} // namespace KELvo::CallStats
