/*
 * Turns the distributor's loosely typed answers into the records, tables and texts the desktops
 * work with. Each reader calls the distributor anew and keeps nothing between calls. Property
 * values arrive as Variants and are narrowed to a string or a number, and listed names get their
 * ids by being registered on the given connection. Where a value is required, a failed call
 * raises; where it is optional, a default takes its place. The exit codes join two sources: what a
 * queue carries and what the connection lists.
 */
#include "Components/Acd/AgentDesk/SupervisionSettings.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// Callers rely on this not returning: they go on to use the array, the pointer or the session they
// have just tested. The check is plain text and ends up in the error's description.
[[noreturn]] void AssertionFailed(const char* check)
{
    ThrowComErrorDescription(E_FAIL, std::string("Assertion failed - ") + check);
}

// The value as a string; nothing when it does not convert or is empty.
std::u16string NonEmptyString(const Variant& value)
{
    Variant text;
    // A failed conversion and an empty string give the same empty result, so callers need only
    // test empty().
    if (FAILED(ChangeType(text, value, VT_BSTR))) return {};
    return std::u16string(text.Str().View());
}

// Registration doubles as the lookup: a name registered before gives the id it already has, so the
// readers below may do this on each call.
std::int32_t RegisterAgentState(IACDConnection* connection, std::u16string_view name)
{
    std::int32_t id = 0;
    CheckComResult(connection->RegisterCustomState(Bstr(name), ACDObjectsType_Agent, Bstr(), &id));
    return id;
}

} // namespace

StatusTable ReadRegisteredStatuses(IACDConnection* connection)
{
    Variant states;
    CheckComResult(connection->GetRegisteredStates2(ACDObjectsType_Agent, &states));
    if (states.Type() != (VT_ARRAY | VT_VARIANT) || !states.Array())
        AssertionFailed("vtStatusesSA.vt == (VT_ARRAY|VT_VARIANT)");
    StatusTable table;
    // Points to the record of the triple being read. It is set at indexes 0, 3, 6 and so on and
    // used only up to the next insertion, so a growing table cannot leave it dangling.
    StatusRecord* current = nullptr;
    const auto items = states.Array()->Elements();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Variant& item = items[i];
        // The place in the triple decides the meaning. For {"Lunch", "", 7}, index 0 makes the
        // record "Lunch", index 1 finds no display name and takes "Lunch" again, and index 2 sets
        // the id to 7. A name that comes twice lands in the same record, and the later triple
        // overwrites it.
        switch (i % 3) {
        case 0: {
            if (item.Type() != VT_BSTR || item.Str().View().empty()) AssertionFailed("sa[i].vt == VT_BSTR && sa[i].bstrVal");
            const std::u16string name(item.Str().View());
            current = &table[name];
            current->name = name;
            break;
        }
        case 1:
            if (item.Type() != VT_BSTR) AssertionFailed("sa[i].vt == VT_BSTR");
            current->displayName = item.Str().View().empty() ? current->name : std::u16string(item.Str().View());
            break;
        default:
            if (item.Type() != VT_I4) AssertionFailed("sa[i].vt == VT_I4");
            current->id = item.I4();
            break;
        }
    }
    return table;
}

std::vector<std::int32_t> ReadSupervisorStatuses(IACDConnection* connection)
{
    Variant value;
    CheckComResult(connection->get_Property(Bstr(u"supervisor_statuses"), &value));
    const std::u16string text = NonEmptyString(value);
    std::vector<std::int32_t> ids;
    // ReadStatuses is not given an empty text; a missing setting simply means no such statuses.
    if (text.empty()) return ids;
    // Only the names count: the ids are the distributor's.
    for (const auto& [name, status] : ReadStatuses(text)) ids.push_back(RegisterAgentState(connection, name));
    return ids;
}

std::u16string AllowedStatusesText(IACDAgent* agent, IACDConnection* connection)
{
    Variant value;
    CheckComResult(agent->get_Property(Bstr(u"agent_buttons"), &value));
    std::u16string text = NonEmptyString(value);
    // The agent's own buttons replace those of the connection as a whole; the two lists are not
    // merged.
    if (text.empty()) {
        CheckComResult(connection->get_Property(Bstr(u"agent_buttons"), &value));
        text = NonEmptyString(value);
    }
    std::vector<std::u16string> names;
    if (text.empty())
        names = {u"Ready", u"Not Ready"};
    else
        names = ReadAgentButtons(text);
    // unique drops only neighbours that are equal, so the sort has to come first: {"Ready",
    // "Lunch", "Ready"} becomes {"Lunch", "Ready", "Ready"} and then {"Lunch", "Ready"}.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<StatusRecord> records;
    for (const std::u16string& name : names) {
        StatusRecord r;
        r.name = name;
        r.id = RegisterAgentState(connection, name);
        Bstr display;
        // The display name is asked for by id, so the name must have been registered first.
        CheckComResult(connection->GetStateDisplayName(r.id, ACDObjectsType_Agent, &display));
        r.displayName = std::u16string(display.View());
        records.push_back(std::move(r));
    }
    return WriteStatuses(records);
}

