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

void CAgentStateStore::Init(CXmlReader&, const CXmlAttributes& data)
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

// --- the request projections -------------------------------------------------------------

namespace {

constexpr double kSavePeriod = 0.003472222222222222; // five minutes
constexpr double kMinute = 0.0006944444444444445;

// One request record: its entries in part 0, the session's values after it.
class CRequestRecord final : public IRecordSource {
public:
    std::vector<std::vector<std::uint8_t>> parts;
    std::uint32_t GetSize(std::size_t stream) const override { return static_cast<std::uint32_t>(parts[stream].size()); }
    const void* GetData(std::size_t stream) const override { return parts[stream].data(); }
};

void AppendUtf16(std::vector<std::uint8_t>& out, const Bstr& text)
{
    if (text.IsNull())
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.Str().data());
    out.insert(out.end(), bytes, bytes + text.Str().size() * 2);
}

} // namespace

void WriteSerializedVariant(const Variant& value, std::vector<std::uint8_t>& out)
{
    auto put = [&](const void* bytes, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        out.insert(out.end(), p, p + n);
    };
    auto type = [&](std::uint16_t vt) { put(&vt, 2); };
    switch (value.Type()) {
    case Platform::VT_NULL:
        type(Platform::VT_NULL);
        return;
    case Platform::VT_BSTR: {
        type(Platform::VT_BSTR);
        std::uint8_t length[4];
        StoreNumber(length, static_cast<std::uint32_t>(value.Str().Length() * 2));
        put(length, 4);
        AppendUtf16(out, value.Str());
        return;
    }
    case Platform::VT_I4: { type(Platform::VT_I4); const std::int32_t v = value.I4(); put(&v, 4); return; }
    case Platform::VT_UI4: { type(Platform::VT_UI4); const std::uint32_t v = value.UI4(); put(&v, 4); return; }
    case Platform::VT_ERROR: { type(Platform::VT_ERROR); const auto v = value.Scode(); put(&v, 4); return; }
    case Platform::VT_R4: { type(Platform::VT_R4); const float v = value.R4(); put(&v, 4); return; }
    case Platform::VT_I1: { type(Platform::VT_I1); const std::int8_t v = value.I1(); put(&v, 1); return; }
    case Platform::VT_UI1: { type(Platform::VT_UI1); const std::uint8_t v = value.UI1(); put(&v, 1); return; }
    case Platform::VT_I2: { type(Platform::VT_I2); const std::int16_t v = value.I2(); put(&v, 2); return; }
    case Platform::VT_UI2: { type(Platform::VT_UI2); const std::uint16_t v = value.UI2(); put(&v, 2); return; }
    case Platform::VT_BOOL: { type(Platform::VT_BOOL); const std::int16_t v = value.Bool(); put(&v, 2); return; }
    case Platform::VT_R8: { type(Platform::VT_R8); const double v = value.R8(); put(&v, 8); return; }
    case Platform::VT_DATE: { type(Platform::VT_DATE); const double v = value.Dt(); put(&v, 8); return; }
    case Platform::VT_CY: { type(Platform::VT_CY); const std::int64_t v = value.Cy(); put(&v, 8); return; }
    default:
        type(Platform::VT_EMPTY);
    }
}

CRequestStore::~CRequestStore()
{
    try {
        Flush();
    } catch (...) {
        // What could not be written is lost with the counter; the destructor must not throw.
    }
}

