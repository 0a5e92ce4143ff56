/*
 * Holds the property pages' working copies of an agent, a queue and the general settings.
 * Load(part) copies one page's fields out of the model, Save writes them back and calls
 * SaveChanges. The flags byte links the two: a loaded bit keeps a later Load from overwriting
 * edits and tells Save which optional parts hold real data, and kChanged makes Save do anything at
 * all. Part 0 fields are written without such a check, so part 0 has to be loaded before a changed
 * object is saved.
 */
#include "Components/Mmc/QueueConsole/PageData.h"

#include "Components/Common/Module/ComErrors.h"

#include <set>
#include <string>

namespace KELvo::QueueConsole {

namespace {

// Links the model holds but the page dropped are removed, links only the page holds added.
template <class Remove, class Add>
void ApplyMembership(const std::vector<std::u16string>& inModel, const std::vector<std::u16string>& onPage,
                     Remove&& remove, Add&& add)
{
    // Both lists are copied into sets before the first callback, so changes to the model cannot
    // disturb the loops, and duplicate ids count once. With A, B in the model and B, C on the
    // page, A is removed, C is added and B is not touched.
    const std::set<std::u16string> model(inModel.begin(), inModel.end());
    const std::set<std::u16string> page(onPage.begin(), onPage.end());
    for (const std::u16string& id : model)
        if (page.count(id) == 0)
            remove(id);
    for (const std::u16string& id : page)
        if (model.count(id) == 0)
            add(id);
}

CPropertyMapPtr StatusMap(const std::vector<std::int32_t>& ids)
{
    CPropertyMapPtr map(new CPropertyMap);
    WriteStatusIds(ids, *map);
    return map;
}

} // namespace

// Reads leading digits and stops at the first other character: "12a3" gives 12, while "", "-5" and
// " 7" give 0. The sum is unsigned, so too many digits wrap modulo 2^32 instead of being
// undefined: "4294967297" gives 1.
std::int32_t ReadUnsigned(std::u16string_view text)
{
    std::uint32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    return static_cast<std::int32_t>(value);
}

std::u16string DecimalText(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Cleans the text of a number field. The caret ends up where the last removed character stood:
// "1a2b3" becomes "123" with the caret at 2. The caret matters only when removed is true.
DigitsOnly KeepDigits(std::u16string_view text)
{
    DigitsOnly out;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') {
            out.text.push_back(c);
        } else {
            out.removed = true;
            out.caret = out.text.size();
        }
    }
    // Text made up only of other characters becomes "1", but an empty field stays empty because
    // nothing was removed from it.
    if (out.removed && out.text.empty()) {
        out.text = u"1";
        out.caret = 1;
    }
    return out;
}

std::vector<std::int32_t> StatusIds(CPropertyMap& map)
{
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < map.GetCount(); ++i) {
        const CPropertyMapItem& item = map.GetAt(static_cast<std::ptrdiff_t>(i));
        // An entry that is not an integer raises an error, so no partial list is returned.
        if (item.Type() != TVMF_VT_INT)
            ThrowComErrorDescription(Platform::E_FAIL, Platform::Bstr(u"CPropertyMapItem: type mismatch"));
        ids.push_back(item.GetScalar());
    }
    return ids;
}

void WriteStatusIds(const std::vector<std::int32_t>& ids, CPropertyMap& map)
{
    map.Clear();
    for (std::int32_t id : ids) {
        CPropertyMapItem item;
        item.SetInt(id);
        // The key is the id in decimal, so 7 is stored under "7" and equal ids share one key.
        map.SetItem(DecimalText(id), item);
    }
}