bool LostConnectionState(IACDConnection* connection, std::int32_t& state)
{
    Variant value;
    if (SUCCEEDED(connection->get_Property(Bstr(u"AgentLostConnectionStatus"), &value)) && value.Type() == VT_BSTR) {
        std::int32_t id = 0;
        // A configured name that cannot be registered ends in false with state unchanged. The
        // fallback below serves only a property that cannot be read or is not a string.
        if (FAILED(connection->RegisterCustomState(value.Str(), ACDObjectsType_Agent, Bstr(), &id))) return false;
        state = id;
        return true;
    }
    state = StateDisplayNames().Agent(u"Connection Lost");
    return true;
}

QueueRecord ReadQueueRecord(IACDQueue* queue)
{
    QueueRecord r;
    Bstr text;
    CheckComResult(queue->get_QueueID(&text));
    r.id = std::u16string(text.View());
    CheckComResult(queue->get_DisplayName(&text));
    r.displayName = std::u16string(text.View());
    VARIANT_BOOL personal = VARIANT_FALSE;
    CheckComResult(queue->get_Personal(&personal));
    // Only a personal queue gets an owner: the login name of its first agent. A personal queue
    // that yields no agent raises, even when the call itself succeeded.
    if (personal) {
        ComPtr<IACDAgentCollection> agents;
        CheckComResult(queue->get_Agents(agents.Put()));
        ComPtr<IACDAgent> first;
        CheckComResult(agents->get_Item(0, first.Put()));
        if (!first) ThrowComError(E_FAIL);
        CheckComResult(first->get_LoginName(&text));
        r.owner = std::u16string(text.View());
    }
    VARIANT_BOOL enabled = VARIANT_FALSE;
    CheckComResult(queue->get_Enabled(&enabled));
    r.enabled = enabled != VARIANT_FALSE;
    CheckComResult(queue->get_AgentAvailableStatus(&r.availableStatus));
    Variant value, converted;
    CheckComResult(queue->get_Property(Bstr(u"SolutionURL"), &value));
    // The read itself must succeed, but a value that does not convert leaves the field as the
    // record was created. The time limit below follows the same rule.
    if (SUCCEEDED(ChangeType(converted, value, VT_BSTR))) r.url = std::u16string(converted.Str().View());
    CheckComResult(queue->get_Property(Bstr(u"SuggestedTimeLimit"), &value));
    if (SUCCEEDED(ChangeType(converted, value, VT_I4))) r.timeLimit = converted.I4();
    return r;
}

bool IsListedExitCode(IACDConnection* connection, std::u16string_view id)
{
    Variant value;
    if (FAILED(connection->get_Property(Bstr(u"KelvoExitCodes"), &value)) || value.Type() != VT_BSTR) return false;
    std::u16string_view rest = value.Str().View();
    constexpr std::u16string_view kSeparator = u"~;~";
    while (!rest.empty()) {
        const std::size_t at = rest.find(kSeparator);
        // An id counts only with a separator behind it, and an empty entry ends the search. In
        // "A~;~B" only A is found; in "A~;~~;~B~;~" the walk stops after A.
        if (at == std::u16string_view::npos || at == 0) return false;
        if (rest.substr(0, at) == id) return true;
        rest.remove_prefix(at + kSeparator.size());
    }
    return false;
}

ExitCodeTable ReadExitCodes(IACDConnection* connection)
{
    if (!connection) AssertionFailed("m_pACDConnection");
    ComPtr<IACDSupervisorSession> session;
    CheckComResult(connection->OpenSupervisorSession(session.Put()));
    if (!session) AssertionFailed("pSession");
    ExitCodeTable table;
    ComPtr<IACDQueueCollection> queues;
    CheckComResult(session->get_Queues(queues.Put()));
    std::int32_t count = 0;
    CheckComResult(queues->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDQueue> queue;
        CheckComResult(queues->get_Item(i, queue.Put()));
        Variant value;
        CheckComResult(queue->get_Property(Bstr(u"QueueExitCodes"), &value));
        Bstr queueId;
        CheckComResult(queue->get_QueueID(&queueId));
        const std::u16string text = NonEmptyString(value);
        // A queue without codes of its own adds nothing, and the loop goes on with the next one.
        if (text.empty()) continue;
        // A queue's code enters the table only when the connection lists it too. The queue's id is
        // both the key and a field of the record.
        for (const auto& [code, record] : ReadQueueExitCodes(text))
            if (IsListedExitCode(connection, code))
                table.emplace(std::u16string(queueId.View()),
                              ExitCodeRecord{record.id, record.code, record.displayName, std::u16string(queueId.View())});
    }
    return table;
}

bool IsCallCenterAgent(std::u16string_view loginName)
{
    return !loginName.empty() && !IsOutboundIvrServiceAgent(loginName);
}

} // namespace KELvo::Acd::Desk