void CRequestStore::Init(CXmlReader& reader, const CXmlAttributes& data)
{
    data.GetString(u"storage_path", m_path);
    while (!m_path.empty() && m_path.back() == u'\\')
        m_path.pop_back();
    m_format = CRequestStoreFormat(m_path);
    m_events.Load(m_path);
    m_queues.Load(m_path);
    m_agents.Load(m_path);
    // Series headers name the queue whose GUID the key ends with.
    m_format.findQueue = [this](std::u16string_view queueId, CRequestStoreFormat::HeaderQueue& queue) {
        std::int32_t number = 0;
        if (!m_queues.FindByGuid(queueId, number))
            return false;
        const CVSDirectory::Queue& entry = m_queues.Entries().at(number);
        queue = {number, entry.queueId, entry.name, entry.personal};
        return true;
    };
    const std::int32_t minutes = data.GetLong(u"max_duration");
    m_maxDuration = minutes != 0 ? minutes * kMinute : 0;

    bool initExists = false, finalExists = false;
    while (data.HasContent()) {
        reader.SkipSpaces();
        const int kind = reader.PeekNodeType();
        if (kind == CXmlReader::NODE_END || kind == CXmlReader::NODE_END_TAG)
            break;
        if (kind != CXmlReader::NODE_START_TAG) {
            reader.SkipNode(kind);
            continue;
        }
        CXmlAttributes child;
        reader.ReadStartTag(child);
        const std::u16string_view name = child.Name().View();
        const bool isInitial = name == u"initial_event", isFinal = name == u"final_event";
        if (isInitial || isFinal || name == u"request_property" || name == u"request_xml_property") {
            std::u16string id;
            child.GetString(u"id", id);
            if (isInitial || isFinal) {
                (isInitial ? initExists : finalExists) = true;
                if (const std::int32_t eventId = m_events.FindId(CallStatsKind_CustomerSession, Bstr(id)))
                    (isInitial ? m_initial : m_final).insert(eventId);
                else
                    m_pending[Acd::FoldRegistryKey(id)] = isFinal;
            } else if (name == u"request_xml_property") {
                m_readers.push_back({Property::Named, Bstr(id)});
            } else {
                static const std::pair<std::u16string_view, Property> kProperties[] = {
                    {u"SessionID", Property::SessionId},   {u"CustomerID", Property::CustomerId},
                    {u"StartTime", Property::StartTime},   {u"Address", Property::Address},
                    {u"SessionType", Property::SessionType}};
                for (const auto& [text, property] : kProperties)
                    if (id == text)
                        m_readers.push_back({property, Bstr()});
            }
        }
        if (child.HasContent())
            break;
    }
    if (!initExists || !finalExists)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - initExists && finalExists");
}

CRequestStore::Key CRequestStore::KeyOf(const Event& e) const
{
    return m_byAgent ? Key{e.queue, e.agent, e.customerSession} : Key{0, 0, e.customerSession};
}

bool CRequestStore::RecordKey(const std::vector<Event>& events, std::u16string& key) const
{
    if (m_byAgent) {
        const Event& last = events.back();
        const auto queue = m_queues.Entries().find(last.queue);
        const auto agent = m_agents.Entries().find(last.agent);
        if (queue == m_queues.Entries().end() || agent == m_agents.Entries().end() || queue->second.queueId.Empty() ||
            agent->second.loginName.Empty())
            return false;
        key = SeriesKey(agent->second.loginName) + u"_" + queue->second.queueId.Str();
        return true;
    }
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->queue != 0) {
            const auto queue = m_queues.Entries().find(e->queue);
            if (queue == m_queues.Entries().end() || queue->second.queueId.Empty())
                return false;
            key = queue->second.queueId.Str();
            return true;
        }
    return false;
}

void CRequestStore::Write(const std::vector<Event>& events, ICallStatsRecord* record)
{
    CRequestRecord parts;
    parts.parts.resize(1 + m_readers.size());
    auto& main = parts.parts[0];
    main.assign(events.size() * CRequestStoreFormat::kEntrySize, 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::uint8_t* entry = &main[i * CRequestStoreFormat::kEntrySize];
        StoreNumber(entry, static_cast<std::uint32_t>(events[i].customerSession));
        StoreNumber(entry + 4, static_cast<std::uint32_t>(events[i].id));
        StoreNumber(entry + 8, static_cast<std::uint32_t>(events[i].agent));
        std::memcpy(entry + 16, &events[i].time, 8);
    }
    Platform::ComPtr<ICallStatsCustomerSessionInfo> session;
    if (Platform::FAILED(record->get_CustomerSessionInfo(session.Put())))
        session = nullptr;
    for (std::size_t i = 0; i < m_readers.size(); ++i) {
        auto& part = parts.parts[i + 1];
        const Reader& reader = m_readers[i];
        if (reader.property == Property::StartTime) {
            double start = 0;
            if (session && Platform::FAILED(session->get_SessionStartTime(&start)))
                start = 0;
            part.resize(8);
            std::memcpy(part.data(), &start, 8);
            continue;
        }
        if (reader.property == Property::Named) {
            Variant value;
            if (session && Platform::FAILED(session->GetSessionProperty(reader.name, &value)))
                value = Variant();
            WriteSerializedVariant(value, part);
            continue;
        }
        if (!session)
            continue;
        Bstr text;
        HRESULT hr = Platform::E_FAIL;
        switch (reader.property) {
        case Property::Address: hr = session->get_SessionAddress(&text); break;
        case Property::SessionId: hr = session->get_SessionGUID(&text); break;
        case Property::SessionType: hr = session->get_SessionType(&text); break;
        default: hr = session->get_RequestCustomerID(&text); break;
        }
        if (Platform::SUCCEEDED(hr))
            AppendUtf16(part, text);
    }
    std::u16string key;
    if (!RecordKey(events, key))
        return;
    if (!m_writer.AppendRecord(m_format, parts, key, events.back().time))
        ThrowComErrorDescription(Platform::E_FAIL, "The request could not be written to the statistics storage.");
    ++m_count;
}

