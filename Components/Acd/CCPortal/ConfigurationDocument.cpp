/*
 * Turns the alert-free part of the portal, its queues, agents, algorithms, states and options,
 * into one "Configuration" text, and applies a "Changes" text back to the same objects. Reading
 * fills nested property maps from the connection and the supervisor object, and an error in a
 * required value ends the whole read, while an unreadable option is mostly just left out. Applying
 * takes the connection's options first and then eight sections in a fixed order, catching COM
 * errors entry by entry so that one bad entry does not stop the rest. The map parsed from the
 * changes is reused as the answer: each section handled is replaced by its failures or removed.
 * Both directions share the exit-code list, a single connection property of names joined by a
 * separator.
 */
#include "Components/Acd/CCPortal/ConfigurationDocument.h"

#include "Components/Acd/CCPortal/FacadeEnvironment.h"
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMapNames.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/SafeArray.h"

#include <string>
#include <vector>

namespace KELvo::Acd::Portal {

using namespace Platform;
namespace Names = PropertyNames;

// One value for the whole process, overwritten on each read of the configuration with whatever id
// the registration of "Logoff" gave; until the first read it holds the initial value. It is
// atomic, so a thread that loads it during a read sees either the old id or the new one.
std::atomic<std::int32_t>& LogoffStateId()
{
    static std::atomic<std::int32_t> id{0x2000001};
    return id;
}

// Reading and applying both ask this function, so a name added here is at once left out of the
// document for callers who are not administrators and ignored when they try to set it.
bool IsConnectionSecret(std::u16string_view option) { return option == Names::ISLogin || option == Names::ISPassword; }

namespace {

// Stored lists already contain this text, so changing it would make every list written before read
// as one long name.
constexpr std::u16string_view kExitCodeSeparator = u"~;~";

// Names listed here are read as plain values unless ReadConfigurationDocument has a branch for
// them, as it has for the two state lists. A new name that not everyone may see must also be known
// to IsConnectionSecret.
constexpr std::u16string_view kConnectionOptions[] = {
    Names::ISAddress,          Names::ISLogin,          Names::ISPassword,           Names::AgentPortExtPref,
    Names::SupervisorPortExtPref, Names::AgentButtons,  Names::SupervisorStatuses,   Names::AgentIncomingScenario,
    Names::AgentOutgoingScenario, Names::QueueOutgoingScenario, Names::AgentNoAnswerTimeout, Names::AgentLostConnection,
    Names::QueueExitCodes,     Names::KelvoExitCodes,   Names::DeleteExitCodes,      Names::PopupURLEvent,
};
// A name added here reaches every reader of the document unless IsAgentSecret knows it.
constexpr std::u16string_view kAgentOptions[] = {
    Names::Extension,          Names::IsSupervisor,          Names::PIN,
    Names::WorkStarted,        Names::AgentButtons,          Names::ShouldAdjustWrapupTime,
    Names::WrapupTimeAdjustmentPercent, Names::AgentNoAnswerTimeout, Names::AgentIncomingScenario,
    Names::AgentOutgoingScenario,
};
// Queue options pass no secrecy check, so whatever is added here is shown to callers of any role.
constexpr std::u16string_view kQueueOptions[] = {
    Names::QueueOutgoingScenario, Names::EnableAgentWrapupStatus, Names::AgentWrapupTime, Names::AgentNoAnswerTimeout,
    Names::ChangeNoAnswerStatus,  Names::SuggestedTimeLimit,      Names::SolutionURL,     Names::PopupURL,
    Names::QueueExitCodes,        Names::IsCampaign,
};

// One administrator bit of the mask is enough; the caller need not hold them all.
bool Administrator(const DocumentContext& context) { return (context.roles & Security::ROLE_MASK_ADMINS) != 0; }

std::u16string DecimalText(std::int32_t id) { return Utf8ToUtf16(std::to_string(id)); }

void SetInt(CPropertyMap& map, std::u16string_view name, std::int32_t value)
{
    CPropertyMapItem item;
    item.SetInt(value);
    map.SetItem(name, item);
}

void SetString(CPropertyMap& map, std::u16string_view name, std::u16string_view value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value);
    map.SetItem(name, item);
}

void SetNode(CPropertyMap& map, std::u16string_view name, CPropertyMap* node)
{
    CPropertyMapItem item;
    item.SetNode(node);
    map.SetItem(name, item);
}

// The option's value as an item; false when it cannot be read or shown.
template <class Object>
bool ReadOption(Object* object, std::u16string_view name, CPropertyMap& options, Variant* value = nullptr)
{
    // An option that fails here is missing from the map, which a reader can tell apart from an
    // option that is present and empty. The failure goes no further, so one unsupported property
    // does not cost the caller the document.
    Variant read;
    if (FAILED(object->get_Property(Bstr(name), &read))) return false;
    try {
        CPropertyMapItem item;
        item.FromVariant(read);
        options.SetItem(name, item);
    } catch (const ComError&) {
        return false;
    }
    // Moved only after the item has been built from it; on a false return the caller's variant is
    // untouched.
    if (value) *value = std::move(read);
    return true;
}

// Answers an empty text for any value that is not a string, so a caller that must know the
// difference passes isText. A failed read throws instead.
std::u16string StringProperty(IACDConnection* connection, std::u16string_view name, bool* isText = nullptr)
{
    Variant value;
    CheckComResult(connection->get_Property(Bstr(name), &value));
    // A property that was never set counts as text, which lets AddExitCodes start a list from
    // nothing. A number or an array does not, and the callers then leave the property alone.
    if (isText) *isText = value.Type() == VT_BSTR || value.IsEmpty();
    if (value.Type() != VT_BSTR) return {};
    return std::u16string(value.Str().View());
}

// The names of the exit-code list, split at each separator; the first empty name ends it.
std::vector<std::u16string> SplitExitCodes(std::u16string_view list)
{
    std::vector<std::u16string> names;
    while (!list.empty()) {
        // With "A~;~B~;~" the first separator is found at 1, giving "A" and removing 1 + 3 = 4
        // characters; "B~;~" then gives "B" and leaves nothing, so the closing separator adds no
        // empty name. Without any separator, substr takes the whole rest as the last name.
        const std::size_t at = list.find(kExitCodeSeparator);
        const std::u16string_view name = list.substr(0, at);
        if (name.empty()) break;
        names.emplace_back(name);
        // The last name has no separator after it, and removing a prefix computed from npos would
        // be out of range.
        if (at == std::u16string_view::npos) break;
        list.remove_prefix(at + kExitCodeSeparator.size());
    }
    return names;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only the letters A to Z are folded; any other character must match exactly. The lengths
        // were compared first, so b[i] is always within range.
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool IsCustomerSessionStateName(std::u16string_view name)
{
    for (std::u16string_view known : CustomerSessionStateNames())
        if (EqualsIgnoringCase(known, name)) return true;
    return false;
}

// A failed registration gives 0 rather than an error, so the document is still produced with 0 as
// that state's id.
std::int32_t RegisterAgentState(IACDConnection* connection, std::u16string_view name)
{
    std::int32_t id = 0;
    if (FAILED(connection->RegisterCustomState(Bstr(name), ACDObjectsType_Agent, Bstr(), &id))) return 0;
    return id;
}

// ARS or CSRS: the items gathered before a failure stay.
void ReadRegisteredStates(IACDConnection* connection, ACDObjectsType type, CPropertyMap& states,
                          const std::vector<std::u16string>* exitCodes)
{
    // The array is flat, three values to a state: name, display name, id. A null exitCodes means
    // no filter, as for agent states; a list, even an empty one, admits only the states it names.
    Variant list;
    if (FAILED(connection->GetRegisteredStates2(type, &list))) return;
    if (list.Type() != (VT_ARRAY | VT_VARIANT) || !list.Array()) return;
    const std::span<const Variant> values = list.Array()->Elements();
    // The bound drops an incomplete last group: with 7 values the loop runs at 0 and 3, and at 6
    // it stops because 6 + 2 is not below 7.
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
        const Variant& name = values[i];
        const Variant& display = values[i + 1];
        const Variant& id = values[i + 2];
        const bool hasName = name.Type() == VT_BSTR && !name.Str().View().empty();
        const bool hasDisplay = display.Type() == VT_BSTR && !display.Str().View().empty();
        if (exitCodes) {
            // Built-in session states are recognised whatever their case, and are passed over even
            // if the exit-code list names them. The comparison with the list below is exact, so
            // "Sold" and "sold" are different codes.
            if (!hasName || IsCustomerSessionStateName(name.Str().View())) continue;
            bool listed = false;
            for (const std::u16string& code : *exitCodes) listed = listed || code == name.Str().View();
            if (!listed) continue;
            // A display name of exactly one space keeps a listed code out of the document.
            if (hasDisplay && display.Str().View() == u" ") continue;
        }
        if (id.Type() != VT_I4) continue;
        // The id becomes the item's name, so id 12 with display name "Busy" is stored as "12" =
        // "Busy". Without a display name the state's own name is shown, and without either an
        // empty text.
        SetString(states, DecimalText(id.I4()),
                  hasDisplay ? display.Str().View() : hasName ? name.Str().View() : std::u16string_view());
    }
}

template <class Collection, class Item>
std::int32_t CountOf(Collection* collection)
{
    std::int32_t count = 0;
    CheckComResult(collection->get_Count(&count));
    return count;
}

template <class Item, class Collection>
ComPtr<Item> ItemOf(Collection* collection, std::int32_t index)
{
    ComPtr<Item> item;
    CheckComResult(collection->get_Item(index, item.Put()));
    // Success with a null object is turned into an error here, so callers may use the result
    // unchecked. The index goes through as given; whether counting starts at 0 or 1 is for the
    // caller to know.
    if (!item) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spItem.p"));
    return item;
}

CPropertyMapPtr ReadAgent(const DocumentContext& context, IACDAgent* agent)
{
    CPropertyMapPtr entry(new CPropertyMap);
    Bstr display, login;
    ACDAgentType type = ACDAgentType_Agent;
    // These three are required: a failure throws out of ReadAgent and through
    // ReadConfigurationDocument, which does not catch it. The options further down are more
    // lenient.
    CheckComResult(agent->get_DisplayName(&display));
    CheckComResult(agent->get_LoginName(&login));
    CheckComResult(agent->get_AgentType(&type));
    SetString(*entry, u"DN", display.View());
    SetString(*entry, u"LN", login.View());
    SetInt(*entry, u"AgT", type);
    CPropertyMapPtr options(new CPropertyMap);
    for (std::u16string_view option : kAgentOptions) {
        // The extension comes from the environment and not from the agent's stored property;
        // without an environment the option is still written, as an empty text.
        if (option == Names::Extension) {
            SetString(*options, option, context.environment ? AgentExtension(*context.environment, agent) : u"");
        } else if (option == Names::AgentButtons) {
            Variant stored;
            // Clearing discards anything a failed call may have left behind, so the conversion
            // below works on an empty value.
            if (FAILED(agent->get_Property(Bstr(option), &stored))) stored.Clear();
            SetString(*options, option, StateIdListText(context.connection, RecordList::AgentButtons, stored));
        } else if (!IsAgentSecret(option) || Administrator(context)) {
            ReadOption(agent, option, *options);
        }
    }
    SetNode(*entry, u"OP", options.Get());
    return entry;
}

CPropertyMapPtr ReadQueue(const DocumentContext& context, IACDQueue* queue)
{
    CPropertyMapPtr entry(new CPropertyMap);
    Bstr display, algorithmId, algorithmData;
    std::int32_t status = 0, limit = 0;
    VARIANT_BOOL personal = VARIANT_FALSE;
    ACDQueueType type = ACDQueueType_Inbound;
    CheckComResult(queue->get_DisplayName(&display));
    CheckComResult(queue->get_AgentAvailableStatus(&status));
    CheckComResult(queue->get_DistributionLimit(&limit));
    ComPtr<IACDAlgorithm> algorithm;
    CheckComResult(queue->get_Algorithm(algorithm.Put()));
    // A queue may have no algorithm; its "AgID" is then an empty text and the read goes on.
    if (algorithm) CheckComResult(algorithm->get_AlgorithmID(&algorithmId));
    CheckComResult(queue->get_AlgorithmData(&algorithmData));
    CheckComResult(queue->get_Personal(&personal));
    CheckComResult(queue->get_QueueType(&type));
    SetString(*entry, u"DN", display.View());
    SetInt(*entry, u"AAS", status);
    SetInt(*entry, u"QDL", limit);
    SetString(*entry, u"AgID", algorithmId.View());
    SetString(*entry, u"AgDt", algorithmData.View());
    // VARIANT_TRUE is -1, so the flag is turned into 1 or 0 before it is written.
    SetInt(*entry, u"PSN", personal != VARIANT_FALSE ? 1 : 0);
    SetInt(*entry, u"QT", type);

    ComPtr<IACDAgentCollection> agents;
    CheckComResult(queue->get_Agents(agents.Put()));
    if (!agents) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spAgents.p"));
    CPropertyMapPtr members(new CPropertyMap);
    bool service = false;
    const std::int32_t count = CountOf<IACDAgentCollection, IACDAgent>(agents.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDAgent> agent = ItemOf<IACDAgent>(agents.Get(), i);
        Bstr id;
        ACDAgentType agentType = ACDAgentType_Agent;
        CheckComResult(agent->get_AgentID(&id));
        CheckComResult(agent->get_AgentType(&agentType));
        // Each member's id serves as both name and value. Service agents are listed here too,
        // although the "A" section leaves them out, so an id in "AID" need not have an entry
        // there.
        SetString(*members, id.View(), id.View());
        // One service agent among the members is enough to set "QfS" for the queue.
        service = service || agentType == ACDAgentType_Service;
    }
    SetNode(*entry, u"AID", members.Get());
    SetInt(*entry, u"QfS", service ? 1 : 0);

    CPropertyMapPtr options(new CPropertyMap);
    for (std::u16string_view option : kQueueOptions) {
        if (option == Names::QueueExitCodes) {
            Variant stored;
            if (FAILED(queue->get_Property(Bstr(option), &stored))) stored.Clear();
            SetString(*options, option, StateIdListText(context.connection, RecordList::ExitCodes, stored));
        } else {
            ReadOption(queue, option, *options);
        }
    }
    SetNode(*entry, u"OP", options.Get());
    return entry;
}

} // namespace

