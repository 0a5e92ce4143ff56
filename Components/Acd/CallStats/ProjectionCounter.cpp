#include "Components/Acd/CallStats/ProjectionCounter.h"

#include "Components/Acd/QueueEngine/RegistryKey.h"
#include "Components/Common/Module/ComErrors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

// The 16-byte agent-state record as the writer takes it.
class CStateRecord final : public IRecordSource {
public:
    CStateRecord(std::int32_t session, std::int32_t event, double time)
    {
        StoreNumber(m_bytes, static_cast<std::uint32_t>(session));
        StoreNumber(m_bytes + 4, static_cast<std::uint32_t>(event));
        std::memcpy(m_bytes + 8, &time, 8);
    }
    std::uint32_t GetSize(std::size_t) const override { return sizeof m_bytes; }
    const void* GetData(std::size_t) const override { return m_bytes; }

private:
    std::uint8_t m_bytes[16];
};

// An agent's series: its login name, which must not name a path outside the day folder.
std::u16string SeriesKey(const Bstr& loginName)
{
    std::u16string key = loginName.IsNull() ? std::u16string() : loginName.Str();
    std::replace(key.begin(), key.end(), u'\\', u'_');
    std::replace(key.begin(), key.end(), u'/', u'_');
    return key;
}

} // namespace

// --- the agent projection ----------------------------------------------------------------

double CAgentStateStore::NextBoundary(double t, std::int32_t seconds)
{
    const double day = std::floor(t);
    const auto second = static_cast<std::int64_t>((t - day) * 86400);
    double boundary = day + static_cast<double>(second - second % seconds + seconds) / 86400;
    if (boundary <= t)
        boundary += static_cast<double>(seconds) / 86400;
    return boundary;
}

void CAgentStateStore::Init(const CXmlAttributes& data)
{
    data.GetString(u"storage_path", m_path);
    while (!m_path.empty() && m_path.back() == u'\\')
        m_path.pop_back();
    const std::int32_t minutes = data.GetLong(u"agent_state_repeat_duration");
    m_repeatSeconds = minutes > 0 ? minutes * 60 : 300;
    m_format = CAgentStateFormat(m_path);
    m_events.Load(m_path);
    m_queues.Load(m_path);
    m_agents.Load(m_path);
    m_logoff = m_events.FindId(CallStatsKind_Agent, Bstr(u"Logoff"));
}

void CAgentStateStore::Append(const std::u16string& key, std::int32_t session, std::int32_t event, double time)
{
    if (!m_writer.AppendRecord(m_format, CStateRecord(session, event, time), key, time))
        ThrowComErrorDescription(Platform::E_FAIL, "The agent's state history could not be written to the statistics storage.");
    ++m_count;
}

void CAgentStateStore::Record(ICallStatsRecord* record)
{
    std::int32_t agent = 0;
    Check(record->get_AgentNumber(&agent));
    if (agent == 0)
        return;
    std::int32_t id = 0;
    Platform::DATE time = 0;
    Check(record->get_EventID(&id));
    Check(record->get_EventTime(&time));

    if (!m_agents.Entries().contains(agent)) {
        Platform::ComPtr<ICallStatsAgentInfo> info;
        CVSDirectory::Agent entry;
        if (Platform::SUCCEEDED(record->get_AgentInfo(info.Put())) && info &&
            Platform::SUCCEEDED(info->get_AgentLoginName(&entry.loginName)) &&
            Platform::SUCCEEDED(info->get_AgentName(&entry.displayName))) {
            CallStatsAgentKind kind = CallStatsAgentKind_Agent;
            if (Platform::SUCCEEDED(info->get_AgentKind(&kind)))
                entry.kind = kind;
            m_agents.Add(agent, entry);
        }
    }
    if (!m_events.Contains(id)) {
        Bstr name, description;
        record->get_EventName(&name);
        record->get_EventDescription(&description);
        m_events.Add(id, name, description);
        if (m_events.Contains(id) && (id & CallStatsKind_Agent) && m_logoff == 0)
            m_logoff = m_events.FindId(CallStatsKind_Agent, Bstr(u"Logoff"));
    }

    auto state = m_states.find(agent);
    if (state == m_states.end()) {
        if (!(id & CallStatsKind_Agent) || id == m_logoff) {
            SaveDictionaries();
            return;
        }
        Platform::ComPtr<ICallStatsAgentInfo> info;
        Check(record->get_AgentInfo(info.Put()));
        if (!info)
            ThrowComError(Platform::E_POINTER);
        CAgentStateFormat::HeaderAgent header;
        Check(info->get_AgentLoginName(&header.loginName));
        info->get_AgentName(&header.displayName);
        CallStatsAgentKind kind = CallStatsAgentKind_Agent;
        if (Platform::SUCCEEDED(info->get_AgentKind(&kind)))
            header.kind = kind;
        header.number = agent;
        const std::u16string key = SeriesKey(header.loginName);
        m_format.agents[Acd::FoldRegistryKey(key)] = header;
        state = m_states.emplace(agent, State{id, key, time}).first;
    }

    std::int32_t session = 0;
    Check(record->get_AgentSessionNumber(&session));
    State& s = state->second;
    for (double boundary = NextBoundary(s.time, m_repeatSeconds); boundary <= time;
         boundary = NextBoundary(boundary, m_repeatSeconds)) {
        Append(s.key, 0, s.event, boundary);
        s.time = boundary;
    }
    Append(s.key, session, id, time);
    if (id & CallStatsKind_Agent) {
        s.event = id;
        s.time = time;
    }
    if (id == m_logoff && m_logoff != 0) {
        m_writer.CloseSeries(s.key);
        m_format.agents.erase(Acd::FoldRegistryKey(s.key));
        m_states.erase(state);
    }
    SaveDictionaries();
}

