/*
 * Turns the configuration text into clauses stored under counter keys. The text is first parsed
 * whole into a property map; the alert types are read from it, then the counters of agents, queues
 * and the call centre are walked, and each clause finds its colour by its type's name. Clauses go
 * straight into the caller's configuration, so a failure midway leaves the earlier ones in place.
 * The helpers signal failure by exception, and the entry point turns a ComError or a failed
 * allocation into one event log entry.
 */
#include "Components/Acd/AlarmDesk/AlertConfigurationLoader.h"

#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"

#include <cstdio>
#include <map>

namespace KELvo::Acd {

namespace {

using AlertTypes = std::map<std::u16string, std::int32_t>;

// A bound: an Int's integer or a Float's double; anything else is no bound.
double ReadBound(CPropertyMap& clause, std::u16string_view name)
{
    // A stored -1 reads the same as a missing bound, while 0 is a real bound.
    CPropertyMapItem* item = clause.FindItem(name);
    if (!item) return kNoBound;
    if (item->Type() == TVMF_VT_INT) return item->GetScalar();
    if (item->Type() == TVMF_VT_FLOAT) return item->GetFloat();
    return kNoBound;
}

// A malformed type ends the whole load, and since types are read before counters, no clause has
// been added by then. A repeated name keeps its last colour.
AlertTypes ReadAlertTypes(CPropertyMap& root)
{
    AlertTypes types;
    CPropertyMap* node = root.GetItem(u"AT").GetNode();
    for (std::size_t i = 0; i < node->GetCount(); ++i) {
        CPropertyMapItem& type = node->GetAt(static_cast<std::ptrdiff_t>(i));
        if (type.Type() != TVMF_VT_NODE) ThrowAssertionFailed(Platform::E_FAIL, "pAlertType && (TVMF_VT_NODE == pAlertType->Type())");
        CPropertyMapItem* colour = type.GetNode()->FindItem(u"AC");
        if (!colour || colour->Type() != TVMF_VT_INT)
            ThrowAssertionFailed(Platform::E_FAIL, "pColorNode && TVMF_VT_INT == pColorNode->Type()");
        types[std::u16string(type.Name())] = colour->GetScalar();
    }
    return types;
}

// The counters of one container: each Node item is a counter whose Node items are clauses.
void ReadCounters(CPropertyMap& counters, std::u16string_view parentId, std::int32_t parentType,
                  const AlertTypes& types, CAlertConfiguration& configuration, CCounterRegistry& registry)
{
    for (std::size_t i = 0; i < counters.GetCount(); ++i) {
        CPropertyMapItem& counter = counters.GetAt(static_cast<std::ptrdiff_t>(i));
        // Items that are not nodes are passed over here and among the clauses, whereas a clause
        // whose type was not declared ends the load.
        if (counter.Type() != TVMF_VT_NODE) continue;
        CPropertyMap& clauses = *counter.GetNode();
        for (std::size_t j = 0; j < clauses.GetCount(); ++j) {
            CPropertyMapItem& item = clauses.GetAt(static_cast<std::ptrdiff_t>(j));
            if (item.Type() != TVMF_VT_NODE) continue;
            CAlertClause clause;
            clause.typeName = std::u16string(item.Name());
            clause.min = ReadBound(*item.GetNode(), u"Mi");
            clause.max = ReadBound(*item.GetNode(), u"Ma");
            auto type = types.find(clause.typeName);
            if (type == types.end()) ThrowAssertionFailed(Platform::E_FAIL, "it != AlertTypes.end()");
            clause.colour = type->second;
            // Keys compare by string address, so the key must come from the registry: its
            // interning makes this key equal to the one built when the monitor reports the same
            // counter, whichever happens first. Clauses sharing a key stay in load order.
            configuration.entries.emplace(registry.MakeCounterKey(parentId, parentType, counter.Name()),
                                          std::move(clause));
        }
    }
}

void Load(const Platform::Bstr& text, CAlertConfiguration& configuration, CCounterRegistry& registry)
{
    CXmlReader reader(text.View());
    CXmlAttributes root;
    reader.ReadStartTag(root, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_NO_ATTRIBUTES | CXmlReader::TAG_EXPECT_NAME,
                        u"Configuration");
    CPropertyMap map;
    ReadPropertyMap(reader, map);
    // The closing tag is checked before anything is taken from the map, so text that is not well
    // formed up to there adds no clause.
    reader.ReadEndTag(root);

    const AlertTypes types = ReadAlertTypes(map);
    static constexpr struct {
        std::u16string_view name;
        std::int32_t parentType;
    } kScopes[] = {{u"AN", ACDObjectsType_Agent}, {u"QU", ACDObjectsType_Queue}, {u"CA", ACDObjectsType_Global}};
    for (const auto& scope : kScopes) {
        CPropertyMapItem* item = map.FindItem(scope.name);
        if (!item || item->Type() != TVMF_VT_NODE) continue;
        CPropertyMap& content = *item->GetNode();
        if (scope.parentType == ACDObjectsType_Global) {
            // The call centre's counters lie directly under the scope node, with the empty string
            // as parent id; agents and queues have one more level, whose item names are the parent
            // ids.
            ReadCounters(content, {}, scope.parentType, types, configuration, registry);
            continue;
        }
        for (std::size_t i = 0; i < content.GetCount(); ++i) {
            CPropertyMapItem& parent = content.GetAt(static_cast<std::ptrdiff_t>(i));
            if (parent.Type() == TVMF_VT_NODE)
                ReadCounters(*parent.GetNode(), parent.Name(), scope.parentType, types, configuration, registry);
        }
    }
}

// The insert of the loading event: the system's text of the failure without its line
// break, or its number.
std::string FailureText(HRESULT hr)
{
    std::string text = Platform::EventLog::SystemMessageText(hr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return text;
    char buffer[40];
    // The comparison needs the unsigned value, as a failing HRESULT is negative. For example,
    // 0x80040205 gives "IDispatch error #5", while 0x80040200 is just below the range and gives
    // "Unknown error 0x80040200".
    const auto code = static_cast<std::uint32_t>(hr);
    if (code >= 0x80040201u && code <= 0x8004FFFFu)
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(code - 0x80040200u));
    else
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%X", code);
    return buffer;
}

} // namespace

void LoadAlertConfiguration(const Platform::Bstr& text, CAlertConfiguration& configuration, CCounterRegistry& registry)
{
    HRESULT failure = Platform::S_OK;
    try {
        Load(text, configuration, registry);
    } catch (const ComError& e) {
        failure = e.Error();
    } catch (const std::bad_alloc&) {
        failure = Platform::E_OUTOFMEMORY;
    }
    if (Platform::SUCCEEDED(failure)) return;
    const std::string inserts[] = {FailureText(failure)};
    Platform::EventLog::ReportEvent(kAlertServiceEventSource, Platform::EventLog::EventType::Error, 0,
                                    kAlertServiceLoadingEventId, inserts);
}

} // namespace KELvo::Acd
