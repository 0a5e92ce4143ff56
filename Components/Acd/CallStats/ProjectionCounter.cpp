/*
 * Records call events as binary series in a storage folder and counts the records written. The
 * counter reads an XML definition, creates the storage kind its projection names, and passes
 * events to it under one lock. The agent kind writes a state history per agent, repeating the
 * current state at fixed times. The request kinds collect a request's events from an initial to a
 * final one and then write them as one record. The kinds share dictionaries of events, queues and
 * agents, which must be loaded before a definition's event names can be looked up.
 */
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

// Raises a failed call as a ComError, which ends the event's processing; the counter's methods run
// the kinds inside ComBoundary, which makes an HRESULT of it again.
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
        // The session is at offset 0, the event at 4 and the raw bytes of the double at 8, so 4 +
        // 4 + 8 fills the 16 bytes.
        StoreNumber(m_bytes, static_cast<std::uint32_t>(session));
        StoreNumber(m_bytes + 4, static_cast<std::uint32_t>(event));
        std::memcpy(m_bytes + 8, &time, 8);
    }
    // The stream number is ignored because this record has a single part.
    std::uint32_t GetSize(std::size_t) const override { return sizeof m_bytes; }
    const void* GetData(std::size_t) const override { return m_bytes; }

private:
    std::uint8_t m_bytes[16];
};

// An agent's series: its login name, which must not name a path outside the day folder.
std::u16string SeriesKey(const Bstr& loginName)
{
    std::u16string key = loginName.IsNull() ? std::u16string() : loginName.Str();
    // Both separators become underscores, so the login corp\anna gives the key corp_anna. A null
    // login name gives an empty key.
    std::replace(key.begin(), key.end(), u'\\', u'_');
    std::replace(key.begin(), key.end(), u'/', u'_');
    return key;
}

} // namespace

// --- what every kind shares --------------------------------------------------------------

void CVerticalStorageKind::LoadSettings(const CXmlAttributes& data)
{
    data.GetString(u"storage_path", m_path);
    while (!m_path.empty() && m_path.back() == u'\\')
        m_path.pop_back();
    m_events.Load(m_path);
    m_queues.Load(m_path);
    m_agents.Load(m_path);
}

void CVerticalStorageKind::SaveDictionaries()
{
    m_events.SaveIfChanged(m_path);
    m_queues.SaveIfChanged(m_path);
    m_agents.SaveIfChanged(m_path);
}

void CVerticalStorageKind::Save()
{
    // The dictionaries go out before the buffered records whose numbers they explain.
    SaveDictionaries();
    m_writer.FlushAll();
}

void CVerticalStorageKind::Write(const CStorageFormat& format, const IRecordSource& record, const std::u16string& key, double time,
                                 const char* what)
{
    // m_count grows only after a successful append, so it counts records and not events; a failed
    // append raises an error that names what was being written.
    if (!m_writer.AppendRecord(format, record, key, time))
        ThrowComErrorDescription(Platform::E_FAIL, std::string(what) + " could not be written to the statistics storage.");
    ++m_count;
}

// --- the agent kind ----------------------------------------------------------------------

double CAgentStorageKind::NextBoundary(double t, std::int32_t seconds)
{
    // A DATE counts days, with the time of day as its fraction, so the floor is midnight.
    const double day = std::floor(t);
    // A DATE on a whole second may lie a rounding error below it; counted as the second
    // before, a boundary just written would come again as the next one.
    const auto second = static_cast<std::int64_t>(std::floor((t - day) * 86400 + 1e-6));
    // Boundaries lie on multiples of the interval since midnight. With 300 seconds, 10:02:00 is
    // second 36120 and gives 36120 - 120 + 300 = 36300, which is 10:05:00. A time exactly on
    // 10:05:00 gives 10:10:00. The interval must not be 0, which LoadDefinition sees to.
    const std::int64_t next = second - second % seconds + seconds;
    double boundary = day + static_cast<double>(next) / 86400;
    // Rounding may still put the boundary at or before t. One more interval makes the result later
    // than t, which the repeat loop in ProcessEvent needs in order to end.
    if (boundary <= t)
        boundary = day + static_cast<double>(next + seconds) / 86400;
    return boundary;
}