void CRequestStore::Purge(double cutOff)
{
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->second.front().time > cutOff)
            return;
        it = m_requests.erase(it);
    }
}

void CRequestStore::Record(ICallStatsRecord* record)
{
    Event e{};
    if (Platform::FAILED(record->get_CustomerSessionNumber(&e.customerSession)) || Platform::FAILED(record->get_EventID(&e.id)) ||
        Platform::FAILED(record->get_QueueNumber(&e.queue)) || Platform::FAILED(record->get_AgentNumber(&e.agent)) ||
        Platform::FAILED(record->get_EventTime(&e.time)) || Platform::FAILED(record->get_AgentSessionNumber(&e.agentSession)))
        return;

    if (e.agent != 0 && !m_agents.Entries().contains(e.agent)) {
        Platform::ComPtr<ICallStatsAgentInfo> info;
        CVSDirectory::Agent agent;
        CallStatsAgentKind kind = CallStatsAgentKind_Agent;
        if (Platform::SUCCEEDED(record->get_AgentInfo(info.Put())) && info &&
            Platform::SUCCEEDED(info->get_AgentLoginName(&agent.loginName)) && Platform::SUCCEEDED(info->get_AgentName(&agent.displayName)) &&
            Platform::SUCCEEDED(info->get_AgentKind(&kind))) {
            agent.kind = kind;
            m_agents.Add(e.agent, agent);
        }
    }
    if (e.queue != 0 && !m_queues.Entries().contains(e.queue)) {
        Platform::ComPtr<ICallStatsQueueInfo> info;
        CVSDirectory::Queue queue;
        Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
        if (Platform::SUCCEEDED(record->get_QueueInfo(info.Put())) && info && Platform::SUCCEEDED(info->get_QueueGUID(&queue.queueId)) &&
            Platform::SUCCEEDED(info->get_QueueName(&queue.name)) && Platform::SUCCEEDED(info->IsPersonalQueue(&personal))) {
            queue.personal = personal != Platform::VARIANT_FALSE;
            m_queues.Add(e.queue, queue);
        }
    }
    if (!m_events.Contains(e.id)) {
        Bstr name, description;
        record->get_EventName(&name);
        record->get_EventDescription(&description);
        m_events.Add(e.id, name, description);
        Bstr stored;
        if ((e.id & CallStatsKind_CustomerSession) && !m_pending.empty() && m_events.EventName(e.id, stored)) {
            const auto pending = m_pending.find(Acd::FoldRegistryKey(stored.IsNull() ? u"" : stored.Str()));
            if (pending != m_pending.end()) {
                (pending->second ? m_final : m_initial).insert(e.id);
                m_pending.erase(pending);
            }
        }
    }

    if (m_lastSave + kSavePeriod <= e.time) {
        Flush();
        m_lastSave = e.time;
        if (m_maxDuration != 0)
            Purge(e.time - m_maxDuration);
    }

    auto request = m_requests.find(KeyOf(e));
    if (request == m_requests.end()) {
        if (!m_initial.contains(e.id))
            return;
        request = m_requests.emplace(KeyOf(e), std::vector<Event>{}).first;
    }
    request->second.push_back(e);
    if (!m_final.contains(e.id))
        return;
    // The request is forgotten whether or not its record could be written.
    std::vector<Event> events = std::move(request->second);
    m_requests.erase(KeyOf(events.back()));
    Write(events, record);
}

void CRequestStore::SaveDictionaries()
{
    m_events.SaveIfChanged(m_path);
    m_queues.SaveIfChanged(m_path);
    m_agents.SaveIfChanged(m_path);
}

void CRequestStore::Flush()
{
    SaveDictionaries();
    m_writer.FlushAll();
}

void CRequestStore::Reset()
{
    Flush();
    m_events.Save(m_path);
    m_queues.Save(m_path);
    m_agents.Save(m_path);
    m_count = 0;
    Flush();
    m_requests.clear();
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
        m_projection = std::make_unique<CRequestStore>(projection == u"agent_request");
    else
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_projection");
    m_projection->Init(reader, data);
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
