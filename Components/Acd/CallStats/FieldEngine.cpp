/*
 * Keeps one text or date taken from the latest record whose event matches the definition.
 * BuildFieldEngine reads the definition into a field, a set of event ids and an all-events flag,
 * which stay fixed for the engine's life. CountEx filters each record against them and lets
 * Extract replace the value, while Value and Reset read and clear it. Only that value changes
 * after construction, and one mutex guards it.
 */
#include "Components/Acd/CallStats/FieldEngine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <array>

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// The order must match CounterField, because BuildFieldEngine casts the index found here to the
// enum: "Address" is at index 4 and so becomes CounterField::Address. A name added in one place
// only would shift or lose fields.
constexpr std::array<std::u16string_view, 9> kFieldNames = {
    u"StartTime", u"SessionID", u"CustomerID", u"RequestType", u"Address",
    u"DisplayName", u"PhoneNumber", u"AgentName", u"AgentLoginName"};

using SessionGetter = HRESULT (ICallStatsCustomerSessionInfo::*)(Bstr*);

// The customer-session string a field reads, or null for the fields that read elsewhere.
SessionGetter SessionString(CounterField field)
{
    // Only the fields with a plain string getter are listed. DisplayName and PhoneNumber give
    // null, which sends Extract to the session's named properties.
    switch (field) {
    case CounterField::SessionID: return &ICallStatsCustomerSessionInfo::get_SessionGUID;
    case CounterField::CustomerID: return &ICallStatsCustomerSessionInfo::get_RequestCustomerID;
    case CounterField::RequestType: return &ICallStatsCustomerSessionInfo::get_SessionType;
    case CounterField::Address: return &ICallStatsCustomerSessionInfo::get_SessionAddress;
    default: return nullptr;
    }
}

ComPtr<ICallStatsCustomerSessionInfo> SessionInfo(ICallStatsRecord* record)
{
    // The result can be null after a failed call, and also after a successful one that gave no
    // object, so callers test it before use.
    ComPtr<ICallStatsCustomerSessionInfo> info;
    if (Platform::FAILED(record->get_CustomerSessionInfo(info.Put()))) return nullptr;
    return info;
}

} // namespace

// m_value is initialised by Empty(), which reads m_field; this works because m_field is declared
// first in the class.
CFieldEngine::CFieldEngine(CounterField field, std::set<std::int32_t> events, bool allEvents)
    : m_field(field), m_events(std::move(events)), m_allEvents(allEvents), m_value(Empty())
{
}

Variant CFieldEngine::Empty() const
{
    // The empty value has the type that ValueType announces: a date of zero for StartTime, a null
    // string for the rest.
    if (m_field == CounterField::StartTime) return Variant::Date(0);
    return Variant(Bstr());
}

void CFieldEngine::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_value = Empty();
}

Variant CFieldEngine::Value()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_value;
}

KELvo::Acd::ACDCounterValueType CFieldEngine::ValueType()
{
    return m_field == CounterField::StartTime ? KELvo::Acd::ACDCounterValueType_Date
                                              : KELvo::Acd::ACDCounterValueType_String;
}

HRESULT CFieldEngine::CountEx(ICallStatsRecord* record)
{
    // The filter runs before the lock is taken, since the flag and the set are const. A record
    // whose id cannot be read is ignored and still answers S_OK. With no ids and no "*", nothing
    // is counted.
    if (!m_allEvents) {
        std::int32_t id = 0;
        if (Platform::FAILED(record->get_EventID(&id)) || !m_events.contains(id)) return Platform::S_OK;
    }
    std::lock_guard<std::mutex> g(m_lock);
    Extract(record);
    return Platform::S_OK;
}