void CAgentStorageKind::LoadDefinition(CXmlReader&, const CXmlAttributes& data)
{
    // This comes first: the format below needs the trimmed path, and FindId needs the loaded event
    // dictionary.
    LoadSettings(data);
    const std::int32_t minutes = data.GetLong(u"agent_state_repeat_duration");
    // The attribute is in minutes, so 10 gives 600 seconds; zero or a negative value gives 300.
    m_repeatSeconds = minutes > 0 ? minutes * 60 : 300;
    m_format = CAgentStateFormat(m_path);
    // The result is 0 while the dictionary has no such event, and ProcessEvent then looks again.
    m_logoff = m_events.FindId(CallStatsKind_Agent, Bstr(u"Logoff"));
}

void CAgentStorageKind::ProcessEvent(ICallStatsRecord* record)
{
    std::int32_t agent = 0;
    Check(record->get_AgentNumber(&agent));
    // Agent number 0 means that the event concerns no agent, so there is no history to add it to.
    if (agent == 0)
        return;
    std::int32_t id = 0;
    Platform::DATE time = 0;
    Check(record->get_EventID(&id));
    Check(record->get_EventTime(&time));

    if (!m_agents.Contains(agent))
        m_agents.RegisterFromRecord(agent, record);
    // A Logoff event missing from the loaded dictionary can first turn up in the stream. Looking
    // it up here, before the tests below, lets the very event that brings it be recognised as a
    // logoff.
    if (m_events.RegisterFromRecord(id, record) && m_events.Contains(id) && (id & CallStatsKind_Agent) && m_logoff == 0)
        m_logoff = m_events.FindId(CallStatsKind_Agent, Bstr(u"Logoff"));

    auto state = m_states.find(agent);
    if (state == m_states.end()) {
        // A history starts only with an agent event other than Logoff. Session and customer events
        // of an agent with no open history are not recorded, but the names they brought are saved.
        if (!(id & CallStatsKind_Agent) || id == m_logoff) {
            SaveDictionaries();
            return;
        }
        Platform::ComPtr<ICallStatsAgentInfo> info;
        Check(record->get_AgentInfo(info.Put()));
        if (!info)
            ThrowComError(Platform::E_POINTER);
        CAgentStateFormat::HeaderAgent header;
        // The login name is required because the series key is made from it. The display name and
        // the kind are optional: a failure there leaves the header's name as it was, or the kind
        // at Agent.
        Check(info->get_AgentLoginName(&header.loginName));
        info->get_AgentName(&header.displayName);
        CallStatsAgentKind kind = CallStatsAgentKind_Agent;
        if (Platform::SUCCEEDED(info->get_AgentKind(&kind)))
            header.kind = kind;
        header.number = agent;
        const std::u16string key = SeriesKey(header.loginName);
        // The header has to be in place before the first Write for this agent. It is stored under
        // the folded key, and the logoff branch must erase it under the same one.
        m_format.agents[Acd::FoldRegistryKey(key)] = header;
        // The new state starts at this event's own time, so the next boundary lies after it and
        // the loop below writes nothing on this pass.
        state = m_states.emplace(agent, State{id, key, time}).first;
    }

    std::int32_t session = 0;
    Check(record->get_AgentSessionNumber(&session));
    State& s = state->second;
    // Fills the gap since the last state with repeats of it. With 300 seconds, a state set at
    // 10:02 and an event at 10:11 give repeats at 10:05 and 10:10, then the event itself. Repeats
    // carry session 0.
    for (double boundary = NextBoundary(s.time, m_repeatSeconds); boundary <= time;
         boundary = NextBoundary(boundary, m_repeatSeconds)) {
        Write(m_format, CStateRecord(0, s.event, boundary), s.key, boundary, "The agent's state history");
        // Moved forward after each write, so if a later write fails, the next event does not
        // repeat the boundaries already stored.
        s.time = boundary;
    }
    Write(m_format, CStateRecord(session, id, time), s.key, time, "The agent's state history");
    // Other events are written to the history but do not become the state that is repeated.
    if (id & CallStatsKind_Agent) {
        s.event = id;
        s.time = time;
    }
    // The second test keeps an event id of 0 from passing for a logoff while the Logoff id is
    // still unknown.
    if (id == m_logoff && m_logoff != 0) {
        m_writer.CloseSeries(s.key);
        m_format.agents.erase(Acd::FoldRegistryKey(s.key));
        // This must come last, since s refers into the entry being erased.
        m_states.erase(state);
    }
    SaveDictionaries();
}

