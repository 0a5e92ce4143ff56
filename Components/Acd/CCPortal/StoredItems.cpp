/*
 * Converts lists of distributor states between two XML forms and applies the fields and options of
 * a change entry to agents and queues. One form is a list of named records, kept as an option's
 * value; the other is a property map of state identifiers. StateIdListText goes from records to
 * identifiers by registering the names, and StoredStateList goes back by asking the distributor
 * for them. ApplyAgentFields and ApplyQueueFields set plain fields, then hand the "OP" node to the
 * option writers, which use StoredStateList for state lists. No state is kept between calls.
 */
#include "Components/Acd/CCPortal/StoredItems.h"

#include "Components/Acd/CCPortal/FacadeEnvironment.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMapNames.h"
#include "Platform/Com/Bstr.h"

#include <clocale>
#include <cstring>
#include <map>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

// The system's string order for state names: the C library's collation of the process's
// locale, letter case counting.
struct CollateLess {
    // Names that collate as equal are one key in the map, even if their characters differ, so the
    // locale also decides which records merge.
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        return std::strcoll(Utf16ToUtf8(a).c_str(), Utf16ToUtf8(b).c_str()) < 0;
    }
};

// Writer and reader both take their element names from here and from RecordElement, which keeps
// written lists readable.
std::u16string_view ListElement(RecordList kind)
{
    switch (kind) {
    case RecordList::AgentButtons: return kAgentButtonsElement;
    case RecordList::SupervisorStatuses: return kStatusesElement;
    case RecordList::ExitCodes: return kExitCodesElement;
    }
    return {};
}

std::u16string_view RecordElement(RecordList kind)
{
    switch (kind) {
    case RecordList::AgentButtons: return kAgentButtonElement;
    case RecordList::SupervisorStatuses: return kStatusElement;
    case RecordList::ExitCodes: return kExitCodeElement;
    }
    return {};
}

// Registration and name lookup must use the same type for a kind, or an identifier from one would
// be looked up among the wrong states by the other.
ACDObjectsType StateType(RecordList kind)
{
    return kind == RecordList::ExitCodes ? ACDObjectsType_CustomerSession : ACDObjectsType_Agent;
}

// Only exit codes use the queue's identifier and the state's own; statuses carry a fixed 0 and
// agent buttons no number. Attributes have to be written before EndStartTag.
void WriteRecord(CXmlWriter& writer, RecordList kind, const StateRecord& record, std::u16string_view queueId,
                 std::int32_t id)
{
    const std::u16string_view element = RecordElement(kind);
    writer.OpenTag(element);
    WriteVersionAttribute(writer);
    writer.WriteAttribute(u"id", std::u16string_view(record.name));
    writer.WriteAttribute(u"dn", std::u16string_view(record.display));
    if (kind == RecordList::ExitCodes) writer.WriteAttribute(u"guid", queueId);
    if (kind == RecordList::ExitCodes) WriteLongIdAttribute(writer, id);
    if (kind == RecordList::SupervisorStatuses) WriteLongIdAttribute(writer, 0);
    writer.EndStartTag();
    writer.CloseTag(element);
}

std::u16string DecimalText(std::int32_t id) { return Utf8ToUtf16(std::to_string(id)); }

// The text the option's value holds; empty for a value that is not text.
std::u16string TextOf(const Variant& value)
{
    Variant text;
    if (FAILED(ChangeType(text, value, VT_BSTR))) return {};
    return std::u16string(text.Str().View());
}

// Applies the option writers' common step: the item as a value, set as the object's
// property; a setting that fails is ignored, a value that cannot be converted raises.
template <class Object>
void SetOption(Object* object, const CPropertyMapItem& item)
{
    Variant value;
    item.ToVariant(value);
    (void)object->put_Property(Bstr(item.Name()), &value);
}

} // namespace

// The identifiers pair with the records by position and matter for exit codes only; the other
// kinds ignore them and the queue.
std::u16string WriteRecordList(RecordList kind, const std::vector<StateRecord>& records, std::u16string_view queueId,
                               const std::vector<std::int32_t>& ids)
{
    std::u16string text;
    CXmlWriter writer(text);
    const std::u16string_view element = ListElement(kind);
    writer.OpenTag(element);
    if (kind == RecordList::ExitCodes) {
        // Exit codes keep the given order and any repeats. Three records with identifiers 7 and 9
        // give count 3 and the numbers 7, 9 and 0.
        writer.WriteAttribute(u"count", static_cast<std::int32_t>(records.size()));
        writer.EndStartTag();
        for (std::size_t i = 0; i < records.size(); ++i)
            WriteRecord(writer, kind, records[i], queueId, i < ids.size() ? ids[i] : 0);
    } else {
        // Equal names merge, the last display name winning, and come out in collation order. The
        // count must be the map's, because ReadRecordList reads that many records: A/x, B/y, A/z
        // give count 2, with z for A.
        std::map<std::u16string, std::u16string, CollateLess> byName;
        for (const StateRecord& r : records) byName[r.name] = r.display;
        writer.WriteAttribute(u"count", static_cast<std::int32_t>(byName.size()));
        writer.EndStartTag();
        for (const auto& [name, display] : byName) WriteRecord(writer, kind, StateRecord{name, display}, {}, 0);
    }
    writer.CloseTag(element);
    return text;
}