void CAgentPageData::Load(int part)
{
    model.EnsureRead();
    CObjAgent* agent = model.FindAgent(identifier);
    if (!agent)
        return;
    // Parts 0 and 1 both need the queue list. Once part 1 is loaded the list may hold the page's
    // edits, so it is no longer read from the model.
    if ((part == 0 || part == 1) && !(flags & kSecondPartLoaded))
        queueIds = model.QueuesOfAgent(identifier);
    // This part has no loaded bit and is read again on every call, replacing whatever the fields
    // held.
    if (part == 0) {
        displayName = agent->displayName;
        extension = agent->GetString(u"Extension");
        pin = agent->GetString(u"PIN");
        hireDate = agent->GetDate(u"WorkStarted");
        type = agent->agentType;
        incomingNumber = agent->GetString(u"AgentIncomingScenario");
        outgoingNumber = agent->GetString(u"AgentOutgoingScenario");
        noAnswerTimeout = agent->GetInt(u"AgentNoAnswerTimeout");
        adjustWrapup = agent->GetInt(u"ShouldAdjustWrapupTime") != 0;
        wrapupPercent = agent->GetInt(u"WrapupTimeAdjustmentPercent");
    } else if (part == 1) {
        flags |= kSecondPartLoaded;
    } else if (part == 2 && !(flags & kThirdPartLoaded)) {
        CPropertyMapPtr buttons = agent->GetNode(u"agent_buttons");
        // An agent without statuses of his own uses the configuration's.
        if (buttons->GetCount() == 0)
            buttons = model.GetNode(u"agent_buttons");
        statusIds = StatusIds(*buttons);
        flags |= kThirdPartLoaded;
    }
}

bool CAgentPageData::Save()
{
    if (!(flags & kChanged))
        return true;
    model.EnsureRead();
    // The agent is looked up anew because it may have left the model since Load. The save then
    // fails and kChanged stays set.
    CObjAgent* agent = model.FindAgent(identifier);
    if (!agent)
        return false;
    agent->displayName = displayName;
    agent->agentType = type;
    agent->SetString(u"Extension", extension);
    agent->SetString(u"PIN", pin);
    agent->SetString(u"AgentIncomingScenario", incomingNumber);
    agent->SetString(u"AgentOutgoingScenario", outgoingNumber);
    // Whole days are shown; a stored day that did not change keeps its time of day.
    if (agent->GetDate(u"WorkStarted") != hireDate)
        agent->SetDate(u"WorkStarted", hireDate);
    agent->SetInt(u"AgentNoAnswerTimeout", noAnswerTimeout);
    agent->SetInt(u"ShouldAdjustWrapupTime", adjustWrapup ? 1 : 0);
    agent->SetInt(u"WrapupTimeAdjustmentPercent", wrapupPercent);
    // The model's present links are compared, not those seen at Load, so only real differences are
    // applied.
    ApplyMembership(
        model.QueuesOfAgent(identifier), queueIds,
        [this](const std::u16string& queue) { model.RemoveMembership(queue, identifier); },
        [this](const std::u16string& queue) { model.AddMembership(queue, identifier); });
    // Without this check a page that was never opened would replace the stored statuses with an
    // empty list.
    if (flags & kThirdPartLoaded)
        agent->SetNode(u"agent_buttons", *StatusMap(statusIds));
    if (!model.SaveChanges(nullptr, true))
        return false;
    // Cleared only after success, so a failed save can be repeated. The cast is there because ~
    // promotes the value to int.
    flags &= static_cast<std::uint8_t>(~kChanged);
    return true;
}

void CQueuePageData::Load(int part)
{
    model.EnsureRead();
    CObjQueue* queue = model.FindQueue(queueId);
    if (!queue)
        return;
    // Whichever of the two parts loads first reads the agents; either bit then protects the list,
    // so opening General after the agents page keeps the choices made there.
    if ((part == 0 || part == 1) && !(flags & (kGeneralLoaded | kSecondPartLoaded)))
        agentIds = model.AgentsOfQueue(queueId);
    if (part == 0 && !(flags & kGeneralLoaded)) {
        displayName = queue->displayName;
        algorithmId = queue->algorithmId;
        algorithmSettings = queue->algorithmData;
        processingState = queue->status;
        agentLimit = queue->agentLimit;
        queueType = queue->queueType;
        noAnswerTimeout = queue->GetInt(u"AgentNoAnswerTimeout");
        changeStateOnTimeout = queue->GetInt(u"ChangeNoAnswerStatus") != 0;
        wrapupTime = queue->GetInt(u"AgentWrapupTime");
        wrapupEnabled = queue->GetInt(u"EnableAgentWrapupStatus") != 0;
        suggestedTimeLimit = queue->GetInt(u"SuggestedTimeLimit");
        flags |= kGeneralLoaded;
    } else if (part == 2 && !(flags & kThirdPartLoaded)) {
        queuePageAddress = queue->GetString(u"SolutionURL");
        callPageAddress = queue->GetString(u"PopupURL");
        outgoingNumber = queue->GetString(u"QueueOutgoingScenario");
        flags |= kThirdPartLoaded;
    } else if (part == 1) {
        flags |= kSecondPartLoaded;
    }
}