// The caller holds m_lock, as m_value is written here. A date and a string react differently to a
// failed read: after "Ann", a matching record without an agent leaves null, whereas a start time
// survives a matching record without a session.
void CFieldEngine::Extract(ICallStatsRecord* record)
{
    if (m_field == CounterField::StartTime) {
        // A failing call leaves the date as it was.
        Platform::DATE start = 0;
        if (auto info = SessionInfo(record); info && Platform::SUCCEEDED(info->get_SessionStartTime(&start)))
            m_value = Variant::Date(start);
        return;
    }
    // The string fields start from null, so a failing call leaves none.
    m_value = Variant(Bstr());
    Bstr text;
    // Starting from failure covers the paths that make no call, such as a missing agent or
    // session, so the value stays null there.
    HRESULT hr = Platform::E_FAIL;
    if (m_field == CounterField::AgentName || m_field == CounterField::AgentLoginName) {
        ComPtr<ICallStatsAgentInfo> agent;
        if (Platform::SUCCEEDED(record->get_AgentInfo(agent.Put())) && agent)
            hr = m_field == CounterField::AgentName ? agent->get_AgentName(&text) : agent->get_AgentLoginName(&text);
    } else if (auto info = SessionInfo(record)) {
        if (SessionGetter getter = SessionString(m_field)) {
            hr = (info.Get()->*getter)(&text);
        } else {
            Variant property;
            // StartTime and the agent fields have been dealt with above and the others have a
            // getter, so only DisplayName and PhoneNumber arrive here.
            const Bstr name(m_field == CounterField::DisplayName ? u"DisplayName" : u"PhoneNumber");
            // A property of another type, or an absent one, is not converted; it leaves hr failing
            // and the value null.
            if (Platform::SUCCEEDED(info->GetSessionProperty(name, &property)) && property.Type() == Platform::VT_BSTR) {
                text = property.Str();
                hr = Platform::S_OK;
            }
        }
    }
    if (Platform::SUCCEEDED(hr)) m_value = Variant(text);
}

std::unique_ptr<IFieldEngine> CFieldEngine::Clone() const
{
    // Only const members are read, so no lock is needed while another thread counts.
    return std::make_unique<CFieldEngine>(m_field, m_events, m_allEvents);
}

std::unique_ptr<IFieldEngine> BuildFieldEngine(const Bstr& definition, IEventIdSource& names)
{
    CXmlReader reader(definition.View());
    CXmlAttributes data;
    reader.ReadStartTag(data, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"data");
    std::u16string fieldName;
    // The name is compared exactly, including case. One that matches nothing runs the index up to
    // 9, the size of the table, and raises the error.
    data.FindString(u"field", fieldName);
    std::size_t field = 0;
    while (field < kFieldNames.size() && kFieldNames[field] != fieldName) ++field;
    if (field == kFieldNames.size()) ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Assertion failed - !\"Unknown field\""));

    std::set<std::int32_t> events;
    bool allEvents = false;
    while (data.HasContent()) {
        reader.SkipSpaces();
        const int kind = reader.PeekNodeType();
        // Either the closing tag or the end of the text finishes the loop; other nodes that do not
        // open an element are skipped.
        if (kind == CXmlReader::NODE_END || kind == CXmlReader::NODE_END_TAG) break;
        if (kind != CXmlReader::NODE_START_TAG) {
            reader.SkipNode(kind);
            continue;
        }
        CXmlAttributes child;
        // The child's content is skipped along with its tag, so the next peek sees a sibling and
        // not something nested.
        reader.ReadStartTag(child, CXmlReader::TAG_SKIP_CONTENT);
        if (child.Name().View() != u"event") continue;
        std::u16string id;
        child.GetString(u"id", id);
        // "*" does not end the loop: later names are still resolved, though CountEx ignores the
        // set once the flag is on. For names resolving to 12, 0 and 12 the set ends up as {12}.
        if (id == u"*") {
            allEvents = true;
        } else if (const std::int32_t eventId = names.EventId(id, KELvo::Acd::ACDObjectsType_CustomerSession)) {
            // A name the resolver does not know is left out.
            events.insert(eventId);
        }
    }
    return std::make_unique<CFieldEngine>(static_cast<CounterField>(field), std::move(events), allEvents);
}

} // namespace KELvo::CallStats