// The count attribute alone ends the loop: zero or a negative count gives an empty list, and the
// list's own end tag is not read.
std::vector<StateRecord> ReadRecordList(RecordList kind, std::u16string_view text)
{
    CXmlReader reader(text);
    CXmlAttributes list;
    reader.ReadStartTag(list, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, ListElement(kind));
    const std::int32_t count = list.GetLong(u"count");
    std::vector<StateRecord> records;
    for (std::int32_t i = 0; i < count; ++i) {
        CXmlAttributes record;
        reader.ReadStartTag(record, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, RecordElement(kind));
        CheckXmlVersion(record);
        StateRecord r;
        record.GetString(u"id", r.name);
        record.GetString(u"dn", r.display);
        // The queue and the identifier are read but not returned; StateIdListText gets identifiers
        // from registration instead.
        if (kind == RecordList::ExitCodes) {
            std::u16string guid;
            record.GetString(u"guid", guid);
            (void)ReadLongIdAttribute(record);
        }
        reader.ReadEndTag(record);
        records.push_back(std::move(r));
    }
    return records;
}

// One failing record empties the whole result, and nothing here takes back the registrations made
// before it. Callers see the same empty text for a failure as for an option without text.
std::u16string StateIdListText(IACDConnection* connection, RecordList kind, const Variant& stored)
{
    try {
        const std::u16string text = TextOf(stored);
        if (text.empty()) return {};
        CPropertyMapPtr ids(new CPropertyMap);
        for (const StateRecord& r : ReadRecordList(kind, text)) {
            // Agent buttons are registered without a display name, so that one the
            // distributor holds already stays; exit codes bring theirs.
            const Bstr display = kind == RecordList::ExitCodes ? Bstr(r.display) : Bstr();
            std::int32_t id = 0;
            CheckComResult(connection->RegisterCustomState(Bstr(r.name), StateType(kind), display, &id));
            CPropertyMapItem item;
            item.SetInt(id);
            // The identifier is both name and value: state 42 becomes an item "42" holding the
            // integer 42. StoredStateList uses the value.
            ids->SetItem(DecimalText(id), item);
        }
        std::u16string out;
        ids->SaveXml(out);
        return out;
    } catch (const ComError&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Empty text or an empty map gives an empty value, which the option writers then store. Errors are
// raised rather than swallowed, so that those writers can leave the option as it was set.
Variant StoredStateList(IACDConnection* connection, RecordList kind, std::u16string_view idListText,
                        std::u16string_view queueId)
{
    if (idListText.empty()) return Variant();
    CPropertyMapPtr list(new CPropertyMap);
    list->LoadXml(idListText);
    if (list->GetCount() == 0) return Variant();
    std::vector<StateRecord> records;
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < list->GetCount(); ++i) {
        const CPropertyMapItem& item = list->GetAt(static_cast<std::ptrdiff_t>(i));
        // Checked before the scalar is used as an identifier: an item holding the text "42" raises
        // instead of being looked up.
        if (item.Type() != TVMF_VT_INT)
            ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - TVMF_VT_INT == pItem->Type()"));
        StateRecord r;
        Bstr name, display;
        CheckComResult(connection->GetStateName(item.GetScalar(), StateType(kind), &name));
        CheckComResult(connection->GetStateDisplayName(item.GetScalar(), StateType(kind), &display));
        r.name = name.View();
        r.display = display.View();
        // Both vectors grow together, since WriteRecordList matches them by index.
        records.push_back(std::move(r));
        ids.push_back(item.GetScalar());
    }
    return Variant(Bstr(WriteRecordList(kind, records, queueId, ids)));
}

bool IsAgentSecret(std::u16string_view option) { return option == PropertyNames::PIN; }

// The result receives an item only for a refused PIN; an option the agent itself rejects leaves no
// trace there.
void ApplyAgentOptions(IACDConnection* connection, IACDAgent* agent, CPropertyMap& options, CPropertyMap& result,
                       const CallerRights& rights)
{
    for (std::size_t i = 0; i < options.GetCount(); ++i) {
        const CPropertyMapItem& item = options.GetAt(static_cast<std::ptrdiff_t>(i));
        const std::u16string_view name = item.Name();
        if (!rights.administrator && IsAgentSecret(name)) {
            // Only administrators set an agent's PIN; the rest of the entry goes on.
            CPropertyMapItem refused;
            refused.SetInt(E_ACCESSDENIED);
            result.SetItem(name, refused);
            continue;
        }
        // Must come before the conversion below: done afterwards, it would put the identifier map
        // back over the record list.
        SetOption(agent, item);
        if (name == PropertyNames::Extension) {
            // Kept as the agent's property only; the document shows the locator's number.
            (void)item.GetText();
        } else if (name == PropertyNames::AgentButtons) {
            const std::u16string text(item.GetText());
            try {
                Variant stored = StoredStateList(connection, RecordList::AgentButtons, text);
                (void)agent->put_Property(Bstr(PropertyNames::AgentButtons), &stored);
            } catch (const ComError&) {
                // The option keeps the value written above.
            }
        }
    }
}

void ApplyQueueOptions(IACDConnection* connection, IACDQueue* queue, CPropertyMap& options)
{
    for (std::size_t i = 0; i < options.GetCount(); ++i) {
        const CPropertyMapItem& item = options.GetAt(static_cast<std::ptrdiff_t>(i));
        SetOption(queue, item);
        if (item.Name() != PropertyNames::QueueExitCodes) continue;
        const std::u16string text(item.GetText());
        try {
            // Goes into each exit code's record. If it cannot be read, the conversion is given up
            // before any name is looked up.
            Bstr id;
            CheckComResult(queue->get_QueueID(&id));
            Variant stored = StoredStateList(connection, RecordList::ExitCodes, text, id.View());
            (void)queue->put_Property(Bstr(PropertyNames::QueueExitCodes), &stored);
        } catch (const ComError&) {
            // The option keeps the value written above.
        }
    }
}

namespace {

// Success codes, S_FALSE included, add nothing. A failure is kept as a signed integer:
// E_ACCESSDENIED, 0x80070005, becomes -2147024891.
void Record(CPropertyMap& result, std::u16string_view field, HRESULT hr)
{
    if (SUCCEEDED(hr)) return;
    CPropertyMapItem item;
    item.SetInt(hr);
    result.SetItem(field, item);
}

} // namespace

// A field that is absent or of another type is skipped without a result item, and a failed field
// does not stop the next. Refused options land in the same map as failed fields.
void ApplyAgentFields(IACDConnection* connection, IACDAgent* agent, CPropertyMap& entry, CPropertyMap& result,
                      const CallerRights& rights)
{
    if (CPropertyMapItem* dn = entry.FindItem(u"DN"); dn && dn->Type() == TVMF_VT_STRING)
        Record(result, u"DN", agent->put_DisplayName(dn->GetBstr()));
    if (CPropertyMapItem* type = entry.FindItem(u"AgT"); type && type->Type() == TVMF_VT_INT)
        Record(result, u"AgT", agent->put_AgentType(static_cast<ACDAgentType>(type->GetScalar())));
    if (CPropertyMapItem* options = entry.FindItem(u"OP"); options && options->Type() == TVMF_VT_NODE)
        ApplyAgentOptions(connection, agent, *options->GetNode(), result, rights);
}

void ApplyQueueFields(IACDConnection* connection, IACDQueue* queue, CPropertyMap& entry, CPropertyMap& result)
{
    if (CPropertyMapItem* dn = entry.FindItem(u"DN"); dn && dn->Type() == TVMF_VT_STRING)
        Record(result, u"DN", queue->put_DisplayName(dn->GetBstr()));
    if (CPropertyMapItem* status = entry.FindItem(u"AAS"); status && status->Type() == TVMF_VT_INT)
        Record(result, u"AAS", queue->put_AgentAvailableStatus(status->GetScalar()));
    if (CPropertyMapItem* limit = entry.FindItem(u"QDL"); limit && limit->Type() == TVMF_VT_INT)
        Record(result, u"QDL", queue->put_DistributionLimit(limit->GetScalar()));
    // Algorithm and data are set in one call, so an entry with only one of them, or with one that
    // is not text, changes neither. A failure is recorded under "AgID" alone.
    CPropertyMapItem* algorithm = entry.FindItem(u"AgID");
    CPropertyMapItem* data = entry.FindItem(u"AgDt");
    if (algorithm && data && algorithm->Type() == TVMF_VT_STRING && data->Type() == TVMF_VT_STRING)
        Record(result, u"AgID", queue->SetAlgorithm(algorithm->GetBstr(), data->GetBstr()));
    // No result map is passed on: option failures on a queue are not reported to the caller.
    if (CPropertyMapItem* options = entry.FindItem(u"OP"); options && options->Type() == TVMF_VT_NODE)
        ApplyQueueOptions(connection, queue, *options->GetNode());
}

// The agent's identifier serves as the logon name for the locator. Either failure gives empty
// text, so the caller cannot tell them apart.
std::u16string AgentExtension(const CFacadeEnvironment& environment, IACDAgent* agent)
{
    Bstr id;
    if (FAILED(agent->get_AgentID(&id))) return {};
    Bstr address;
    if (FAILED(environment.GetUserDialableAddress(id, &address))) return {};
    return std::u16string(address.View());
}

} // namespace KELvo::Acd::Portal