Bstr ReadConfigurationDocument(const DocumentContext& context)
{
    IACDConnection* connection = context.connection;
    CPropertyMapPtr document(new CPropertyMap);

    CPropertyMapPtr options(new CPropertyMap);
    for (std::u16string_view option : kConnectionOptions) {
        if (option == Names::AgentButtons || option == Names::SupervisorStatuses) {
            Variant stored;
            if (FAILED(connection->get_Property(Bstr(option), &stored))) stored.Clear();
            const RecordList kind = option == Names::AgentButtons ? RecordList::AgentButtons : RecordList::SupervisorStatuses;
            SetString(*options, option, StateIdListText(connection, kind, stored));
        } else if (!IsConnectionSecret(option) || Administrator(context)) {
            ReadOption(connection, option, *options);
        }
    }
    SetNode(*document, u"OP", options.Get());

    SetInt(*document, u"RM", static_cast<std::int32_t>(context.roles));
    // Reading is not free of effects: these four calls register the states with the connection.
    // They come before the registered states are listed below, so that "ARS" is read with them
    // already in place.
    const std::int32_t logoff = RegisterAgentState(connection, u"Logoff");
    LogoffStateId().store(logoff);
    SetInt(*document, u"LID", logoff);
    SetInt(*document, u"NRID", RegisterAgentState(connection, u"Not Ready"));
    SetInt(*document, u"RSTID", RegisterAgentState(connection, u"Rest"));
    SetInt(*document, u"RID", RegisterAgentState(connection, u"Ready"));

    ComPtr<IACDQueueCollection> queues;
    ComPtr<IACDAgentCollection> agents;
    ComPtr<IACDWorkstationCollection> workstations;
    ComPtr<IACDAlgorithms> algorithms;
    CheckComResult(context.supervisor->get_Queues(queues.Put()));
    CheckComResult(context.supervisor->get_Agents(agents.Put()));
    CheckComResult(context.supervisor->get_Workstations(workstations.Put()));
    CheckComResult(context.supervisor->get_Algorithms(algorithms.Put()));
    // All four collections are needed, so a null one ends the read before any of them is walked.
    if (!queues || !agents || !workstations || !algorithms) ThrowComError(E_INVALIDARG);

    CPropertyMapPtr queueMap(new CPropertyMap);
    std::int32_t count = CountOf<IACDQueueCollection, IACDQueue>(queues.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDQueue> queue = ItemOf<IACDQueue>(queues.Get(), i);
        Bstr id;
        CheckComResult(queue->get_QueueID(&id));
        CPropertyMapPtr entry = ReadQueue(context, queue.Get());
        SetNode(*queueMap, id.View(), entry.Get());
    }
    SetNode(*document, u"Q", queueMap.Get());

    CPropertyMapPtr agentMap(new CPropertyMap);
    count = CountOf<IACDAgentCollection, IACDAgent>(agents.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDAgent> agent = ItemOf<IACDAgent>(agents.Get(), i);
        ACDAgentType type = ACDAgentType_Agent;
        CheckComResult(agent->get_AgentType(&type));
        // Skipped before the id and the options are read, so a service agent costs one call and
        // cannot fail the document through its other properties.
        if (type == ACDAgentType_Service) continue;
        Bstr id;
        CheckComResult(agent->get_AgentID(&id));
        CPropertyMapPtr entry = ReadAgent(context, agent.Get());
        SetNode(*agentMap, id.View(), entry.Get());
    }
    SetNode(*document, u"A", agentMap.Get());

    CPropertyMapPtr algorithmMap(new CPropertyMap);
    count = CountOf<IACDAlgorithms, IACDAlgorithm>(algorithms.Get());
    // Unlike the queue and agent collections, the algorithms' collection counts from 1.
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IACDAlgorithm> algorithm = ItemOf<IACDAlgorithm>(algorithms.Get(), i);
        Bstr id, display;
        CheckComResult(algorithm->get_AlgorithmID(&id));
        CheckComResult(algorithm->get_DisplayName(&display));
        CPropertyMapPtr entry(new CPropertyMap);
        SetString(*entry, u"DN", display.View());
        SetNode(*algorithmMap, id.View(), entry.Get());
    }
    SetNode(*document, u"P", algorithmMap.Get());

    CPropertyMapPtr states(new CPropertyMap);
    CPropertyMapPtr agentStates(new CPropertyMap);
    CPropertyMapPtr exitCodeStates(new CPropertyMap);
    ReadRegisteredStates(connection, ACDObjectsType_Agent, *agentStates, nullptr);
    std::vector<std::u16string> exitCodes;
    // On failure the vector stays empty but is still passed by address, which keeps the filter on.
    // Passing null instead would list every customer-session state.
    try {
        exitCodes = SplitExitCodes(StringProperty(connection, Names::KelvoExitCodes));
    } catch (const ComError&) {
        // No list: no state is an exit code.
    }
    ReadRegisteredStates(connection, ACDObjectsType_CustomerSession, *exitCodeStates, &exitCodes);
    SetNode(*states, u"ARS", agentStates.Get());
    SetNode(*states, u"CSRS", exitCodeStates.Get());
    SetNode(*document, u"RS", states.Get());

    std::u16string text = u"<Configuration>";
    document->SaveXml(text);
    text += u"</Configuration>";
    return Bstr(text);
}