void CAgentStateStore::SaveDictionaries()
{
    m_events.SaveIfChanged(m_path);
    m_queues.SaveIfChanged(m_path);
    m_agents.SaveIfChanged(m_path);
}

void CAgentStateStore::Flush()
{
    SaveDictionaries();
    m_writer.FlushAll();
}

void CAgentStateStore::Reset()
{
    m_count = 0;
    Flush();
    m_states.clear();
    m_format.agents.clear();
}

// --- the counter -------------------------------------------------------------------------

CProjectionCounter::CProjectionCounter(const Bstr& definition)
{
    CXmlReader reader(definition.View());
    CXmlAttributes data;
    bool found = false;
    try {
        found = reader.ReadStartTag(data) && data.Name() == u"data";
    } catch (const Platform::ComError&) {
        found = false;
    }
    std::u16string projection;
    if (found)
        data.FindString(u"projection", projection);
    if (projection == u"agent")
        m_projection = std::make_unique<CAgentStateStore>();
    else if (projection == u"request" || projection == u"agent_request")
        ThrowComErrorDescription(Platform::E_NOTIMPL, "The request projections of the statistics storage are not available.");
    else
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_projection");
    m_projection->Init(data);
}

HRESULT CProjectionCounter::CountEx(ICallStatsRecord* record)
{
    if (!record)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { m_projection->Record(record); });
}

HRESULT CProjectionCounter::Reset()
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        m_projection->Reset();
    });
}

HRESULT CProjectionCounter::ResetRowCounter()
{
    return Platform::ComBoundary([&] { m_projection->Flush(); });
}

HRESULT CProjectionCounter::get_Value(Variant* value)
{
    if (!value)
        return Platform::E_INVALIDARG;
    std::lock_guard lock(m_lock);
    *value = Variant(m_projection->Count());
    return Platform::S_OK;
}

HRESULT CProjectionCounter::get_ValueType(KELvo::Acd::ACDCounterValueType* type)
{
    if (!type)
        return Platform::E_POINTER;
    *type = KELvo::Acd::ACDCounterValueType_Number;
    return Platform::S_OK;
}

HRESULT CProjectionCounter::GetRate(Variant* rate, Variant* time)
{
    if (!rate || !time)
        return Platform::E_POINTER;
    *rate = Variant(0.0);
    *time = Variant::Date(0);
    return Platform::S_OK;
}

HRESULT CProjectionCounter::GetRate2(double* rate, Platform::DATE* time)
{
    if (!rate || !time)
        return Platform::E_POINTER;
    *rate = 0;
    *time = 0;
    return Platform::S_OK;
}

// Every clone writes through the one recorder: the clone is this counter.
HRESULT CProjectionCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone)
        return Platform::E_INVALIDARG;
    return QueryInterface(Platform::IidOf<ICallStatsCounter>(), reinterpret_cast<void**>(clone));
}

} // namespace KELvo::CallStats