void CAgentStorageKind::Reset()
{
    m_count = 0;
    Save();
    // After a reset an agent is recorded again only from its next agent event other than Logoff.
    m_states.clear();
    m_format.agents.clear();
}

// --- the request kinds -------------------------------------------------------------

namespace {

constexpr double kSavePeriod = 0.003472222222222222; // five minutes
// A DATE counts days, so a minute is 1/1440.
constexpr double kMinute = 0.0006944444444444445;

// One request record: its entries in part 0, the session's values after it.
class CRequestRecord final : public IRecordSource {
public:
    std::vector<std::vector<std::uint8_t>> parts;
    // The stream number indexes parts directly, so a record needs as many parts as the format has
    // record sizes. Both are one more than the number of readers.
    std::uint32_t GetSize(std::size_t stream) const override { return static_cast<std::uint32_t>(parts[stream].size()); }
    const void* GetData(std::size_t stream) const override { return parts[stream].data(); }
};

// Appends the bare code units, two bytes each, with neither length nor terminator; a null string
// adds nothing.
void AppendUtf16(std::vector<std::uint8_t>& out, const Bstr& text)
{
    if (text.IsNull())
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.Str().data());
    out.insert(out.end(), bytes, bytes + text.Str().size() * 2);
}

} // namespace

// Writes a two-byte type tag and then the value in its own width. The string "ab" takes 10 bytes:
// 2 for the tag, 4 for the length and 4 for the text.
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
        // The length is in bytes, not characters, so "ab" stores 4.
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
        // A type not listed above is written as an empty value with no data after the tag, so a
        // reader can still step over it.
        type(Platform::VT_EMPTY);
    }
}

CTrackedRequestKind::~CTrackedRequestKind()
{
    try {
        Save();
    } catch (...) {
        // What could not be written is lost with the counter; the destructor must not throw.
    }
}

void CTrackedRequestKind::LoadDefinition(CXmlReader& reader, const CXmlAttributes& data)
{
    LoadSettings(data);
    m_format = CRequestStoreFormat(m_path);
    // A new series' header is the queue its key names.
    m_format.header = [this](std::size_t part, const std::u16string& series, std::size_t size, std::uint8_t* buffer) {
        // The callback holds this object's address, so the object must stay where it is for as
        // long as the format is used.
        return m_queues.GetQueueBlob(part, series.c_str(), size, buffer);
    };
    const std::int32_t minutes = data.GetLong(u"max_duration");
    // The limit is kept in days to be subtracted from event times: 30 minutes become about 0.0208.
    // Zero turns purging off.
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
                // FindId gives 0 for a name the dictionary does not know yet. Such a name waits in
                // m_pending, with the flag telling final from initial, until ProcessEvent
                // registers an event of that name.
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
                // An id that matches no entry adds no reader, and so no stream either.
                for (const auto& [text, property] : kProperties)
                    if (id == text)
                        m_readers.push_back({property, Bstr()});
            }
        }
        if (child.HasContent())
            break;
    }
    // Both are required: without an initial event no request would open, and without a final one
    // none would be written. The flags record that the elements were there, not that their events
    // are known.
    if (!initExists || !finalExists)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - initExists && finalExists");
    // A stream per part of the record: the events, then each property in definition order.
    m_format.recordSizes.assign(1, 0);
    // StartTime is the one part of fixed size. Readers for SessionID and StartTime give the sizes
    // 0, 0 and 8, the first being the events.
    for (const Reader& r : m_readers)
        m_format.recordSizes.push_back(r.property == Property::StartTime ? 8 : 0);
}