namespace {

// The exit-code list as the connection holds it; false when the value is not text.
bool ReadExitCodeList(IACDConnection* connection, std::u16string& list)
{
    bool isText = false;
    list = StringProperty(connection, Names::KelvoExitCodes, &isText);
    return isText;
}

void WriteExitCodeList(IACDConnection* connection, const std::vector<std::u16string>& names)
{
    std::u16string list;
    // Every name gets a separator after it, the last one included: "A" and "B" become "A~;~B~;~".
    // AddExitCodes relies on this, since it appends a new name straight to the end of the stored
    // text.
    for (const std::u16string& name : names) {
        list += name;
        list += kExitCodeSeparator;
    }
    Variant value{Bstr(list)};
    CheckComResult(connection->put_Property(Bstr(Names::KelvoExitCodes), &value));
}

// "QueueExitCodes" and "DeleteExitCodes" of the connection are left as a list without
// records once applied: the codes themselves live in "KelvoExitCodes".
void SetEmptyExitCodeOption(IACDConnection* connection, std::u16string_view option, std::u16string_view text)
{
    // An empty text clears the option to an empty variant; any other text leaves a list with no
    // records in it.
    Variant value;
    if (!text.empty()) value = Variant(Bstr(WriteRecordList(RecordList::ExitCodes, {})));
    CheckComResult(connection->put_Property(Bstr(option), &value));
}

void AddExitCodes(IACDConnection* connection, std::u16string_view text)
{
    if (!text.empty()) {
        CPropertyMapPtr codes(new CPropertyMap);
        codes->LoadXml(text);
        // An item's name is the code's name and its text the display name. The stored list is read
        // again for each code because the round before may have extended it: adding "B" to "A~;~"
        // writes "A~;~B~;~". Items that are not strings are passed over.
        for (std::size_t i = 0; i < codes->GetCount(); ++i) {
            const CPropertyMapItem& code = codes->GetAt(static_cast<std::ptrdiff_t>(i));
            if (code.Type() != TVMF_VT_STRING) continue;
            std::int32_t id = 0;
            // Registered before it is listed, so a code whose registration fails never enters the
            // list. The error also ends the loop; codes added in earlier rounds stay.
            CheckComResult(connection->RegisterCustomState(Bstr(code.Name()), ACDObjectsType_CustomerSession,
                                                           code.GetBstr(), &id));
            std::u16string list;
            if (!ReadExitCodeList(connection, list)) continue;
            list += code.Name();
            list += kExitCodeSeparator;
            Variant value{Bstr(list)};
            CheckComResult(connection->put_Property(Bstr(Names::KelvoExitCodes), &value));
        }
    }
    SetEmptyExitCodeOption(connection, Names::QueueExitCodes, text);
}

void DeleteExitCodes(IACDConnection* connection, std::u16string_view text)
{
    if (!text.empty()) {
        CPropertyMapPtr ids(new CPropertyMap);
        ids->LoadXml(text);
        for (std::size_t i = 0; i < ids->GetCount(); ++i) {
            const CPropertyMapItem& item = ids->GetAt(static_cast<std::ptrdiff_t>(i));
            // Codes to delete come as state ids, unlike the names used for adding, and an item of
            // another type ends the whole deletion instead of being skipped.
            if (item.Type() != TVMF_VT_INT)
                ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - TVMF_VT_INT == pItem->Type()"));
            Bstr name, display;
            // The list holds names, so the id must be translated first. Only the list is changed
            // here: the state stays registered, and dropping its name is what keeps it out of
            // "CSRS" on the next read.
            CheckComResult(connection->GetStateName(item.GetScalar(), ACDObjectsType_CustomerSession, &name));
            CheckComResult(connection->GetStateDisplayName(item.GetScalar(), ACDObjectsType_CustomerSession, &display));
            std::u16string list;
            if (!ReadExitCodeList(connection, list)) continue;
            std::vector<std::u16string> names = SplitExitCodes(list);
            for (auto it = names.begin(); it != names.end(); ++it)
                if (*it == name.View()) {
                    names.erase(it);
                    break;
                }
            WriteExitCodeList(connection, names);
        }
    }
    SetEmptyExitCodeOption(connection, Names::DeleteExitCodes, text);
}

void ApplyConnectionOptions(const DocumentContext& context, CPropertyMap& options)
{
    IACDConnection* connection = context.connection;
    for (std::size_t i = 0; i < options.GetCount(); ++i) {
        const CPropertyMapItem& item = options.GetAt(static_cast<std::ptrdiff_t>(i));
        const std::u16string_view name = item.Name();
        Variant value;
        item.ToVariant(value);
        // Not applied for anyone else, as if the setting had failed.
        if (IsConnectionSecret(name) && !Administrator(context)) continue;
        (void)connection->put_Property(Bstr(name), &value);
        const bool buttons = name == Names::AgentButtons, statuses = name == Names::SupervisorStatuses;
        const bool addCodes = name == Names::QueueExitCodes, deleteCodes = name == Names::DeleteExitCodes;
        if (!buttons && !statuses && !addCodes && !deleteCodes) continue;
        const std::u16string text(item.GetText());
        try {
            if (buttons || statuses) {
                Variant stored = StoredStateList(connection, buttons ? RecordList::AgentButtons : RecordList::SupervisorStatuses, text);
                CheckComResult(connection->put_Property(Bstr(name), &stored));
            } else if (addCodes) {
                AddExitCodes(connection, text);
            } else {
                DeleteExitCodes(connection, text);
            }
        } catch (const ComError&) {
            // The option stays as the first step set it; the next one follows.
        }
    }
}

ComPtr<IACDQueue> QueueById(const DocumentContext& context, std::u16string_view id)
{
    ComPtr<IACDQueue> queue;
    CheckComResult(context.connection->GetQueueByID(Bstr(id), queue.Put()));
    if (!queue) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spQueue.p"));
    return queue;
}

ComPtr<IACDAgent> AgentByLogin(const DocumentContext& context, std::u16string_view login)
{
    ComPtr<IACDAgent> agent;
    CheckComResult(context.connection->GetAgentByLoginName(Bstr(login), agent.Put()));
    if (!agent) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spAgent.p"));
    return agent;
}

void RecordFailure(CPropertyMap& result, std::u16string_view name, HRESULT hr)
{
    // A failure is stored as a signed number, so E_FAIL, 0x80004005, appears as -2147467259.
    SetInt(result, name, hr);
}

// A required String item of a new queue or agent.
Bstr RequiredName(CPropertyMap& entry)
{
    CPropertyMapItem& name = entry.GetItem(u"DN");
    if (name.Type() != TVMF_VT_STRING)
        ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - TVMF_VT_STRING == pName->Type()"));
    return name.GetBstr();
}

template <class F>
void ForEachName(CPropertyMap& entry, CPropertyMap& result, F&& f)
{
    for (std::size_t i = 0; i < entry.GetCount(); ++i) {
        // Only the names in the entry matter here, not their values. A COM error is noted under
        // the name and the loop goes on, so one unknown login does not keep the others from being
        // handled.
        const std::u16string name(entry.GetAt(static_cast<std::ptrdiff_t>(i)).Name());
        try {
            f(name);
        } catch (const ComError& e) {
            RecordFailure(result, name, e.Error());
        }
    }
}

// Carries out one entry of one section. Errors for single fields or logins are gathered in result,
// while a thrown error means the entry as a whole failed. Nothing is rolled back: steps completed
// before a failure stay done.
void ApplyEntry(const DocumentContext& context, std::u16string_view section, std::u16string_view key, CPropertyMap& entry,
                CPropertyMap& result)
{
    const CallerRights rights{Administrator(context)};
    if (section == u"DQA") {
        ComPtr<IACDQueue> queue = QueueById(context, key);
        VARIANT_BOOL personal = VARIANT_FALSE;
        CheckComResult(queue->get_Personal(&personal));
        // Members of a personal queue are left as they are, and the caller gets no failure for it.
        if (personal != VARIANT_FALSE) return;
        ForEachName(entry, result, [&](const std::u16string& login) {
            ComPtr<IACDAgent> agent = AgentByLogin(context, login);
            CheckComResult(context.administrator->RemoveAgent(queue.Get(), agent.Get()));
        });
    } else if (section == u"DQ") {
        ComPtr<IACDQueue> queue = QueueById(context, key);
        CheckComResult(context.administrator->DeleteQueue(queue.Get()));
    } else if (section == u"DA") {
        ComPtr<IACDAgent> agent = AgentByLogin(context, key);
        CheckComResult(context.administrator->DeleteAgent(agent.Get()));
    } else if (section == u"NQ") {
        // Checked before anything is created, so an entry without a proper name leaves no queue
        // behind.
        const Bstr name = RequiredName(entry);
        ComPtr<IACDQueue> queue;
        // The name comes first and the key second here; CreateAgent below takes its key first.
        // Both are strings, so the compiler would not notice a swap.
        CheckComResult(context.administrator->CreateQueue(name, Bstr(key), queue.Put()));
        if (!queue) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spQueue"));
        CPropertyMapItem& status = entry.GetItem(u"AAS");
        if (status.Type() != TVMF_VT_INT)
            ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - TVMF_VT_INT == pStatus->Type()"));
        CheckComResult(queue->put_AgentAvailableStatus(status.GetScalar()));
        // The name and status are set; the rest is applied as for an existing queue.
        CPropertyMapPtr rest(new CPropertyMap);
        for (std::u16string_view field : {u"QDL", u"AgID", u"AgDt", u"OP"})
            if (CPropertyMapItem* item = entry.FindItem(field)) rest->SetItem(field, *item);
        ApplyQueueFields(context.connection, queue.Get(), *rest, result);
    } else if (section == u"NA") {
        const Bstr name = RequiredName(entry);
        ComPtr<IACDAgent> agent;
        CheckComResult(context.administrator->CreateAgent(Bstr(key), name, agent.Put()));
        if (!agent) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spAgent"));
        // Of a new agent's entry only the name and this node are used. Without the node the agent
        // is created with no options applied.
        if (CPropertyMapItem* options = entry.FindItem(u"OP"); options && options->Type() == TVMF_VT_NODE)
            ApplyAgentOptions(context.connection, agent.Get(), *options->GetNode(), result, rights);
    } else if (section == u"NQA") {
        ComPtr<IACDQueue> queue = QueueById(context, key);
        ForEachName(entry, result, [&](const std::u16string& login) {
            ComPtr<IACDAgent> agent;
            CheckComResult(context.administrator->AddAgent(queue.Get(), Bstr(login), agent.Put()));
        });
    } else if (section == u"A") {
        ComPtr<IACDAgent> agent = AgentByLogin(context, key);
        ApplyAgentFields(context.connection, agent.Get(), entry, result, rights);
    } else if (section == u"Q") {
        ComPtr<IACDQueue> queue = QueueById(context, key);
        ApplyQueueFields(context.connection, queue.Get(), entry, result);
    }
}

} // namespace