bool CQueuePageData::Save()
{
    if (!(flags & kChanged))
        return true;
    model.EnsureRead();
    CObjQueue* queue = model.FindQueue(queueId);
    if (!queue)
        return false;
    // The queue type is loaded but not written back, so Save leaves it as the model has it.
    queue->displayName = displayName;
    queue->algorithmId = algorithmId;
    queue->algorithmData = algorithmSettings;
    queue->status = processingState;
    queue->agentLimit = agentLimit;
    queue->SetInt(u"AgentNoAnswerTimeout", noAnswerTimeout);
    queue->SetInt(u"ChangeNoAnswerStatus", changeStateOnTimeout ? 1 : 0);
    queue->SetInt(u"SuggestedTimeLimit", suggestedTimeLimit);
    queue->SetInt(u"AgentWrapupTime", wrapupTime);
    queue->SetInt(u"EnableAgentWrapupStatus", wrapupEnabled ? 1 : 0);
    ApplyMembership(
        model.AgentsOfQueue(queueId), agentIds,
        [this](const std::u16string& agent) { model.RemoveMembership(queueId, agent); },
        [this](const std::u16string& agent) { model.AddMembership(queueId, agent); });
    // The addresses and the outgoing number are filled only by part 2; writing them unloaded would
    // erase the stored values.
    if (flags & kThirdPartLoaded) {
        queue->SetString(u"SolutionURL", queuePageAddress);
        queue->SetString(u"PopupURL", callPageAddress);
        queue->SetString(u"QueueOutgoingScenario", outgoingNumber);
    }
    std::u16string errorText;
    // Unlike the other two Save methods, this one asks for the error text and passes it to
    // showError when that is set. The model's fields have already been altered by then, and
    // kChanged remains for another attempt.
    if (!model.SaveChanges(&errorText, false)) {
        if (showError)
            showError(errorText);
        return false;
    }
    flags &= static_cast<std::uint8_t>(~kChanged);
    return true;
}

void CSettingsPageData::Load(int part)
{
    model.EnsureRead();
    // As with the agent, part 0 is read on every call, while the two status lists are read once
    // and then kept.
    if (part == 0) {
        agentIncomingNumber = model.GetString(u"AgentIncomingScenario");
        agentOutgoingNumber = model.GetString(u"AgentOutgoingScenario");
        queueOutgoingNumber = model.GetString(u"QueueOutgoingScenario");
        popupEvent = model.GetString(u"PopupURLEvent");
        agentNoAnswerTimeout = model.GetInt(u"AgentNoAnswerTimeout");
        changeStatusOnLostConnection = model.GetInt(u"AgentLostConnection") != 0;
    } else if (part == 1 && !(flags & kSecondPartLoaded)) {
        agentStatuses = StatusIds(*model.GetNode(u"agent_buttons"));
        flags |= kSecondPartLoaded;
    } else if (part == 2 && !(flags & kThirdPartLoaded)) {
        blockingStatuses = StatusIds(*model.GetNode(u"supervisor_statuses"));
        flags |= kThirdPartLoaded;
    }
}

bool CSettingsPageData::Save()
{
    if (!(flags & kChanged))
        return true;
    model.SetString(u"AgentIncomingScenario", agentIncomingNumber);
    model.SetString(u"AgentOutgoingScenario", agentOutgoingNumber);
    model.SetString(u"QueueOutgoingScenario", queueOutgoingNumber);
    model.SetInt(u"AgentNoAnswerTimeout", agentNoAnswerTimeout);
    model.SetInt(u"AgentLostConnection", changeStatusOnLostConnection ? 1 : 0);
    model.SetString(u"PopupURLEvent", popupEvent);
    // Each status list is written only if its page was loaded, so saving the numbers alone leaves
    // both stored lists as they were.
    if (flags & kSecondPartLoaded)
        model.SetNode(u"agent_buttons", *StatusMap(agentStatuses));
    if (flags & kThirdPartLoaded)
        model.SetNode(u"supervisor_statuses", *StatusMap(blockingStatuses));
    if (!model.SaveChanges(nullptr, true))
        return false;
    flags &= static_cast<std::uint8_t>(~kChanged);
    return true;
}

} // namespace KELvo::QueueConsole