bool CAgentRequestStorageKind::GetRecordKey(const std::vector<Event>& events, std::u16string& key) const
{
    // Queue and agent both come from the last event, and if either is unknown or unnamed there is
    // no key. Login corp\anna and queue id Q7 give corp_anna_Q7.
    const Event& last = events.back();
    const auto queue = Queues().Entries().find(last.queue);
    const auto agent = Agents().Entries().find(last.agent);
    if (queue == Queues().Entries().end() || agent == Agents().Entries().end() || queue->second.queueId.Empty() ||
        agent->second.loginName.Empty())
        return false;
    key = SeriesKey(agent->second.loginName) + u"_" + queue->second.queueId.Str();
    return true;
}

bool CRequestStorageKind::GetRecordKey(const std::vector<Event>& events, std::u16string& key) const
{
    // Searches backwards because the closing event may carry no queue. Queues 4, 7, 0 give queue
    // 7; if 7 has no usable id the result is false, without falling back to 4.
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->queue != 0) {
            const auto queue = Queues().Entries().find(e->queue);
            if (queue == Queues().Entries().end() || queue->second.queueId.Empty())
                return false;
            key = queue->second.queueId.Str();
            return true;
        }
    return false;
}

void CTrackedRequestKind::WriteRecord(const std::vector<Event>& events, ICallStatsRecord* record)
{
    CRequestRecord parts;
    parts.parts.resize(1 + m_readers.size());
    auto& main = parts.parts[0];
    // The buffer is zeroed first because no field is stored at bytes 12 to 15 of an entry; the
    // time follows at 16.
    main.assign(events.size() * CRequestStoreFormat::kEntrySize, 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::uint8_t* entry = &main[i * CRequestStoreFormat::kEntrySize];
        StoreNumber(entry, static_cast<std::uint32_t>(events[i].customerSession));
        StoreNumber(entry + 4, static_cast<std::uint32_t>(events[i].id));
        StoreNumber(entry + 8, static_cast<std::uint32_t>(events[i].agent));
        std::memcpy(entry + 16, &events[i].time, 8);
    }
    Platform::ComPtr<ICallStatsCustomerSessionInfo> session;
    // A missing session does not stop the record. StartTime then becomes 0, a named property an
    // empty variant, and a text part has no bytes.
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
            // The value is replaced after a failure so that nothing the call may have left in it
            // is written.
            if (session && Platform::FAILED(session->GetSessionProperty(reader.name, &value)))
                value = Variant();
            WriteSerializedVariant(value, part);
            continue;
        }
        // This test must stay below the two cases above, which fill their part even without a
        // session.
        if (!session)
            continue;
        Bstr text;
        HRESULT hr = Platform::E_FAIL;
        switch (reader.property) {
        case Property::Address: hr = session->get_SessionAddress(&text); break;
        case Property::SessionId: hr = session->get_SessionGUID(&text); break;
        case Property::SessionType: hr = session->get_SessionType(&text); break;
        // Only CustomerId reaches the default, since StartTime and Named were handled earlier.
        default: hr = session->get_RequestCustomerID(&text); break;
        }
        if (Platform::SUCCEEDED(hr))
            AppendUtf16(part, text);
    }
    std::u16string key;
    // Without a key there is no series to write to, so the request is dropped and not counted.
    if (!GetRecordKey(events, key))
        return;
    Write(m_format, parts, key, events.back().time, "The request");
}

void CTrackedRequestKind::PurgeRequests(double cutOff)
{
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        // The age is taken from the first event, and front() is valid because ProcessEvent adds an
        // event as soon as it creates an entry.
        if (it->second.front().time > cutOff)
            return;
        it = m_requests.erase(it);
    }
}