Bstr ApplyChangeDocument(const DocumentContext& context, std::u16string_view changes)
{
    CXmlReader reader(changes);
    CXmlAttributes root;
    reader.ReadStartTag(root, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"Changes");
    // An empty root means nothing to change, and the answer is the same empty string as when no
    // failure was recorded.
    if (!root.HasContent()) return Bstr();
    CPropertyMapPtr map(new CPropertyMap);
    ReadPropertyMap(reader, *map);

    if (CPropertyMapItem* options = map->FindItem(u"OP"); options && options->Type() == TVMF_VT_NODE) {
        // Holds the node while its item is removed from the map. The removal also keeps the
        // connection's options out of the answer, which is built from what the map still contains.
        CPropertyMapPtr held(options->GetNode());
        map->RemoveItem(u"OP");
        ApplyConnectionOptions(context, *held);
    }
    // The order matters. Removals come first, so a key freed by "DQ" or "DA" can be created again
    // in the same document. "NQA" follows "NQ" and "NA" because it may join a queue and an agent
    // that were only just created, and field changes come last.
    for (std::u16string_view section : {u"DQA", u"DQ", u"DA", u"NQ", u"NA", u"NQA", u"A", u"Q"}) {
        CPropertyMapItem* found = map->FindItem(section);
        if (!found || found->Type() != TVMF_VT_NODE) continue;
        CPropertyMapPtr entries(found->GetNode());
        CPropertyMapPtr failures(new CPropertyMap);
        for (std::size_t i = 0; i < entries->GetCount(); ++i) {
            CPropertyMapItem& entry = entries->GetAt(static_cast<std::ptrdiff_t>(i));
            if (entry.Type() != TVMF_VT_NODE) continue;
            const std::u16string key(entry.Name());
            CPropertyMapPtr fields(new CPropertyMap);
            try {
                ApplyEntry(context, section, key, *entry.GetNode(), *fields);
            } catch (const ComError& e) {
                // The error code stands for the whole entry, and any field failures gathered
                // before the throw are dropped with the fields map.
                RecordFailure(*failures, key, e.Error());
                continue;
            }
            // A reader of the answer tells two cases apart by type: a number under the key means
            // the entry failed, a node means it was carried out except for the names inside.
            // Removing "a1" and "a2" from queue "5" when only "a2" fails gives "DQA", "5", "a2"
            // and its code.
            if (fields->GetCount()) SetNode(*failures, key, fields.Get());
        }
        if (failures->GetCount())
            SetNode(*map, section, failures.Get());
        else
            map->RemoveItem(section);
    }
    Bstr errors;
    // A map left empty gives an empty string rather than an empty "Errors" element, so callers can
    // test the length alone.
    if (map->GetCount()) {
        std::u16string text = u"<Errors>";
        map->SaveXml(text);
        text += u"</Errors>";
        errors = Bstr(text);
    }
    reader.ReadEndTag(root);
    return errors;
}

} // namespace KELvo::Acd::Portal
