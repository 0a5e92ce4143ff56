#include "Components/Acd/CallStats/ServiceLevelEngine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/Xml.h"

namespace KELvo::CallStats {

using Platform::DATE;
using Platform::HRESULT;

namespace {

constexpr HRESULT kInvalidConfiguration = static_cast<HRESULT>(0xc0040274);
constexpr HRESULT kInvalidAbandoned = static_cast<HRESULT>(0xc0040275);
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
    if (m_considerAbandoned && m_abandonedDenominator > m_abandonedNumerator) ThrowComErrorMessage(kInvalidAbandoned);

    std::u16string global;
    data.GetString(u"global", global);
    if (IsYes(global)) m_leftQueueId = Resolve(names, u"Left Queue");
    m_connectedId = Resolve(names, u"Connected with Agent");
    m_disconnectedId = Resolve(names, u"Disconnected");
    m_waitingId = Resolve(names, u"Waiting");
}

bool CServiceLevelCalculator::RecordEvent(std::int32_t eventId, std::int32_t customerSession, DATE time)
{
    bool changed = false;
    // Compared in this order, so an id configured for two states acts as the first.
    if (eventId == m_connectedId) {
        ServiceLevelRecord& r = m_sessions[customerSession];
        if (r.connected == 0) r.connected = time;
        changed = true;
    } else if (eventId == m_disconnectedId) {
        m_sessions[customerSession].disconnected = time;
        if (m_oldest == 0) m_oldest = time;
        changed = true;
    } else if (eventId == m_waitingId) {
        ServiceLevelRecord& r = m_sessions[customerSession];
        if (r.waiting == 0) r.waiting = time;
        changed = true;
    } else if (eventId == m_leftQueueId) {
        m_sessions.erase(customerSession);
        changed = true;
    }
    if (m_oldest != 0 && time - m_oldest > m_depth) {
        m_oldest = 0;
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            const DATE disconnected = it->second.disconnected;
            if (disconnected == 0) {
                ++it;
            } else if (time - disconnected > m_depth) {
                it = m_sessions.erase(it);
                changed = true;
            } else {
                if (m_oldest == 0 || disconnected < m_oldest) m_oldest = disconnected;
                ++it;
            }
        }
    }
    return changed;
}

std::int32_t CServiceLevelCalculator::Value()
{
    std::int32_t served = 0, servedInTime = 0, abandoned = 0, abandonedNumerator = 0, abandonedDenominator = 0;
    for (const auto& [session, r] : m_sessions) {
        if (!(r.waiting > 0 && (r.connected > 0 || r.disconnected > 0))) continue;
        const double wait = (r.connected != 0 ? r.connected : r.disconnected) - r.waiting;
        if (r.connected != 0) {
            ++served;
            if (m_connectedThreshold != 0 && wait <= m_connectedThreshold) ++servedInTime;
        } else {
            ++abandoned;
            if (m_abandonedNumerator != 0 && wait <= m_abandonedNumerator) ++abandonedNumerator;
            if (m_abandonedDenominator != 0 && wait <= m_abandonedDenominator) ++abandonedDenominator;
        }
    }
    // The abandoned calls answered in time count whether or not the abandoned are weighed.
    const std::int32_t denominator = served + (m_considerAbandoned ? abandoned + abandonedDenominator : 0);
    if (denominator == 0) return 100;
    return (servedInTime + abandonedNumerator) * 100 / denominator;
}

void CServiceLevelCalculator::Clear()
{
    m_sessions.clear();
    m_oldest = 0;
}

std::unique_ptr<IServiceLevelEngine> CServiceLevelCalculator::Clone() const
{
    return std::make_unique<CServiceLevelCalculator>(*this);
}

std::unique_ptr<IServiceLevelEngine> BuildServiceLevelEngine(const Platform::Bstr& definition, IEventIdSource& names)
{
    auto calculator = std::make_unique<CServiceLevelCalculator>();
    calculator->Configure(definition.View(), names);
    return calculator;
}

} // namespace KELvo::CallStats