void CTrackedRequestKind::ProcessEvent(ICallStatsRecord* record)
{
    Event e{};
    // An event with an unreadable field is skipped without an error, unlike in the agent kind,
    // where a failed read is raised.
    if (Platform::FAILED(record->get_CustomerSessionNumber(&e.customerSession)) || Platform::FAILED(record->get_EventID(&e.id)) ||
        Platform::FAILED(record->get_QueueNumber(&e.queue)) || Platform::FAILED(record->get_AgentNumber(&e.agent)) ||
        Platform::FAILED(record->get_EventTime(&e.time)) || Platform::FAILED(record->get_AgentSessionNumber(&e.agentSession)))
        return;

    if (e.agent != 0 && !m_agents.Contains(e.agent))
        m_agents.RegisterFromRecord(e.agent, record);
    m_queues.RegisterFromRecord(e.queue, record);
    Bstr stored;
    if (m_events.RegisterFromRecord(e.id, record) && (e.id & CallStatsKind_CustomerSession) && !m_pending.empty() &&
        m_events.EventName(e.id, stored)) {
        // The lookup folds the name just as LoadDefinition did when storing it. It happens before
        // the request is looked up, so the event that first brings the name can itself open or
        // close a request.
        const auto pending = m_pending.find(Acd::FoldRegistryKey(stored.IsNull() ? u"" : stored.Str()));
        if (pending != m_pending.end()) {
            (pending->second ? m_final : m_initial).insert(e.id);
            m_pending.erase(pending);
        }
    }

    // The clock is the events' own time: after a save at 10:00, the first event at 10:05 or later
    // saves again, and while no events come nothing is saved here.
    if (m_lastSave + kSavePeriod <= e.time) {
        Save();
        // Set only after Save has returned, so a failed save is tried again at the next event.
        m_lastSave = e.time;
        if (m_maxDuration != 0)
            PurgeRequests(e.time - m_maxDuration);
    }

    auto request = m_requests.find(RequestKey(e));
    if (request == m_requests.end()) {
        // An event outside an open request is ignored unless it is an initial one.
        if (!m_initial.contains(e.id))
            return;
        request = m_requests.emplace(RequestKey(e), std::vector<Event>{}).first;
    }
    request->second.push_back(e);
    // An event that is both initial and final opens and closes its request in this one call.
    if (!m_final.contains(e.id))
        return;
    // The request is forgotten whether or not its record could be written.
    std::vector<Event> events = std::move(request->second);
    // The events were moved out first, so the key comes from them, and the entry is already gone
    // if WriteRecord raises an error.
    m_requests.erase(RequestKey(events.back()));
    WriteRecord(events, record);
}

void CTrackedRequestKind::Reset()
{
    Save();
    m_events.Save(m_path);
    m_queues.Save(m_path);
    m_agents.Save(m_path);
    m_count = 0;
    Save();
    // Open requests are dropped unwritten, and their later events are ignored until a new initial
    // event arrives.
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
        // Malformed XML is treated like a missing data element: the projection stays empty and the
        // error raised below is the same.
        found = false;
    }
    std::u16string projection;
    if (found)
        data.FindString(u"projection", projection);
    // The comparison is exact, so "Agent" with a capital is refused.
    if (projection == u"agent")
        m_kind = std::make_unique<CAgentStorageKind>();
    else if (projection == u"request")
        m_kind = std::make_unique<CRequestStorageKind>();
    else if (projection == u"agent_request")
        m_kind = std::make_unique<CAgentRequestStorageKind>();
    else
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_projection");
    // The reader stands just behind the data start tag, so the kind goes on to read the child
    // elements from it.
    m_kind->LoadDefinition(reader, data);
}

HRESULT CProjectionCounter::CountEx(ICallStatsRecord* record)
{
    if (!record)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // The lock covers the whole event because the kind's maps, dictionaries and writer are
        // shared by all callers of this counter.
        std::lock_guard lock(m_lock);
        m_kind->ProcessEvent(record);
    });
}

HRESULT CProjectionCounter::Reset()
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        m_kind->Reset();
    });
}

HRESULT CProjectionCounter::ResetRowCounter()
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        // Only saves: the record count and the open requests stay as they are.
        m_kind->Save();
    });
}

HRESULT CProjectionCounter::get_Value(Variant* value)
{
    if (!value)
        return Platform::E_INVALIDARG;
    // The value is the number of records written, so an agent's repeated states count too.
    std::lock_guard lock(m_lock);
    *value = Variant(m_kind->Count());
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
    // QueryInterface adds a reference that the caller has to release, and events counted through
    // either pointer show in the value of both.
    return QueryInterface(Platform::IidOf<ICallStatsCounter>(), reinterpret_cast<void**>(clone));
}

} // namespace KELvo::CallStats
